#include "platform/LocalPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Every name the system can hold comes back byte for byte, whatever mix of
// valid UTF-8 (emoji, whose UTF-16 has a low surrogate of its own) and stray
// bytes it holds; valid UTF-8 reads as the text it is.
TEST(LocalPathTest, EveryByteStringRoundTripsExactly) {
    const QByteArray names[] = {
        "plain/ascii.db",
        "caf\xC3\xA9.xml",                      // UTF-8
        "caf\xE9.xml",                          // Latin-1
        "\xF0\x9F\x92\x80\xB2\x80",             // U+1F480 (low half DC80), then stray bytes
        "\xED\xB2\x80",                         // UTF-8 of a lone surrogate, which is not valid
        "\xC0\xAF\xE0\x80\xAF\xF4\x90\x80\x80", // overlong and beyond U+10FFFF
        "\xE2\x82",                             // cut off
        "\xFF\xFE\x80",
    };
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toHex().toStdString());
        const QString decoded = decodeLocalPath(name);
#ifndef _WIN32 // Windows names are UTF-16: a name there is never bytes that are not UTF-8
        EXPECT_EQ(encodeLocalPath(decoded), name);
#endif
        EXPECT_FALSE(displayLocalPath(decoded).contains(QChar(0xDCE9)));
    }
    EXPECT_EQ(decodeLocalPath("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(decodeLocalPath("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(displayLocalPath(decodeLocalPath("caf\xE9")), QStringLiteral("caf\uFFFD"));
}

// What the callers decide on (a backup's folder, a backup its owner
// protected, a part's file) from one look at a path each.
TEST(LocalPathTest, LooksAtWhatIsThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    for (const QString& path : {file, locked}) {
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    EXPECT_EQ(notAFolderError(folder), 0);
    EXPECT_EQ(notAFolderError(file), ENOTDIR);
    EXPECT_EQ(notAFolderError(missing), ENOENT);

    EXPECT_TRUE(isWriteProtected(locked));
    EXPECT_FALSE(isWriteProtected(file));
    EXPECT_FALSE(isWriteProtected(missing));

#ifndef _WIN32 // Windows answers Resolve for every name: the caller resolves the path itself
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_EQ(notAFolderError(link), ENOTDIR);
    EXPECT_EQ(lookAtName(encodeLocalPath(file)), NameLook::File);
    EXPECT_EQ(lookAtName(encodeLocalPath(link)), NameLook::Resolve);
    EXPECT_EQ(lookAtName(encodeLocalPath(folder)), NameLook::Missing);
    EXPECT_EQ(lookAtName(encodeLocalPath(missing)), NameLook::Missing);
#endif
}

} // namespace
