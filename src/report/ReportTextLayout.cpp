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
    bool rightToLeft = false;                                // the paragraph in hand reads right to left
};

// One piece's layout. Its first `lines` lines are the text's lines from
// `firstLine` on; a line after them is laid out again with the next piece.
struct Piece {
    std::unique_ptr<QTextLayout> layout;
    qsizetype at = 0; // where its text starts in the whole text
    int firstLine = 0;
    int lines = 0;
    bool rightToLeft = false; // its paragraph reads right to left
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
            // The rule a layout left to find the direction itself follows:
            // the paragraph's first letter with a direction of its own.
            m_position.rightToLeft = paragraph.isRightToLeft();
            m_position.direction = !m_style.wordWrap || paragraph.size() <= kPieceLength
                                       ? Qt::LayoutDirectionAuto
                                   : m_position.rightToLeft ? Qt::RightToLeft
                                                            : Qt::LeftToRight;
        }
        const qsizetype end = m_position.paragraphEnd;
        Piece piece;
        piece.at = at;
        piece.firstLine = m_position.line;
        piece.rightToLeft = m_position.rightToLeft;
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
        m_position.rightToLeft = false;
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

// Where the lines that `piece` keeps lie in the whole text.
void appendSpans(const Piece& piece, std::vector<ReportTextLayout::LineSpan>& spans) {
    const QTextLayout& laid = *piece.layout;
    const int shown = std::min(piece.lines, laid.lineCount());
    if (shown == 0)
        spans.push_back({piece.at, piece.at, piece.rightToLeft});
    for (int i = 0; i < shown; ++i) {
        const qsizetype start = piece.at + laid.lineAt(i).textStart();
        const qsizetype end = i + 1 < laid.lineCount() ? piece.at + laid.lineAt(i + 1).textStart()
                                                       : piece.at + laid.text().size();
        spans.push_back({start, end, piece.rightToLeft});
    }
}

// Texts measured lately. The builder asks again about the texts of a block
// it just measured when a tall block is spread over pages, and a long text
// costs milliseconds to lay out. Holding a measured string keeps its buffer
// alive, so the same data pointer means the same text; a long text is also
// known by its content, so the preview, which reads each page's copy from
// the page file, finds the lines the builder counted and draws any page of
// it from the piece nearest to that page's lines.
//
// Where each counted line lies is kept as it is counted, so a page of a
// tall text finds its own lines at once, however far down they are.
struct Measured {
    QString text;
    ReportTextStyle style;
    double width = -1;
    LinePosition reached;                          // every line before it is counted
    std::vector<LinePosition> marks;               // piece starts on the way, at least a piece apart
    std::vector<ReportTextLayout::LineSpan> spans; // of the lines counted
    quint64 lastUse = 0;

    // Takes the next piece of a walk; one that does not start where the
    // count stands is on lines counted already.
    void follow(const Piece& piece, const LinePosition& after) {
        if (reached.end || piece.at != reached.at || piece.firstLine != reached.line)
            return;
        appendSpans(piece, spans);
        reached = after;
        if (!reached.end && reached.at - (marks.empty() ? 0 : marks.back().at) >= kPieceLength)
            marks.push_back(reached);
    }
};

std::array<Measured, 8> g_measured;
quint64 g_uses = 0;

// Finds a text by its buffer, or a long one by its content; a long text
// found by content takes the buffer asked about, so asking again with it
// does not compare megabytes again.
Measured* findMeasured(const QString& text, const ReportTextStyle& style, double boxWidth) {
    for (Measured& m : g_measured) {
        if (m.width != boxWidth || m.text.size() != text.size() || m.style != style)
            continue;
        if (m.text.constData() != text.constData()) {
            if (text.size() <= kPieceLength || m.text != text)
                continue;
            m.text = text;
        }
        m.lastUse = ++g_uses;
        return &m;
    }
    return nullptr;
}

