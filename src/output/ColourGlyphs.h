#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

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

// The font engine's own box and picture of the glyph, in colour for a colour
// font (the stand-in's glyph from the colour font it stands in for).
ColourGlyph colourGlyph(const QRawFont& font, quint32 glyph, qreal scale);

// A font that lays out the system's colour emoji font's glyphs where that
// font does, with nothing to draw: its glyph numbers, characters, advances
// and heights, without the pictures. The font engine decodes a bitmap
// emoji's picture for every advance it is asked (it keeps none of them),
// which costs more than all else in laying out a bubble; this font's cost
// nothing. Made once; its family, or nothing where the colour font has
// outlines of its own or none is installed. The font engine scales the
// pictures by steps, not in proportion to the size: a stand-in is made for
// one pixel size, and lays out the emoji at that size alone.
QString emojiStandInFamily(int pixelSize);

// Pictures are made at this many times the glyph's size, to stay sharp on paper.
inline constexpr qreal kColourGlyphScale = 4;

// Whether glyphs of `font` are drawn as pictures (it is a colour emoji font or its stand-in).
bool drawnAsPictures(const QRawFont& font);

// Where the picture `made` of a glyph goes, relative to the glyph's origin;
// nothing when the font engine gave none, or no picture of about the
// glyph's size (some give one of nothing).
std::optional<QRectF> colourGlyphPlace(const ColourGlyph& made);

// Paints the glyphs of `layout` (drawn at `origin`) that come from a colour
// emoji font over their place as pictures: a PDF cannot hold such a font's
// glyphs, and the text drawn leaves them blank there. A glyph whose picture
// cannot be had (none, or not of a glyph's size) stays as the text drawn.
void paintColourGlyphs(QPainter& painter, const QPointF& origin, const QTextLayout& layout,
                       const GlyphPicture& picture = colourGlyph);
