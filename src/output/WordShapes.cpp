#include "output/WordShapes.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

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

// Whether the line breaks that `breaks` finds fall inside the word from `start`, `length` long.
bool breaksInside(QTextBoundaryFinder& breaks, int start, int length) {
    for (int i = start + 1; i < start + length; ++i) {
        breaks.setPosition(i);
        if (breaks.isAtBoundary())
            return true;
    }
    return false;
}

bool breaksInside(const QString& word, int start, int length) {
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, word);
    return breaksInside(breaks, start, length);
}

} // namespace

WordShapes::Shape WordShapes::shape(Font& font, const QString& word) {
    Shape made;
    for (const QChar c : word)
        if (!plainCharacter(c.unicode()) || !font.raw.supportsCharacter(c))
            return made;
    if (!font.isApartFromSpaces(word.front()) || !font.isApartFromSpaces(word.back()))
        return made;
    made.breaksInside = breaksInside(word, 0, int(word.size()));
    QTextLayout layout(word, font.font);
    layout.setCacheEnabled(true);
    const QTextLine line = layOutLine(layout);
    if (!line.isValid())
        return made;
    const QList<QGlyphRun> runs = line.glyphRuns();
    if (runs.size() != 1 || !font.isOwnFace(runs.front().rawFont()))
        return made;
    const QList<quint32> glyphs = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();
    made.glyphs.assign(glyphs.begin(), glyphs.end());
    for (const QPointF& at : positions) {
        made.x.push_back(fixed(at.x()));
        made.y.push_back(at.y());
    }
    made.advance = fixed(line.horizontalAdvance());
    made.bearing = std::max(0, fixed(line.naturalTextWidth()) - made.advance);
    made.usable = made.glyphs.size() == made.x.size();
    return made;
}

bool WordShapes::Font::isOwnFace(const QRawFont& other) {
    if (other == raw)
        return true;
    for (const QRawFont& known : sameFaces)
        if (other == known)
            return true;
    // Another engine of the same face, as the font cache may make.
    const bool same = other.familyName() == raw.familyName() && other.styleName() == raw.styleName() &&
                      other.pixelSize() == raw.pixelSize() && other.weight() == raw.weight() &&
                      other.style() == raw.style() && other.fontTable("head") == raw.fontTable("head");
    if (same && sameFaces.size() < 8)
        sameFaces.push_back(other);
    return same;
}

bool WordShapes::Font::isApartFromSpaces(QChar c) {
    const auto known = apartFromSpaces.constFind(c.unicode());
    if (known != apartFromSpaces.constEnd())
        return *known;
    QTextLayout alone(QString(c), font), spaced(QLatin1Char(' ') + c + QLatin1Char(' '), font);
    const QTextLine aloneLine = layOutLine(alone), spacedLine = layOutLine(spaced);
    const QList<QGlyphRun> runs = spacedLine.glyphRuns();
    bool apart = false;
    if (aloneLine.isValid() && runs.size() == 1 && runs.front().positions().size() == 3) {
        const int advance = fixed(aloneLine.horizontalAdvance());
        const QList<QPointF> at = runs.front().positions();
        apart = fixed(at[1].x()) == space.advance && fixed(at[2].x()) == space.advance + advance &&
                fixed(spacedLine.horizontalAdvance()) == 2 * space.advance + advance;
    }
    apartFromSpaces.insert(c.unicode(), apart);
    return apart;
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
        made->lineHeight = line.height();
        made->minimumBearing = -std::min(0, fixedCut(QFontMetricsF(font).minRightBearing()));
        // The space, as wide as it is between words.
        QTextLayout space(QStringLiteral(" "), font);
        const QTextLine spaceLine = layOutLine(space);
        const QList<QGlyphRun> spaceRuns = spaceLine.glyphRuns();
        if (spaceRuns.size() == 1 && spaceRuns.front().glyphIndexes().size() == 1) {
            made->space.glyphs = {spaceRuns.front().glyphIndexes().front()};
            made->space.x = {fixed(spaceRuns.front().positions().front().x())};
            made->space.y = {spaceRuns.front().positions().front().y()};
            made->space.advance = fixed(spaceLine.horizontalAdvance());
            made->space.usable = made->space.advance > 0;
        }
        made->usable = made->space.usable;
    }
    m_last = made.get();
    m_fonts.push_back(std::move(made));
    return *m_last;
}

