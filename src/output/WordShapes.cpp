#include "output/WordShapes.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Letters, digits and signs that QTextLayout shapes and breaks as plain
// text: no spaces of other kinds, no tabs, controls, soft hyphens or marks
// that join the character before.
bool plainCharacter(char16_t c) {
    return (c > 0x20 && c < 0x7F) || (c >= 0xA1 && c <= 0xFF && c != 0xAD) || c == 0x20AC || c == 0x2018 ||
           c == 0x2019 || c == 0x201C || c == 0x201D || c == 0x2026;
}

// A width as QTextLayout keeps it, in 64ths of a pixel (QFixed).
int fixed(qreal value) {
    return int(std::lround(value * 64));
}

// QFixed::fromReal(), which cuts rather than rounds.
int fixedCut(qreal value) {
    return int(value * 64);
}

// `text` in `font` on one line from (0, 0), never wrapped.
QTextLine layOutLine(QTextLayout& layout) {
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    return line;
}

} // namespace

WordShapes::Shape WordShapes::shape(const Font& font, const QString& word) const {
    Shape made;
    for (const QChar c : word)
        if (!plainCharacter(c.unicode()) || !font.raw.supportsCharacter(c))
            return made;
    // A word QTextLayout may break inside (after a hyphen, a slash...) is its to lay out.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, word);
    for (qsizetype i = 1; i < word.size(); ++i) {
        breaks.setPosition(i);
        if (breaks.isAtBoundary())
            return made;
    }
    QTextLayout layout(word, font.font);
    layout.setCacheEnabled(true);
    const QTextLine line = layOutLine(layout);
    if (!line.isValid())
        return made;
    const QList<QGlyphRun> runs = line.glyphRuns();
    if (runs.size() != 1 || runs.front().rawFont() != font.raw)
        return made;
    const QList<quint32> glyphs = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();
    made.glyphs.assign(glyphs.begin(), glyphs.end());
    made.positions.assign(positions.begin(), positions.end());
    made.advance = fixed(line.horizontalAdvance());
    made.bearing = std::max(0, fixed(line.naturalTextWidth()) - made.advance);
    made.usable = made.glyphs.size() == made.positions.size();
    return made;
}

WordShapes::Font& WordShapes::fontFor(const QFont& font) {
    if (m_last && font.isCopyOf(m_last->font))
        return *m_last;
    const QString key = font.key();
    for (const auto& known : m_fonts)
        if (known->key == key) {
            m_last = known.get();
            return *m_last;
        }
    auto made = std::make_unique<Font>();
    made->font = font;
    made->key = key;
    made->raw = QRawFont::fromFont(font);
    // A line's height and ascent as QTextLayout gives them for the font's own glyphs.
    QTextLayout sample(QStringLiteral("x"), font);
    const QTextLine line = layOutLine(sample);
    if (made->raw.isValid() && line.isValid()) {
        made->ascent = line.ascent();
        made->lineHeight = line.height();
        made->minimumBearing = -std::min(0, fixedCut(QFontMetricsF(font).minRightBearing()));
        // The space, and whether a space next to any of the characters
        // here is as wide as alone: a font that kerns them would place a
        // word otherwise than shaped alone.
        QTextLayout space(QStringLiteral(" "), font);
        const QTextLine spaceLine = layOutLine(space);
        const QList<QGlyphRun> spaceRuns = spaceLine.glyphRuns();
        if (spaceRuns.size() == 1 && spaceRuns.front().glyphIndexes().size() == 1) {
            made->space.glyphs = {spaceRuns.front().glyphIndexes().front()};
            made->space.positions = {spaceRuns.front().positions().front()};
            made->space.advance = fixed(spaceLine.horizontalAdvance());
            made->space.usable = made->space.advance > 0;
        }
        made->usable = made->space.usable;
    }
    m_last = made.get();
    m_fonts.push_back(std::move(made));
    return *m_last;
}

