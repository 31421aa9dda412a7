#include "report/ReportTextLayout.h"

#include "report/ReportUnits.h"
#include "text/TextRules.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

// Paragraphs up to this many characters are laid out whole. A longer one is
// laid out in pieces of about this length: a piece costs milliseconds even
// when it holds no place to break a line but anywhere, where laying out the
// whole paragraph would grow with the square of its length.
constexpr qsizetype kPieceLength = 8192;

const QPaintDevice* referenceDevice() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dotsPerMeter = qRound(ReportUnits::kPerInch / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return &device;
}

// Lays `layout` out from line `firstLine` on; returns the line after it.
// A paragraph laid out in pieces keeps the direction of its own first
// letter in every piece; a whole one finds it itself.
int layoutLines(QTextLayout& layout, const ReportTextStyle& style, double boxWidth, int firstLine,
                Qt::LayoutDirection direction = Qt::LayoutDirectionAuto) {
    QTextOption option;
    option.setWrapMode(style.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    // Left is the box's left edge whatever the paragraph's direction.
    option.setAlignment(Qt::Alignment(style.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute);
    if (direction != Qt::LayoutDirectionAuto)
        option.setTextDirection(direction);
    layout.setTextOption(option);
    const double width = std::max(0.0, boxWidth - style.gaps.left() - style.gaps.right());
    const double pitch = style.linePitch();
    layout.beginLayout();
    int line = firstLine;
    for (;; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        textLine.setPosition(QPointF(0, line * pitch));
    }
    layout.endLayout();
    // An empty paragraph still takes its line.
    return std::max(line, firstLine + 1);
}

// Where a walk over a text's lines stands: at the start of a piece.
struct LinePosition {
    qsizetype at = 0;            // the piece's first character
    int line = 0;                // the piece's first line
    bool end = false;            // past the last line
    qsizetype paragraphEnd = -1; // of the paragraph in hand; -1 at a paragraph's start
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto; // of a paragraph laid out in pieces
};

// One piece's layout. Its first `lines` lines are the text's lines from
// `firstLine` on; a line after them is laid out again with the next piece.
struct Piece {
    std::unique_ptr<QTextLayout> layout;
    int firstLine = 0;
    int lines = 0;
};

// The paragraph that starts at `at`: up to the next hard line break.
QStringView paragraphFrom(const QString& text, qsizetype at) {
    const QChar* chars = text.constData();
    qsizetype end = at;
    while (end < text.size() && chars[end] != QLatin1Char('\n') && chars[end] != QLatin1Char('\r'))
        ++end;
    return QStringView(text).mid(at, end - at);
}

// Walks a non-empty text's lines piece by piece. The text is split at its
// hard line breaks (of any platform); each part is a paragraph of its own,
// so every line keeps the direction of its own first letter: an English
// reply under an Arabic line reads left to right.
class LineWalk {
public:
    LineWalk(const QString& text, const ReportTextStyle& style, double boxWidth, LinePosition from)
        : m_text(text), m_style(style), m_boxWidth(boxWidth), m_font(style.font()), m_position(from) {}

    const LinePosition& position() const { return m_position; }
    bool atEnd() const { return m_position.end; }

    Piece next() {
        const qsizetype at = m_position.at;
        if (m_position.paragraphEnd < 0) {
            const QStringView paragraph = paragraphFrom(m_text, at);
            m_position.paragraphEnd = at + paragraph.size();
            m_position.direction = !m_style.wordWrap || paragraph.size() <= kPieceLength
                                       ? Qt::LayoutDirectionAuto
                                   : paragraph.isRightToLeft() ? Qt::RightToLeft
                                                               : Qt::LeftToRight;
        }
        const qsizetype end = m_position.paragraphEnd;
        Piece piece;
        piece.firstLine = m_position.line;
        qsizetype pieceEnd = end;
        if (m_position.direction != Qt::LayoutDirectionAuto && end - at > kPieceLength) {
            pieceEnd = TextRules::characterBoundary(m_text, at + kPieceLength);
        }
        piece.layout =
            std::make_unique<QTextLayout>(m_text.mid(at, pieceEnd - at), m_font, referenceDevice());
        const int next =
            layoutLines(*piece.layout, m_style, m_boxWidth, piece.firstLine, m_position.direction);
        const int laid = next - piece.firstLine;
        if (pieceEnd == end) {
            piece.lines = laid;
            m_position.line = next;
            nextParagraph(end);
        } else if (laid >= 2) {
            // The piece's last line may end where the piece was cut rather
            // than where the paragraph breaks it: the next piece starts there.
            piece.lines = laid - 1;
            m_position.at = at + piece.layout->lineAt(laid - 1).textStart();
            m_position.line = next - 1;
        } else {
            piece.lines = 1;
            m_position.at = pieceEnd;
            m_position.line = next;
        }
        return piece;
    }

private:
    void nextParagraph(qsizetype end) {
        m_position.paragraphEnd = -1;
        m_position.direction = Qt::LayoutDirectionAuto;
        if (end >= m_text.size()) {
            m_position.at = m_text.size();
            m_position.end = true;
            return;
        }
        const bool crLf = m_text.at(end) == QLatin1Char('\r') && end + 1 < m_text.size() &&
                          m_text.at(end + 1) == QLatin1Char('\n');
        m_position.at = end + (crLf ? 2 : 1);
    }

    const QString& m_text;
    const ReportTextStyle& m_style;
    double m_boxWidth;
    QFont m_font;
    LinePosition m_position;
};

// Texts measured lately. The builder asks again about the texts of a block
// it just measured when a tall block is spread over pages, and a long text
// costs milliseconds to lay out. Holding a measured string keeps its buffer
// alive, so the same data pointer means the same text; a long text is also
// known by its content, so the preview, which reads each page's copy from
// the page file, finds the lines the builder counted and draws any page of
// it from the piece nearest to that page's lines.
struct Measured {
    QString text;
    ReportTextStyle style;
    double width = -1;
    LinePosition reached;            // every line before it is counted
    std::vector<LinePosition> marks; // piece starts on the way, at least a piece apart

    // Takes a walk that went on from `reached`, or from a mark before it.
    void follow(const LinePosition& position) {
        if (position.line < reached.line || (position.line == reached.line && position.at <= reached.at))
            return;
        reached = position;
        if (!reached.end && reached.at - (marks.empty() ? 0 : marks.back().at) >= kPieceLength)
            marks.push_back(reached);
    }
};

std::array<Measured, 8> g_measured;
size_t g_nextMeasured = 0;

Measured* findMeasured(const QString& text, const ReportTextStyle& style, double boxWidth) {
    for (Measured& m : g_measured) {
        if (m.width != boxWidth || m.text.size() != text.size() || m.style != style)
            continue;
        if (m.text.constData() == text.constData() || (text.size() > kPieceLength && m.text == text))
            return &m;
    }
    return nullptr;
}

Measured& measured(const QString& text, const ReportTextStyle& style, double boxWidth) {
    if (Measured* found = findMeasured(text, style, boxWidth))
        return *found;
    Measured& slot = g_measured[g_nextMeasured];
    g_nextMeasured = (g_nextMeasured + 1) % g_measured.size();
    slot = Measured{text, style, boxWidth, {}, {}};
    return slot;
}

bool walkOn(Measured& m, ReportTextLayout::Deadline deadline) {
    LineWalk walk(m.text, m.style, m.width, m.reached);
    while (!walk.atEnd()) {
        walk.next();
        m.follow(walk.position());
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return m.reached.end;
}

} // namespace

int ReportTextLayout::lineCount(const QString& text, const ReportTextStyle& style, double boxWidth) {
    if (text.isEmpty())
        return 0;
    Measured& m = measured(text, style, boxWidth);
    walkOn(m, Deadline::max());
    return m.reached.line;
}

double ReportTextLayout::neededHeight(const QString& text, const ReportTextStyle& style, double boxWidth) {
    return lineCount(text, style, boxWidth) * style.linePitch() + style.gaps.top() + style.gaps.bottom();
}

bool ReportTextLayout::measure(const QString& text, const ReportTextStyle& style, double boxWidth,
                               Deadline deadline) {
    if (text.size() <= kPieceLength)
        return true;
    return walkOn(measured(text, style, boxWidth), deadline);
}

void ReportTextLayout::draw(QPainter& painter, const QRectF& box, const QString& text,
                            const ReportTextStyle& style, double textOffset) {
    if (text.isEmpty())
        return;
    painter.save();
    if (style.clipped || textOffset > 0)
        painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(style.color);
    const QPointF origin(box.left() + style.gaps.left(), box.top() + style.gaps.top() - textOffset);
    // Only the lines that can show are laid out and drawn: a tall object may
    // hold pages of them.
    const double pitch = style.linePitch();
    const int firstLine = std::max(0, int((box.top() - origin.y()) / pitch) - 1);
    const int endLine = int((box.bottom() - origin.y()) / pitch) + 2;
    Measured* known = text.size() > kPieceLength ? &measured(text, style, box.width()) : nullptr;
    LinePosition start;
    if (known) {
        for (const LinePosition& mark : known->marks) {
            if (mark.line > firstLine)
                break;
            start = mark;
        }
    }
    LineWalk walk(text, style, box.width(), start);
    while (!walk.atEnd() && walk.position().line < endLine) {
        const Piece piece = walk.next();
        if (known)
            known->follow(walk.position());
        const int shown = std::min(piece.lines, piece.layout->lineCount());
        for (int i = 0; i < shown; ++i) {
            const int index = piece.firstLine + i;
            if (index >= firstLine && index < endLine)
                piece.layout->lineAt(i).draw(&painter, origin);
        }
    }
    painter.restore();
}

const std::vector<ReportTextLayout::LineSpan>&
ReportTextLayout::lineSpans(const QString& text, const ReportTextStyle& style, double boxWidth) {
    // A text taller than a page is asked about once for every page it
    // spans; as in lineCount(), the same data pointer means the same text.
    struct Spanned {
        QString text;
        ReportTextStyle style;
        double width = -1;
        std::vector<LineSpan> spans;
    };
    static Spanned recent;
    if (text.constData() == recent.text.constData() && text.size() == recent.text.size() &&
        boxWidth == recent.width && style == recent.style)
        return recent.spans;
    recent = Spanned{text, style, boxWidth, {}};
    std::vector<LineSpan>& spans = recent.spans;
    if (text.isEmpty())
        return spans;
    // The same walk as lineCount() and draw(), so the spans are exactly the
    // lines they count and draw.
    LineWalk walk(text, style, boxWidth, LinePosition{});
    bool rightToLeft = false;
    while (!walk.atEnd()) {
        const qsizetype at = walk.position().at;
        // The rule a layout left to find the direction itself follows: the
        // paragraph's first letter with a direction of its own.
        if (walk.position().paragraphEnd < 0)
            rightToLeft = paragraphFrom(text, at).isRightToLeft();
        const Piece piece = walk.next();
        const QTextLayout& laid = *piece.layout;
        const int shown = std::min(piece.lines, laid.lineCount());
        if (shown == 0)
            spans.push_back({at, at, rightToLeft});
        for (int i = 0; i < shown; ++i) {
            const qsizetype start = at + laid.lineAt(i).textStart();
            const qsizetype end =
                i + 1 < laid.lineCount() ? at + laid.lineAt(i + 1).textStart() : at + laid.text().size();
            spans.push_back({start, end, rightToLeft});
        }
    }
    return spans;
}

ReportTextLayout::LinesPart ReportTextLayout::linesPart(const QString& text, const ReportTextStyle& style,
                                                        double boxWidth, int firstLine, int endLine) {
    const std::vector<LineSpan>& spans = lineSpans(text, style, boxWidth);
    const auto lines = int(spans.size());
    firstLine = std::clamp(firstLine, 0, lines);
    endLine = std::clamp(endLine, firstLine, lines);
    if (firstLine == 0 && endLine == lines)
        return {text, 0};
    if (firstLine == endLine)
        return {QString(), 0};
    const qsizetype from = spans[size_t(firstLine)].start;
    const qsizetype to = endLine == lines ? text.size() : spans[size_t(endLine - 1)].end;
    LinesPart part{text.mid(from, to - from), -from};
    // A part that starts inside a paragraph would find its direction from
    // its own first letter; a mark makes it the paragraph's. The mark has
    // no width and no place to break, so the lines stay as they were.
    const QChar before = from > 0 ? text.at(from - 1) : QLatin1Char('\n');
    if (before != QLatin1Char('\n') && before != QLatin1Char('\r')) {
        const bool rightToLeft = spans[size_t(firstLine)].rightToLeft;
        if (paragraphFrom(part.text, 0).isRightToLeft() != rightToLeft) {
            part.text.prepend(rightToLeft ? QChar(0x200F) : QChar(0x200E));
            part.offset += 1;
        }
    }
    return part;
}
