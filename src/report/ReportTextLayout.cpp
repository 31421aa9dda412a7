#include "report/ReportTextLayout.h"

#include "report/ReportUnits.h"
#include "text/TextRules.h"

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace {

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

// The text split at its hard line breaks (of any platform). Each part is a
// paragraph of its own, so every line keeps the direction of its own first
// letter: an English reply under an Arabic line reads left to right.
QStringList paragraphs(const QString& text) {
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return {text};
    return TextRules::unifyLineBreaks(text).split(QLatin1Char('\n'));
}

} // namespace

int ReportTextLayout::layout(QTextLayout& layout, const ReportTextStyle& style, double boxWidth,
                             int firstLine) {
    QTextOption option;
    option.setWrapMode(style.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    // Left is the box's left edge whatever the paragraph's direction.
    option.setAlignment(Qt::Alignment(style.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute);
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

std::vector<std::unique_ptr<QTextLayout>>
ReportTextLayout::layoutAll(const QString& text, const ReportTextStyle& style, double boxWidth, int* lines) {
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    const QFont font = style.font();
    int next = 0;
    for (const QString& paragraph : paragraphs(text)) {
        layouts.push_back(std::make_unique<QTextLayout>(paragraph, font, referenceDevice()));
        next = layout(*layouts.back(), style, boxWidth, next);
    }
    *lines = next;
    return layouts;
}

int ReportTextLayout::lineCount(const QString& text, const ReportTextStyle& style, double boxWidth) {
    if (text.isEmpty())
        return 0;
    // The builder asks again about the texts of a block it just measured
    // when a tall block is spread over pages, and a long text costs
    // milliseconds to lay out. Holding a measured string keeps its buffer
    // alive, so the same data pointer means the same text.
    struct Measured {
        QString text;
        ReportTextStyle style;
        double width = -1;
        int lines = 0;
    };
    static Measured recent[8];
    static size_t next = 0;
    for (const Measured& m : recent) {
        if (text.constData() == m.text.constData() && text.size() == m.text.size() && boxWidth == m.width &&
            style == m.style)
            return m.lines;
    }
    int lines = 0;
    layoutAll(text, style, boxWidth, &lines);
    recent[next] = Measured{text, style, boxWidth, lines};
    next = (next + 1) % std::size(recent);
    return lines;
}

double ReportTextLayout::neededHeight(const QString& text, const ReportTextStyle& style, double boxWidth) {
    return lineCount(text, style, boxWidth) * style.linePitch() + style.gaps.top() + style.gaps.bottom();
}

void ReportTextLayout::draw(QPainter& painter, const QRectF& box, const QString& text,
                            const ReportTextStyle& style, double textOffset) {
    if (text.isEmpty())
        return;
    int lines = 0;
    const auto layouts = layoutAll(text, style, box.width(), &lines);
    painter.save();
    if (style.clipped || textOffset > 0)
        painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(style.color);
    const QPointF origin(box.left() + style.gaps.left(), box.top() + style.gaps.top() - textOffset);
    // Only the lines that can show are drawn: a tall object may hold pages of them.
    const double pitch = style.linePitch();
    const int firstLine = std::max(0, int((box.top() - origin.y()) / pitch) - 1);
    const int endLine = std::min(lines, int((box.bottom() - origin.y()) / pitch) + 2);
    for (const auto& textLayout : layouts) {
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            const int index = qRound(line.position().y() / pitch);
            if (index >= firstLine && index < endLine)
                line.draw(&painter, origin);
        }
    }
    painter.restore();
}

std::vector<ReportTextLayout::LineSpan>
ReportTextLayout::lineSpans(const QString& text, const ReportTextStyle& style, double boxWidth) {
    std::vector<LineSpan> spans;
    if (text.isEmpty())
        return spans;
    // A text taller than a page is asked about once for every page it
    // spans; as in lineCount(), the same data pointer means the same text.
    struct Measured {
        QString text;
        ReportTextStyle style;
        double width = -1;
        std::vector<LineSpan> spans;
    };
    static Measured recent;
    if (text.constData() == recent.text.constData() && text.size() == recent.text.size() &&
        boxWidth == recent.width && style == recent.style)
        return recent.spans;
    int lines = 0;
    const auto layouts = layoutAll(text, style, boxWidth, &lines);
    // The paragraphs were split at "\r\n", "\r" and "\n", in that order of
    // preference, so the same walk finds where each one starts in `text`.
    qsizetype paragraphStart = 0;
    for (const auto& layout : layouts) {
        const qsizetype length = layout->text().size();
        const int count = layout->lineCount();
        if (count == 0)
            spans.push_back({paragraphStart, paragraphStart + length});
        for (int i = 0; i < count; ++i) {
            const qsizetype start = layout->lineAt(i).textStart();
            const qsizetype end = i + 1 < count ? layout->lineAt(i + 1).textStart() : length;
            spans.push_back({paragraphStart + start, paragraphStart + end});
        }
        qsizetype next = paragraphStart + length;
        if (next < text.size())
            next += QStringView(text).mid(next, 2) == u"\r\n" ? 2 : 1;
        paragraphStart = next;
    }
    recent = Measured{text, style, boxWidth, spans};
    return spans;
}
