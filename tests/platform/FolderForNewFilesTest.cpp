// A new file or folder gets its name only where nothing has it yet.

#include "platform/FolderForNewFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

// Each test case makes a file holding "new" or an empty folder under a temporary name through
// FolderForNewFiles, then moves it onto the name "new" with renameNoReplace, while that name is
// free or is held by a file, an empty folder or a dangling link. whatIsAt describes what lies at a
// path, and is called on the target and the temporary name before and after the rename. A free
// name must end up holding the new thing, with the temporary name gone. Any occupant must make the
// rename fail with EEXIST and leave the occupant and the new thing where they were.
enum class Made { File, Folder };
// What holds the name "new" before the rename; DanglingLink points at "nowhere", which is never
// created.
enum class Taken { Nothing, File, EmptyFolder, DanglingLink };

// Makes under a temporary name what is to get the name "new"; its name, or empty.
QString makeNew(FolderForNewFiles& folder, Made made) {
    QString name;
    std::int64_t written = 0;
    switch (made) {
    case Made::File:
        // Any nonzero return from the three calls yields an empty name, which the caller's
        // ASSERT_FALSE then stops on; the three bytes written make whatIsAt report "file: new".
        if (folder.createTemporary(&name) != 0 || folder.writeSome("new", 3, &written) != 0 ||
            folder.flushAndClose() != 0)
            return {};
        return name;
    case Made::Folder:
        return folder.createTemporaryFolder(&name) == 0 ? name : QString();
    }
    // Only reached for a value outside the two enumerators; it keeps every path returning.
    return {};
}

// What lies at `path`, without following a link.
std::string whatIsAt(const QString& path) {
    const QFileInfo info(path);
    // Checked first because QFileInfo's isDir and exists follow links: a dangling link would
    // otherwise read as "nothing".
    if (info.isSymLink())
        return "link";
    if (info.isDir())
        return QDir(path).isEmpty() ? "empty folder" : "folder";
    if (!info.exists())
        return "nothing";
    QFile file(path);
    // "?" marks something that exists but cannot be read.
    return file.open(QIODevice::ReadOnly) ? "file: " + file.readAll().toStdString() : "?";
}

TEST(FolderForNewFilesTest, ANameTakenByAnythingIsNeverReplaced) {
    for (const Made made : {Made::File, Made::Folder}) {
        for (const Taken taken : {Taken::Nothing, Taken::File, Taken::EmptyFolder, Taken::DanglingLink}) {
#ifdef _WIN32
            if (taken == Taken::DanglingLink)
                continue; // a plain user there cannot make links
#endif
            SCOPED_TRACE(testing::Message() << "made " << int(made) << ", taken by " << int(taken));
            QTemporaryDir dir;
            const QString target = dir.filePath(QStringLiteral("new"));
            switch (taken) {
            case Taken::Nothing:
                break;
            case Taken::File: {
                QFile file(target);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("someone else's");
                break;
            }
            case Taken::EmptyFolder:
                ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("new")));
                break;
            case Taken::DanglingLink:
                ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), target));
                break;
            }
            // Taken before the folder is opened, so the EEXIST branch can check the occupant is
            // exactly as it was.
            const std::string before = whatIsAt(target);

            FolderForNewFiles folder(dir.path());
            ASSERT_EQ(folder.openError(), 0);
            const QString temporary = makeNew(folder, made);
            ASSERT_FALSE(temporary.isEmpty());
            const std::string newOne = whatIsAt(dir.filePath(temporary));
            // Both names are relative to the folder given to the constructor, which is why the
            // results are read through dir.filePath.
            const int error = folder.renameNoReplace(temporary, QStringLiteral("new"));
            if (taken == Taken::Nothing) {
                EXPECT_EQ(error, 0);
                EXPECT_EQ(whatIsAt(target), newOne);
                // The temporary name must be empty afterwards: the new thing was moved, not
                // copied.
                EXPECT_EQ(whatIsAt(dir.filePath(temporary)), "nothing");
            } else {
                // An empty folder and a link to nothing count as taken as much as a file does.
                EXPECT_EQ(error, EEXIST);
                EXPECT_EQ(whatIsAt(target), before);
                EXPECT_EQ(whatIsAt(dir.filePath(temporary)), newOne);
            }
        }
    }
}

} // namespace
