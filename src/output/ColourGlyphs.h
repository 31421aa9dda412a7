#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;
class QRawFont;
class QTextLayout;

// A glyph of a colour font: its box where it is laid out (relative to its
// origin) and its picture, `scale` times that size; a null picture when the
// font engine gives none.
struct ColourGlyph {
    QRectF box;
    QImage picture;
};

// Both are asked of the font engine, which decodes a bitmap emoji font's
// picture again for each (it keeps none of them), so a painter of many
// glyphs keeps what it was given.
using GlyphPicture = std::function<ColourGlyph(const QRawFont& font, quint32 glyph, qreal scale)>;

// The font engine's own box and picture of the glyph, in colour for a colour font.
ColourGlyph colourGlyph(const QRawFont& font, quint32 glyph, qreal scale);

// Paints the glyphs of `layout` (drawn at `origin`) that come from a colour
// emoji font over their place as pictures: a PDF cannot hold such a font's
// glyphs, and the text drawn leaves them blank there. A glyph whose picture
// cannot be had (none, or not of a glyph's size) stays as the text drawn.
void paintColourGlyphs(QPainter& painter, const QPointF& origin, const QTextLayout& layout,
                       const GlyphPicture& picture = colourGlyph);
