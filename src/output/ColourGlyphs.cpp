#include "output/ColourGlyphs.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

namespace {

// Pictures are made at this many times the glyph's size, to stay sharp on paper.
constexpr qreal kScale = 4;

} // namespace

ColourGlyph colourGlyph(const QRawFont& font, quint32 glyph, qreal scale) {
    const QRectF box = font.boundingRect(glyph);
    if (box.isEmpty())
        return {box, {}};
    QRawFont scaled = font;
    scaled.setPixelSize(font.pixelSize() * scale);
    return {box, scaled.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing)};
}

void paintColourGlyphs(QPainter& painter, const QPointF& origin, const QTextLayout& layout,
                       const GlyphPicture& picture) {
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        if (!font.familyName().contains(QLatin1String("Emoji"), Qt::CaseInsensitive))
            continue;
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const ColourGlyph made = picture(font, glyphs[i], kScale);
            const QRectF box = made.box;
            const QImage& image = made.picture;
            if (box.isEmpty())
                continue;
            // What a font engine gives is taken only when it is a picture of
            // about the glyph's size: some give none, or one of nothing.
            const QSizeF expected = box.size() * kScale;
            if (image.isNull() || image.width() > 2 * expected.width() + 2 ||
                image.height() > 2 * expected.height() + 2)
                continue;
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(origin + layout.position() + positions[i] + box.topLeft(), box.size()),
                              image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            painter.restore();
        }
    }
}
