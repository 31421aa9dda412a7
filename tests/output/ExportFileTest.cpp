// A file an export writes appears whole or not at all, and without
// `replace` never takes the place of another.

#include "output/ExportFile.h"

#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(ExportFileTest, WithoutReplaceAFileThatAppearsMeanwhileIsKept) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.html"));
    {
        ExportFile file(path, false);
        ASSERT_TRUE(file.isOpen()) << file.error().toStdString();
        file.device().write("new");
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
        other.close();
        QString error;
        EXPECT_FALSE(file.commit(&error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(contentOf(path), QByteArray("someone else's"));
    // The one that would have replaced it is gone.
    EXPECT_EQ(testdb::filesUnder(dir.path()), QStringList{path});

    ExportFile again(path, false);
    EXPECT_FALSE(again.isOpen());
}

TEST(ExportFileTest, AppearsOnlyOnCommitAndNothingIsLeftWithout) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    for (const bool replace : {false, true}) {
        const QStringList before = testdb::filesUnder(dir.path());
        {
            ExportFile file(path, replace);
            file.device().write("half");
        }
        EXPECT_EQ(testdb::filesUnder(dir.path()), before);
        ExportFile file(path, replace);
        file.device().write(replace ? "second" : "first");
        EXPECT_EQ(contentOf(path), QByteArray(replace ? "first" : "<missing>"));
        QString error;
        EXPECT_TRUE(file.commit(&error)) << error.toStdString();
        EXPECT_EQ(contentOf(path), QByteArray(replace ? "second" : "first"));
        // As any new file of the user is, not for its owner alone as a temporary file.
        QFile usual(dir.filePath(QStringLiteral("usual")));
        ASSERT_TRUE(usual.open(QIODevice::WriteOnly));
        EXPECT_EQ(QFileInfo(path).permissions(), usual.permissions());
        usual.remove();
    }
    EXPECT_EQ(testdb::filesUnder(dir.path()), QStringList{path});
}

} // namespace
