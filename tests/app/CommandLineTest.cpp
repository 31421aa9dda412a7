// The program itself, run as a user would: with no display at all for a
// conversion, and the exit status a script reads.

#include "support/FormatsFixture.h"

#include "app/CommandLine.h"
#include "samplegen/SampleGenerator.h"
#include "support/TestDb.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sqlite3.h>

#include <unistd.h>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// No display of any kind: the conversion must not need one.
ProgramRun runQuillet(const QStringList& arguments, const QStringList& prefix = {},
                      const QString& program = QStringLiteral(QUILLET_PROGRAM)) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    if (prefix.isEmpty())
        process.start(program, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList{program} + arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    ProgramRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

class CommandLineTest : public FormatsFixture {};

TEST_F(CommandLineTest, ExitStatusTellsDoneErrorOrTruncated) {
    const QString good = writeFile(QStringLiteral("good.xml"),
                                   xmlBackup("<sms address=\"+1 555\" date=\"1\" type=\"1\" body=\"a\"/>\n"
                                             "<sms address=\"+1-555\" date=\"2\" type=\"2\" body=\"b\"/>\n"));
    const QByteArray whole = xmlBackup("<sms address=\"1\" date=\"1\" body=\"a\"/>\n"
                                       "<sms address=\"2\" date=\"2\" body=\"b\"/>\n");
    const QString cut = writeFile(QStringLiteral("cut.xml"), whole.left(whole.indexOf("body=\"b")));
    const QString text = writeFile(QStringLiteral("notes.txt"), "just text");

    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"a conversion",
         {QStringLiteral("--convert"), good, path(QStringLiteral("good.db"))},
         0,
         "2 messages, 1 conversations\n",
         ""},
        {"the same destination again",
         {QStringLiteral("--convert"), good, path(QStringLiteral("good.db"))},
         1,
         "",
         "already exists"},
        {"a truncated source",
         {QStringLiteral("--convert"), cut, path(QStringLiteral("cut.db"))},
         2,
         "1 messages, 1 conversations\n",
         "ends early at line 4"},
        {"a file of no known kind",
         {QStringLiteral("--convert"), text, path(QStringLiteral("text.db"))},
         1,
         "",
         "a text file, not a database or an XML backup"},
        {"a missing source",
         {QStringLiteral("--convert"), path(QStringLiteral("nothing.xml")), path(QStringLiteral("n.db"))},
         1,
         "",
         "no file at this path"},
        {"--convert without DEST", {QStringLiteral("--convert"), good}, 1, "", "needs a SOURCE and a DEST"},
        {"--version", {QStringLiteral("--version")}, 0, "Quillet 0.1", ""},
        {"--help", {QStringLiteral("--help")}, 0, "--convert", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runQuillet(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(c.out))) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.err))) << run.err.toStdString();
    }
    // Progress goes only to a terminal; these ran on pipes.
    EXPECT_FALSE(runQuillet({QStringLiteral("--convert"), good, path(QStringLiteral("again.db"))})
                     .err.contains(QLatin1String("%")));
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("good.db")), QStringLiteral("select body from sms")),
              QStringLiteral("a|b"));
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("cut.db")), QStringLiteral("select body from sms")),
              QStringLiteral("a"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("text.db"))));
}

TEST(CommandLineParseTest, ChoosesWindowOrConversionBeforeAnyApplicationExists) {
    using Action = CommandLineRequest::Action;
    struct Case {
        QStringList arguments;
        bool withoutWindow;
        Action action;
        QString file;
    };
    const Case cases[] = {
        {{}, false, Action::OpenWindow, {}},
        {{QStringLiteral("backup.db")}, false, Action::OpenWindow, QStringLiteral("backup.db")},
        {{QStringLiteral("--"), QStringLiteral("--convert")},
         false,
         Action::OpenWindow,
         QStringLiteral("--convert")},
        {{QStringLiteral("--convert"), QStringLiteral("a.xml"), QStringLiteral("b.db")},
         true,
         Action::Convert,
         {}},
        {{QStringLiteral("a.xml"), QStringLiteral("--convert"), QStringLiteral("b.db")},
         true,
         Action::Convert,
         {}},
        {{QStringLiteral("-v")}, true, Action::Version, {}},
        {{QStringLiteral("-h")}, true, Action::Help, {}},
        {{QStringLiteral("one.db"), QStringLiteral("two.db")}, false, Action::Error, {}},
        {{QStringLiteral("--frobnicate")}, false, Action::Error, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const QStringList arguments = QStringList{QStringLiteral("quillet")} + c.arguments;
        EXPECT_EQ(runsWithoutWindow(arguments), c.withoutWindow);
        const CommandLineRequest request = parseCommandLine(arguments);
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.file, c.file);
        if (c.action == Action::Convert) {
            EXPECT_EQ(request.source, QStringLiteral("a.xml"));
            EXPECT_EQ(request.destination, QStringLiteral("b.db"));
        }
    }
}

// Read through a read-only folder as someone who cannot write there (root
// can write anywhere, so as root the check runs as "nobody"): a WAL database
// then needs the immutable open, with or without a -wal file beside it.
TEST_F(CommandLineTest, PhoneDatabaseInReadOnlyFolderConvertsAsUnprivilegedUser) {
    QStringList prefix;
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            GTEST_SKIP() << "running as root without setpriv: no unprivileged user to test with";
        prefix = {setpriv, QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                  QStringLiteral("--clear-groups")};
    }
    QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777)); // the others may write the backups
    // The build folder may lie where "nobody" cannot reach; a copy in the test's folder can be run.
    QString program = QStringLiteral(QUILLET_PROGRAM);
    if (!prefix.isEmpty()) {
        program = path(QStringLiteral("quillet"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLET_PROGRAM), program));
        QFile::setPermissions(program, QFileDevice::Permissions(0x7755));
    }
    for (const bool withWalFile : {false, true}) {
        SCOPED_TRACE(withWalFile ? "with an empty -wal file" : "without a -wal file");
        const QString folder = path(withWalFile ? QStringLiteral("with-wal") : QStringLiteral("plain"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString source = folder + QStringLiteral("/mmssms.db");
        samplegen::writePhoneDatabase(source.toStdString(), {9, 300, 12});
        if (withWalFile) {
            QFile wal(source + QStringLiteral("-wal"));
            ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
        }
        QFile::setPermissions(source,
                              QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QFile::setPermissions(source + QStringLiteral("-wal"), QFileDevice::Permissions(0x4444));
        // Read and enter only.
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
        const QStringList before = QDir(folder).entryList(QDir::Files);

        const QString backup = path(withWalFile ? QStringLiteral("with-wal.db") : QStringLiteral("plain.db"));
        const ProgramRun run = runQuillet({QStringLiteral("--convert"), source, backup}, prefix, program);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, QStringLiteral("300 messages, 12 conversations\n"));
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from sms")),
                  QStringLiteral("300"));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7700));
    }
}

} // namespace