std::shared_ptr<WordLayout> WordShapes::layOut(const QString& text, const QFont& font, int width) {
    Font& f = fontFor(font);
    // A longer text is shaped in several pieces, which may cut a word.
    if (!f.usable || width <= 0 || text.size() > kMaxLength)
        return nullptr;
    if (f.words.size() >= kMaxWords)
        f.words.clear();

    // The words and the spaces before each, with their shapes.
    struct Token {
        int start;
        int length;
        int spacesBefore;
        const Shape* shape;
    };
    std::vector<Token> tokens;
    const int size = int(text.size());
    int spaces = 0;
    for (int at = 0; at < size;) {
        if (text[at] == QLatin1Char(' ')) {
            ++spaces;
            ++at;
            continue;
        }
        int end = at;
        while (end < size && text[end] != QLatin1Char(' '))
            ++end;
        const QString word = text.sliced(at, end - at);
        auto found = f.words.find(word);
        if (found == f.words.end())
            found = f.words.emplace(word, shape(f, word)).first;
        if (!found->second.usable)
            return nullptr;
        tokens.push_back({at, end - at, spaces, &found->second});
        spaces = 0;
        at = end;
    }
    const int trailingSpaces = spaces;

    auto out = std::make_shared<WordLayout>();
    out->text = text;
    out->font = f.raw;
    out->lineHeight = f.lineHeight;
    const auto place = [&](const Shape& shape, int x, qreal y) {
        for (size_t g = 0; g < shape.glyphs.size(); ++g) {
            out->glyphs.push_back(shape.glyphs[g]);
            out->positions.push_back(
                QPointF((x + fixed(shape.positions[g].x())) / 64.0, y + shape.positions[g].y()));
        }
    };
    const int spaceAdvance = f.space.advance;
    const auto placeSpaces = [&](int count, int x, qreal y) {
        for (int s = 0; s < count; ++s)
            place(f.space, x + s * spaceAdvance, y);
    };

    // Lines broken as QTextLine::layout_helper() breaks them, in its sums.
    // A word goes on a line that has one while the line with the word, and
    // the spaces before it, is no wider than the width; where the font's
    // glyphs might reach past the width, how far the word's last glyph
    // reaches past its advance counts too. A line ends before the spaces
    // before the word that did not fit, and is as wide as its words and
    // the spaces between. The paragraph's last line counts the spaces that
    // end the paragraph where they fit, and the reach of its last glyph
    // when it ends with a word.
    const int limit = width * 64;
    size_t next = 0;
    int lineStart = 0;
    qreal y = 0;
    do {
        WordLayout::Line line;
        line.start = lineStart;
        line.y = y;
        line.firstGlyph = int(out->glyphs.size());
        line.firstWord = int(out->words.size());
        int used = 0; // the width of what is on the line
        int bearing = 0;
        bool broken = false;
        for (; next < tokens.size(); ++next) {
            const Token& token = tokens[next];
            // Spaces before a word that starts a wrapped line ended the line before.
            const int before = next == 0 || line.wordCount > 0 ? token.spacesBefore : 0;
            const int spaceWidth = before * spaceAdvance;
            if (spaceWidth > limit)
                return nullptr; // QTextLayout cuts spaces wider than the line
            const int wide = used + spaceWidth + token.shape->advance;
            const int reach = wide + f.minimumBearing > limit ? token.shape->bearing : 0;
            if (line.wordCount > 0 && wide + reach > limit) {
                broken = true;
                break;
            }
            placeSpaces(before, used, y);
            const int firstGlyph = int(out->glyphs.size());
            place(*token.shape, used + spaceWidth, y);
            out->words.push_back(
                {token.start, token.length, firstGlyph, int(out->glyphs.size()) - firstGlyph});
            ++line.wordCount;
            used = wide;
            bearing = token.shape->bearing;
        }
        if (broken) {
            // The spaces that end the line are in it, but no glyphs of its.
            const Token& token = tokens[next];
            line.length = token.start - lineStart;
            lineStart = token.start;
        } else {
            const int spaceWidth = trailingSpaces * spaceAdvance;
            if (spaceWidth > limit)
                return nullptr;
            if (trailingSpaces == 0) {
                used += bearing;
            } else if (line.wordCount == 0 || used + spaceWidth <= limit) {
                placeSpaces(trailingSpaces, used, y);
                used += spaceWidth;
            }
            line.length = size - lineStart;
            lineStart = size;
        }
        // Wider than the width (a word alone that does not fit), QTextLayout
        // lays it out again breaking inside words.
        if (used > limit)
            return nullptr;
        line.naturalWidth = used / 64.0;
        line.glyphCount = int(out->glyphs.size()) - line.firstGlyph;
        out->widest = std::max(out->widest, line.naturalWidth);
        out->lines.push_back(line);
        y += f.lineHeight;
    } while (lineStart < size);
    return out;
}
