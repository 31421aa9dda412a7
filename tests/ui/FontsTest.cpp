#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QSet>
#include <QStringList>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The families that draw `text` in the windows' font.
QSet<QString> drawingFamilies(const QString& text) {
    QTextLayout layout(text, Fonts::tahoma8());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QSet<QString> families;
    for (const QGlyphRun& run : layout.glyphRuns())
        families.insert(run.rawFont().familyName());
    return families;
}

// Emoji are drawn in colour, even those that a desktop fallback font would
// draw as black outlines; other text keeps its usual fonts.
TEST(Fonts, EmojiComeFromTheColourFontAndLettersFromTheirOwn) {
    const QString emoji = QLatin1String(Fonts::kEmojiFamily);
    // The set-up script installs the font, so in CI its absence is a fault;
    // elsewhere the test waits for it to be installed.
    if (!QFontDatabase::families().contains(emoji)) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "the colour emoji font is not installed (package fonts-noto-color-emoji)";
        GTEST_SKIP() << "the colour emoji font is not installed";
    }
    const struct {
        const char* text;
        bool inColour;
    } cases[] = {
        {"\xF0\x9F\x98\x82", true},                 // face with tears of joy
        {"\xE2\x9D\xA4", true},                     // heart
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7", true}, // a flag
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", true}, // thumbs up, with a skin tone
        {"Running late", false},
        {"Tr\xC3\xA8s bien, \xE2\x82\xAC 48", false},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", false},                 // Chinese
        {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", false}, // Arabic
    };
    for (const auto& c : cases) {
        const QSet<QString> families = drawingFamilies(QString::fromUtf8(c.text));
        const std::string shown = QStringList(families.values()).join(", ").toStdString();
        if (c.inColour)
            EXPECT_EQ(families, QSet<QString>{emoji}) << c.text << ": " << shown;
        else
            EXPECT_FALSE(families.contains(emoji)) << c.text << ": " << shown;
    }
}

} // namespace