std::shared_ptr<const WordLayout> WordShapes::layOut(const QString& text, const QFont& font, int width) {
    Font& f = fontFor(font);
    if (&f != m_paragraphsFont || width != m_paragraphsWidth) {
        m_paragraphs.clear();
        m_olderParagraphs.clear();
        m_paragraphsFont = &f;
        m_paragraphsWidth = width;
    }
    if (const auto found = m_paragraphs.constFind(text); found != m_paragraphs.constEnd())
        return *found;
    if (m_paragraphs.size() >= kMaxParagraphs)
        m_olderParagraphs = std::exchange(m_paragraphs, {});
    if (const auto older = m_olderParagraphs.find(text); older != m_olderParagraphs.end()) {
        const std::shared_ptr<const WordLayout> laid = *older;
        m_olderParagraphs.erase(older);
        return *m_paragraphs.insert(text, laid);
    }
    return *m_paragraphs.insert(text, make(f, text, width));
}

std::shared_ptr<const WordLayout> WordShapes::make(Font& f, const QString& text, int width) {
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
        const QStringView word = QStringView(text).sliced(at, end - at);
        auto found = f.words.find(word);
        if (found == f.words.end()) {
            const QString made = word.toString();
            found = f.words.emplace(made, shape(f, made)).first;
        }
        if (!found->second.usable)
            return nullptr;
        tokens.push_back({at, end - at, spaces, &found->second});
        spaces = 0;
        at = end;
    }
    // A word QTextLayout may break inside (after a hyphen, a slash...) is
    // its to lay out. Where its breaks are found alone, they are as in any
    // text, but for numbers: where one is not broken depends on what
    // stands before and after it (even across spaces), so with digits the
    // paragraph's own breaks are found.
    const bool digits = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (digits) {
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
        for (const Token& token : tokens)
            if (breaksInside(breaks, token.start, token.length))
                return nullptr;
    } else if (std::any_of(tokens.begin(), tokens.end(),
                           [](const Token& token) { return token.shape->breaksInside; })) {
        return nullptr;
    }
    const int trailingSpaces = spaces;

    auto out = std::make_shared<WordLayout>();
    out->text = text;
    out->lineHeight = f.lineHeight;
    out->words.reserve(tokens.size());
    QList<quint32> glyphs; // of the line being laid out
    QList<QPointF> positions;
    const auto place = [&](const Shape& shape, int x, qreal y) {
        for (size_t g = 0; g < shape.glyphs.size(); ++g) {
            glyphs.append(shape.glyphs[g]);
            positions.append(QPointF((x + shape.x[g]) / 64.0, y + shape.y[g]));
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
        // Lists of their own (the last line's are its run's), room for as
        // many glyphs as a line usually has.
        const qsizetype room = std::min<qsizetype>(size - lineStart, 160);
        glyphs = {};
        positions = {};
        glyphs.reserve(room);
        positions.reserve(room);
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
            const int firstGlyph = int(glyphs.size());
            place(*token.shape, used + spaceWidth, y);
            out->words.push_back({token.start, token.length, firstGlyph, int(glyphs.size()) - firstGlyph});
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
        if (!glyphs.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(f.raw);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            line.runs = {run};
        }
        out->widest = std::max(out->widest, line.naturalWidth);
        out->lines.push_back(std::move(line));
        y += f.lineHeight;
    } while (lineStart < size);
    return out;
}
