// Colour emoji painted as pictures over the text: whatever picture a font
// engine gives, one that is no glyph's leaves the text as it was drawn.

#include "output/ColourGlyphs.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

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

} // namespace
