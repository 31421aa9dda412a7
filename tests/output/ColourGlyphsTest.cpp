// Colour emoji painted as pictures over the text: whatever picture a font
// engine gives, one that is no glyph's leaves the text as it was drawn. The
// stand-in of the colour font lays emoji out where the colour font does.

#include "output/ColourGlyphs.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ColourGlyphsTest, AGlyphWithoutAUsablePictureStaysAsItsText) {
#ifdef _WIN32
    GTEST_SKIP() << "the glyph's place is measured in the Linux host's bitmap emoji font, which Wine's font "
                    "engine places elsewhere; the Linux build runs this test";
#endif
    QFont font;
    font.setFamilies({QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(24);
    QTextLayout layout(QString::fromUtf8("\xF0\x9F\x98\x80"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    layout.setPosition(QPointF(3, 5)); // as a second paragraph is placed
    const QList<QGlyphRun> runs = layout.glyphRuns();
    ASSERT_EQ(runs.size(), 1);
    ASSERT_TRUE(runs[0].rawFont().familyName().contains(QLatin1String("Emoji")))
        << "the colour emoji font (fonts-noto-color-emoji) is needed";
    const QRectF glyph = runs[0].rawFont().boundingRect(runs[0].glyphIndexes().value(0));
    const QPointF origin(10, 10);
    const QPoint centre =
        (origin + layout.position() + runs[0].positions().value(0) + glyph.center()).toPoint();

    const auto painted = [&](const GlyphPicture& picture) {
        QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.draw(&painter, origin);
        paintColourGlyphs(painter, origin, layout, picture);
        return image;
    };
    // The font engine's box, with another picture.
    const auto pictured = [](const QImage& picture) {
        return [picture](const QRawFont& font, quint32 glyph, qreal scale) {
            return ColourGlyph{colourGlyph(font, glyph, scale).box, picture};
        };
    };
    const QImage text = painted(pictured(QImage()));
    EXPECT_NE(text.pixelColor(centre), QColor(Qt::white)); // the glyph, drawn as text

    QImage blue(96, 96, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QImage stripe(40000, 1, QImage::Format_RGB32);
    stripe.fill(Qt::blue);
    const struct {
        const char* what;
        QImage picture;
        bool drawn;
    } cases[] = {
        {"none", QImage(), false},
        {"one of no glyph's size", stripe, false},
        {"a glyph's", blue, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = painted(pictured(c.picture));
        if (c.drawn)
            EXPECT_EQ(image.pixelColor(centre), QColor(Qt::blue));
        else
            EXPECT_EQ(image, text);
    }
}

// Where each glyph of `text` goes, and the line's height, in `family` at `size`.
std::pair<QList<QPointF>, qreal> laidOut(const QString& text, const QString& family, int size) {
    QFont font;
    font.setFamilies({family});
    font.setPixelSize(size);
    font.setHintingPreference(QFont::PreferNoHinting);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    QList<QPointF> positions;
    for (const QGlyphRun& run : layout.glyphRuns())
        positions << run.positions();
    // In the order they are drawn, whichever run each is in.
    std::sort(positions.begin(), positions.end(),
              [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    return {positions, line.ascent() + line.descent()};
}

TEST(ColourGlyphsTest, AStandInLaysEmojiOutWhereTheColourFontDoesAndPaintsItsPictures) {
    // The font engine scales the pictures by steps: the sizes of the pages'
    // texts, and one where the steps fall otherwise.
    for (const int size : {11, 13, 16}) {
        SCOPED_TRACE(size);
        const QString standIn = emojiStandInFamily(size);
        if (standIn.isEmpty())
            GTEST_SKIP() << "no bitmap colour emoji font (fonts-noto-color-emoji) to stand in for";
        // Alone, joined, modified, a flag and a keycap.
        const QString text = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F"
                                               "\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xF0\x9F\x91\x8D"
                                               "\xF0\x9F\x8F\xBD\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7"
                                               "1\xEF\xB8\x8F\xE2\x83\xA3\xE2\x9D\xA4\xEF\xB8\x8F");
        const auto colour = laidOut(text, QStringLiteral("Noto Color Emoji"), size);
        const auto stood = laidOut(text, standIn, size);
        EXPECT_EQ(stood.first, colour.first);
        EXPECT_EQ(stood.second, colour.second);
        // Its glyphs' pictures are the colour font's.
        QFont font;
        font.setFamilies({standIn});
        font.setPixelSize(size);
        QTextLayout layout(text.left(2), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        ASSERT_EQ(runs.size(), 1);
        const ColourGlyph made = colourGlyph(runs[0].rawFont(), runs[0].glyphIndexes().value(0), 4);
        EXPECT_FALSE(made.box.isEmpty());
        EXPECT_GE(made.picture.width(), made.box.width() * 2);
        EXPECT_TRUE(made.picture.hasAlphaChannel());
    }
}

} // namespace
