#pragma once

#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

// A paragraph laid out from words shaped once, line by line as QTextLayout
// lays it out (left to right, wrapped at spaces), and drawn from its glyphs.
// Its glyphs are those QTextLine::glyphRuns() gives, spaces included, at the
// same places.
struct WordLayout {
    struct Word {
        int start = 0; // in `text`
        int length = 0;
        int firstGlyph = 0; // in `glyphs`
        int glyphCount = 0;
    };
    struct Line {
        int start = 0;  // in `text`
        int length = 0; // with the spaces after it, as QTextLine::textLength()
        qreal y = 0;    // its top, relative to the paragraph
        qreal naturalWidth = 0;
        int firstGlyph = 0; // in `glyphs`
        int glyphCount = 0;
        int firstWord = 0; // in `words`
        int wordCount = 0;
    };
    QString text;
    QRawFont font;
    std::vector<quint32> glyphs;
    std::vector<QPointF> positions; // of each glyph on its baseline, relative to the paragraph
    std::vector<Word> words;
    std::vector<Line> lines;
    qreal lineHeight = 0;
    qreal widest = 0; // the widest line's natural width
    QPointF position; // where the paragraph's top left corner is put, as QTextLayout::position()

    qreal height() const { return lineHeight * qreal(lines.size()); }
};

// Words shaped once per font, and paragraphs laid out from them. A paragraph
// is laid out here only where it comes out exactly as QTextLayout lays it
// out with WrapAtWordBoundaryOrAnywhere: words of a few scripts' letters,
// digits and signs that QTextLayout breaks nowhere inside, between plain
// spaces, every character in the font itself (another font for one would
// change the line's height), and every line as wide as the width at most.
// Bounded. For one thread.
class WordShapes {
public:
    // `text` laid out in `font` within `width` pixels, or nothing where
    // QTextLayout has to lay it out.
    std::shared_ptr<WordLayout> layOut(const QString& text, const QFont& font, int width);

private:
    // Widths in 64ths of a pixel, as QTextLayout sums them.
    struct Shape {
        bool usable = false;
        std::vector<quint32> glyphs;
        std::vector<QPointF> positions; // from the word's start, on the line of a layout at (0, 0)
        int advance = 0;
        int bearing = 0; // how far its last glyph reaches past its advance, never less than 0
    };
    struct Font {
        QFont font;
        QString key;
        QRawFont raw;
        bool usable = false;
        qreal ascent = 0;
        qreal lineHeight = 0;
        int minimumBearing = 0; // the most any glyph of the font reaches past its advance
        Shape space;
        std::unordered_map<QString, Shape> words; // whose shapes stay where they are
    };
    Font& fontFor(const QFont& font);
    Shape shape(const Font& font, const QString& word) const;

    static constexpr size_t kMaxWords = 65536;
    static constexpr qsizetype kMaxLength = 4000;
    std::vector<std::unique_ptr<Font>> m_fonts;
    Font* m_last = nullptr;
};
