#include "store/Database.h"
#include "store/DatabaseError.h"
#include "store/MessageQuery.h"
#include "store/PrivateCopy.h"
#include "store/ScratchQuery.h"
#include "support/TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in the child that runs the check as an unprivileged user.
constexpr const char* kChildVariable = "QUILLET_TEST_UNPRIVILEGED_BACKUP";

// A backup in WAL mode where the user may not create SQLite's -shm file
// opens read-only, with every row (also the one only its -wal file holds),
// for the message query and for the tree's counts (which read on
// connections of their own), and takes no edit. The private copy it is
// read from is gone once it is closed.
void expectOpensReadOnly(const QString& path) {
    Database db;
    MessageQuery query(db);
    ASSERT_NO_THROW(db.connect(path));
    MessageQuery::setParallelThreshold(1);
    ASSERT_NO_THROW(query.open());
    MessageQuery::setParallelThreshold(200000);
    EXPECT_TRUE(db.isReadOnly());
    ASSERT_EQ(query.rowCount(), 2);
    EXPECT_EQ(query.rowAt(1).body, QStringLiteral("two"));
    EXPECT_THROW(query.setField(0, MessageQuery::Field::Body, QStringLiteral("lost?")), DatabaseError);
    EXPECT_THROW(query.deleteCurrent(), DatabaseError);

    ScratchQuery counts(db);
    const QString statement = QStringLiteral("select count(*) as n from sms");
    counts.prefetch(statement);
    counts.setStatement(statement);
    ASSERT_NO_THROW(counts.open());
    EXPECT_EQ(counts.integer(QStringLiteral("n")), 2);

    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    ASSERT_FALSE(cache.isEmpty());
    EXPECT_NE(testdb::filesUnder(cache), QStringList());
    db.disconnect();
    EXPECT_EQ(testdb::filesUnder(cache), QStringList());
}

// Message "two" is only in the -wal file, and there is no -shm file.
void makeWalBackup(const QString& path) {
    testdb::makeWalCopy(
        path,
        QLatin1String(testdb::kSmsTable) +
            "insert into sms(_id,thread_id,address,date_text,type,body) values(1,1,'a','d',1,'one');",
        "insert into sms(_id,thread_id,address,date_text,type,body) values(2,1,'a','d',1,'two');");
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-shm")));
    ASSERT_TRUE(QFile::exists(path + QStringLiteral("-wal")));
}

TEST(ReadOnlyFolderTest, WalBackupInAFolderTheUserCannotWriteOpensReadOnly) {
    const QByteArray childPath = qgetenv(kChildVariable);
    if (!childPath.isEmpty()) {
        expectOpensReadOnly(QString::fromLocal8Bit(childPath));
        return;
    }

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString cache = dir.filePath(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkdir(cache));
    ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), 0777), 0);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString path = folder + QStringLiteral("/backup.db");
    makeWalBackup(path);

    if (geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        expectOpensReadOnly(path);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    } else {
        // Root may write anywhere: the check runs again in this program as
        // "nobody", once with a backup that user owns (the file is writable,
        // only the folder is not) and once with one root owns.
        const passwd* nobody = ::getpwnam("nobody");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (!nobody || setpriv.isEmpty())
            GTEST_SKIP() << "no unprivileged user to run as";
        for (const bool ownedByUser : {true, false}) {
            const uid_t owner = ownedByUser ? nobody->pw_uid : 0;
            const gid_t group = ownedByUser ? nobody->pw_gid : 0;
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
            for (const QString& each : {dir.path(), folder})
                ASSERT_EQ(::chmod(QFile::encodeName(each).constData(), 0755), 0);

            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QLatin1String(kChildVariable), path);
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(setpriv, {QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                  QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                  QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                                  QStringLiteral("--gtest_filter=ReadOnlyFolderTest.*")});
            ASSERT_TRUE(child.waitForFinished(120000));
            const QString output = QString::fromLocal8Bit(child.readAll());
            EXPECT_EQ(child.exitCode(), 0) << "owned by user: " << ownedByUser << "\n"
                                           << output.toStdString();
            EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test")) &&
                        !output.contains(QLatin1String("SKIPPED")))
                << output.toStdString();
        }
    }
    qunsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(testdb::queryColumn(path, "select body from sms order by _id"), QStringLiteral("one|two"));
}

// The folder of a private copy that a killed run left behind goes at the
// next start; a copy another Quillet is reading stays, and so does a folder
// too new to have its lock yet.
TEST(PrivateCopyTest, CopiesLeftByAKilledRunGoAtTheNextStartAndOnlyThose) {
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    const QString place = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    ASSERT_TRUE(place.startsWith(dir.path())) << place.toStdString();
    const QString path = dir.filePath(QStringLiteral("backup.db"));
    makeWalBackup(path);
    QString why;
    const std::unique_ptr<PrivateCopy> inUse = PrivateCopy::make(path, &why);
    ASSERT_TRUE(inUse) << why.toStdString();

    // A lock as Quillet writes it, naming a process that has ended.
    QByteArray lock;
    {
        QLockFile model(dir.filePath(QStringLiteral("model.lock")));
        ASSERT_TRUE(model.tryLock(0));
        QFile file(dir.filePath(QStringLiteral("model.lock")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        lock = file.readAll();
    }
    QProcess ended;
    ended.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_list_tests")});
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    lock = QByteArray::number(endedPid) + lock.mid(lock.indexOf('\n'));
    const auto folderWith = [&place](const QString& name, const QByteArray& lockContent) {
        const QString folder = QDir(place).filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile copy(folder + QStringLiteral("/copy.db"));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        if (!lockContent.isEmpty()) {
            QFile file(folder + QStringLiteral("/in-use.lock"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(lockContent);
        }
        return folder;
    };
    const QString killed = folderWith(QStringLiteral("source-killed"), lock);
    const QString unlocked = folderWith(QStringLiteral("source-new"), {});
    const QString other = folderWith(QStringLiteral("other"), lock);

    EXPECT_EQ(removeAbandonedPrivateCopies(), 1);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(unlocked));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(inUse->path()));
    // Once old enough, a folder without a lock was left too.
    EXPECT_EQ(removeAbandonedPrivateCopies(0), 1);
    EXPECT_FALSE(QFileInfo::exists(unlocked));
    EXPECT_TRUE(QFileInfo::exists(inUse->path()));
    qunsetenv("XDG_CACHE_HOME");
}

} // namespace
