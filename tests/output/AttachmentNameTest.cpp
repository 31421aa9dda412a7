// Names attachments are saved under: never outside their folder, never a
// device or a hidden file, unique in their folder.

#include "output/AttachmentName.h"

#include <gtest/gtest.h>

namespace {

// safeAttachmentName takes a raw name, a content type and a fallback stem. The fallback is used
// when no usable name remains, with the type's extension when the type is known and no extension
// otherwise. Reserved characters, controls and direction overrides become underscores, while
// letters of any script and emoji stay.
TEST(AttachmentNameTest, HostileAndAwkwardNamesBecomePlainFileNames) {
    struct Case {
        QString name;
        QString contentType;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"), QStringLiteral("photo.jpg")},
        {QStringLiteral("../../.bashrc"), QStringLiteral("text/plain"), QStringLiteral("bashrc")},
        {QStringLiteral("C:\\Windows\\evil.exe"), QString(), QStringLiteral("evil.exe")},
        {QStringLiteral(".."), QStringLiteral("image/png"), QStringLiteral("attachment-7.png")},
        {QString(), QStringLiteral("image/jpeg"), QStringLiteral("attachment-7.jpg")},
        {QString(), QStringLiteral("application/x-nothing-known"), QStringLiteral("attachment-7")},
        {QStringLiteral("a<b>c:d\"e|f?g*h.txt"), QString(), QStringLiteral("a_b_c_d_e_f_g_h.txt")},
        {QStringLiteral("line\nbreak\ttab.jpg"), QString(), QStringLiteral("line_break_tab.jpg")},
        {QStringLiteral("NUL.txt"), QString(), QStringLiteral("_NUL.txt")},
        {QStringLiteral("com1"), QString(), QStringLiteral("_com1")},
        {QStringLiteral("trailing. . "), QString(), QStringLiteral("trailing")},
        // A right-to-left override would show "gpj.exe" as "exe.jpg".
        {QStringLiteral("photo\u202Egpj.exe"), QString(), QStringLiteral("photo_gpj.exe")},
        {QStringLiteral("صورة.jpg"), QString(), QStringLiteral("صورة.jpg")},
        {QStringLiteral("😀.png"), QString(), QStringLiteral("😀.png")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safeAttachmentName(c.name, c.contentType, QStringLiteral("attachment-7")), c.expected)
            << c.name.toStdString();
}

// 200 é are 400 UTF-8 bytes; the result must fit in 120 bytes and still end with é.jpeg, so only
// the stem is shortened.
TEST(AttachmentNameTest, ALongNameIsCutBetweenCharactersAndKeepsItsExtension) {
    const QString name = safeAttachmentName(QString(200, QChar(0x00E9)) + QStringLiteral(".jpeg"), {}, {});
    EXPECT_LE(name.toUtf8().size(), 120);
    EXPECT_TRUE(name.endsWith(QStringLiteral("é.jpeg"))) << name.toStdString();
    // Replacing each of 100 NUL characters with the emoji builds 400 bytes of four-byte characters
    // and no extension.
    const QString emoji =
        safeAttachmentName(QString(100, QChar(0)).replace(QChar(0), QStringLiteral("😀")), {}, {});
    EXPECT_LE(emoji.toUtf8().size(), 120);
    EXPECT_FALSE(emoji.isEmpty());
    // Four bytes for every code point means the cut split no surrogate pair.
    EXPECT_EQ(emoji.toUcs4().size() * 4, emoji.toUtf8().size()); // no half character
}

TEST(AttachmentNameTest, NamesInOneFolderAreUniqueWhateverTheirCase) {
    UniqueNames names;
    EXPECT_EQ(names.take(QStringLiteral("a.jpg")), QStringLiteral("a.jpg"));
    EXPECT_EQ(names.take(QStringLiteral("A.JPG")), QStringLiteral("A (2).JPG"));
    EXPECT_EQ(names.take(QStringLiteral("a.jpg")), QStringLiteral("a (3).jpg"));
    EXPECT_EQ(names.take(QStringLiteral("a (2).jpg")), QStringLiteral("a (2) (2).jpg"));
    EXPECT_EQ(names.take(QStringLiteral("noext")), QStringLiteral("noext"));
    EXPECT_EQ(names.take(QStringLiteral("noext")), QStringLiteral("noext (2)"));
}

} // namespace
