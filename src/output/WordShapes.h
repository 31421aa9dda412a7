#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

// A paragraph laid out from words shaped once, line by line as QTextLayout
// lays it out (left to right, wrapped at spaces), and drawn from its glyphs.
// A line's glyphs are those QTextLine::glyphRuns() gives, at the same places.
struct WordLayout {
    struct Word {
        int start = 0; // in `text`
        int length = 0;
        int firstGlyph = 0; // in its line's run
        int glyphCount = 0;
    };
    struct Line {
        int start = 0;  // in `text`
        int length = 0; // with the spaces after it, as QTextLine::textLength()
        qreal y = 0;    // its top, relative to the paragraph
        qreal naturalWidth = 0;
        // Its glyphs as QTextLine::glyphRuns() gives them, relative to the
        // paragraph: one run, or none for a line without glyphs.
        QList<QGlyphRun> runs;
        int firstWord = 0; // in `words`
        int wordCount = 0;
    };
    QString text;
    std::vector<Word> words;
    std::vector<Line> lines;
    qreal lineHeight = 0;
    qreal widest = 0; // the widest line's natural width

    qreal height() const { return lineHeight * qreal(lines.size()); }
};

// Words shaped once per font, and paragraphs laid out from them. A paragraph
// is laid out here only where it comes out exactly as QTextLayout lays it
// out with WrapAtWordBoundaryOrAnywhere: words of Latin letters, digits and
// signs that QTextLayout breaks nowhere inside, between plain spaces, every
// character in the font itself (another font for one would change the
// line's height), none that the font kerns with a space, and every line as
// wide as the width at most. Bounded. For one thread.
class WordShapes {
public:
    // `text` laid out in `font` within `width` pixels, or nothing where
    // QTextLayout has to lay it out. Kept for the same text again.
    std::shared_ptr<const WordLayout> layOut(const QString& text, const QFont& font, int width);

private:
    // Widths in 64ths of a pixel, as QTextLayout sums them.
    struct Shape {
        bool usable = false;
        bool breaksInside = false; // QTextLayout may break it inside, as a text of its own
        std::vector<quint32> glyphs;
        std::vector<int> x;   // of each glyph from the word's start
        std::vector<qreal> y; // on the line of a layout at (0, 0)
        int advance = 0;
        int bearing = 0; // how far its last glyph reaches past its advance, never less than 0
    };
    struct Font {
        QFont font;
        QString key;
        QRawFont raw;
        std::vector<QRawFont> sameFaces; // other engines of the same face met
        bool usable = false;
        qreal lineHeight = 0;
        int minimumBearing = 0; // the most any glyph of the font reaches past its advance
        Shape space;
        // Looked up by the text's own characters; shapes stay where they are.
        struct Hash {
            using is_transparent = void;
            size_t operator()(QStringView word) const { return qHash(word); }
        };
        std::unordered_map<QString, Shape, Hash, std::equal_to<>> words;

        QHash<char16_t, bool> apartFromSpaces;

        // Whether `other` is this font's own face: glyphs of another are a fallback's.
        bool isOwnFace(const QRawFont& other);
        // Whether `c` between spaces is placed as alone: a font may kern a
        // character with the space, and a word shaped alone would not be.
        bool isApartFromSpaces(QChar c);
    };
    Font& fontFor(const QFont& font);
    std::shared_ptr<const WordLayout> make(Font& font, const QString& text, int width);
    static Shape shape(Font& font, const QString& word);

    static constexpr size_t kMaxWords = 65536;
    // Paragraphs kept, in two generations as ParagraphLayouts keeps them,
    // for the last font and width.
    static constexpr qsizetype kMaxParagraphs = 4096;
    QHash<QString, std::shared_ptr<const WordLayout>> m_paragraphs, m_olderParagraphs;
    const Font* m_paragraphsFont = nullptr;
    int m_paragraphsWidth = 0;
    static constexpr qsizetype kMaxLength = 4000;
    std::vector<std::unique_ptr<Font>> m_fonts;
    Font* m_last = nullptr;
};
