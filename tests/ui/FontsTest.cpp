#include "ui/Fonts.h"

#include "platform/SystemFonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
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
    if (!systemDrawsPictureFonts())
        GTEST_SKIP()
            << "the system's font engine cannot draw the colour emoji font; its own fallback draws emoji";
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

// Every text has a width of about its size, also in bold (as the grid's
// headers measure theirs). A font that the system cannot measure gives its
// glyphs arbitrary widths: the row marker once made the grid's marker column
// millions of pixels wide, and the window took minutes to draw. (Flags are
// left out: only the colour emoji font has them, and Wine's fallback still
// finds the host's copy.)
TEST(Fonts, EveryTextIsMeasuredAtAboutItsSize) {
    const char* const texts[] = {
        "\xE2\x96\xB6",     // the grid's row marker
        "\xF0\x9F\x98\x82", // face with tears of joy
        "\xE2\x9D\xA4",     // heart
        "Running late",
        "\xE4\xBD\xA0\xE5\xA5\xBD",                 // Chinese
        "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", // Arabic
    };
    for (const bool bold : {false, true}) {
        QFont font = Fonts::tahoma8();
        font.setBold(bold);
        const QFontMetrics metrics(font);
        for (const char* text : texts) {
            const QString shown = QString::fromUtf8(text);
            const int width = metrics.horizontalAdvance(shown);
            EXPECT_GT(width, 0) << text << (bold ? " in bold" : "");
            EXPECT_LT(width, 3 * metrics.height() * shown.size()) << text << (bold ? " in bold" : "");
        }
    }
}

} // namespace