// A new text takes the place of the one asked about least lately, so the
// long text whose pages are being made stays while each page's own texts
// come and go.
Measured& measured(const QString& text, const ReportTextStyle& style, double boxWidth) {
    if (Measured* found = findMeasured(text, style, boxWidth))
        return *found;
    Measured& slot =
        *std::min_element(g_measured.begin(), g_measured.end(),
                          [](const Measured& a, const Measured& b) { return a.lastUse < b.lastUse; });
    slot = Measured{text, style, boxWidth, {}, {}, {}, ++g_uses};
    return slot;
}

bool walkOn(Measured& m, ReportTextLayout::Deadline deadline) {
    LineWalk walk(m.text, m.style, m.width, m.reached);
    while (!walk.atEnd()) {
        const Piece piece = walk.next();
        m.follow(piece, walk.position());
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

int ReportTextLayout::linesMeasured(const QString& text, const ReportTextStyle& style, double boxWidth) {
    const Measured* m = text.size() > kPieceLength ? findMeasured(text, style, boxWidth) : nullptr;
    return m ? m->reached.line : 0;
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
    // A long text shown from its first lines on, as a page's part of a tall
    // one is, needs nothing counted before; one shown from further down
    // starts at the piece nearest to its lines.
    Measured* known = text.size() <= kPieceLength ? nullptr
                      : firstLine > 0             ? &measured(text, style, box.width())
                                                  : findMeasured(text, style, box.width());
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
            known->follow(piece, walk.position());
        const int shown = std::min(piece.lines, piece.layout->lineCount());
        for (int i = 0; i < shown; ++i) {
            const int index = piece.firstLine + i;
            if (index >= firstLine && index < endLine)
                piece.layout->lineAt(i).draw(&painter, origin);
        }
    }
    painter.restore();
}

std::vector<ReportTextLayout::LineSpan> ReportTextLayout::lineSpans(const QString& text,
                                                                    const ReportTextStyle& style,
                                                                    double boxWidth, int firstLine,
                                                                    int endLine) {
    if (text.isEmpty())
        return {};
    // The same walk as lineCount() and draw(), so the spans are exactly the
    // lines they count and draw.
    Measured& m = measured(text, style, boxWidth);
    walkOn(m, Deadline::max());
    const auto lines = int(m.spans.size());
    firstLine = std::clamp(firstLine, 0, lines);
    endLine = std::clamp(endLine, firstLine, lines);
    return {m.spans.begin() + firstLine, m.spans.begin() + endLine};
}

ReportTextLayout::LinesPart ReportTextLayout::linesPart(const QString& text, const ReportTextStyle& style,
                                                        double boxWidth, int firstLine, int endLine) {
    const int lines = lineCount(text, style, boxWidth);
    firstLine = std::clamp(firstLine, 0, lines);
    endLine = std::clamp(endLine, firstLine, lines);
    if (firstLine == 0 && endLine == lines)
        return {text, 0};
    if (firstLine == endLine)
        return {QString(), 0};
    const std::vector<LineSpan> spans = lineSpans(text, style, boxWidth, firstLine, endLine);
    const qsizetype from = spans.front().start;
    const qsizetype to = endLine == lines ? text.size() : spans.back().end;
    LinesPart part{text.mid(from, to - from), -from};
    // A part that starts inside a paragraph would find its direction from
    // its own first letter; a mark makes it the paragraph's. The mark has
    // no width and no place to break, so the lines stay as they were.
    const QChar before = from > 0 ? text.at(from - 1) : QLatin1Char('\n');
    if (before != QLatin1Char('\n') && before != QLatin1Char('\r')) {
        const bool rightToLeft = spans.front().rightToLeft;
        if (paragraphFrom(part.text, 0).isRightToLeft() != rightToLeft) {
            part.text.prepend(rightToLeft ? QChar(0x200F) : QChar(0x200E));
            part.offset += 1;
        }
    }
    return part;
}
