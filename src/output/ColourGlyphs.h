#pragma once

#include <QImage>
#include <QPointF>

#include <functional>

class QPainter;
class QRawFont;
class QTextLayout;

// A glyph of `font` as a picture, `scale` times the size it is laid out at;
// a null image when the font engine gives none.
using GlyphPicture = std::function<QImage(const QRawFont& font, quint32 glyph, qreal scale)>;

// The font engine's own picture of the glyph, in colour for a colour font.
QImage colourGlyphPicture(const QRawFont& font, quint32 glyph, qreal scale);

// Paints the glyphs of `layout` (drawn at `origin`) that come from a colour
// emoji font over their place as pictures: a PDF cannot hold such a font's
// glyphs, and the text drawn leaves them blank there. A glyph whose picture
// cannot be had (none, or not of a glyph's size) stays as the text drawn.
void paintColourGlyphs(QPainter& painter, const QPointF& origin, const QTextLayout& layout,
                       const GlyphPicture& picture = colourGlyphPicture);
