#include "report/ReportTextLayout.h"

#include "report/ReportUnits.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>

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

// Hard line breaks of any platform become Unicode line separators, which
// the layout honours.
QString withLineSeparators(const QString& text) {
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            result.append(QChar::LineSeparator);
        } else if (c == QLatin1Char('\n')) {
            result.append(QChar::LineSeparator);
        } else {
            result.append(c);
        }
    }
    return result;
}

} // namespace

void ReportTextLayout::layout(QTextLayout& layout, const ReportTextStyle& style, double boxWidth) {
    QTextOption option;
    option.setWrapMode(style.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setAlignment(Qt::Alignment(style.alignment & Qt::AlignHorizontal_Mask));
    layout.setTextOption(option);
    const double width = std::max(0.0, boxWidth - style.gaps.left() - style.gaps.right());
    const double pitch = style.linePitch();
    layout.beginLayout();
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, i * pitch));
    }
    layout.endLayout();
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
    QTextLayout textLayout(withLineSeparators(text), style.font(), referenceDevice());
    layout(textLayout, style, boxWidth);
    recent[next] = Measured{text, style, boxWidth, textLayout.lineCount()};
    const int lines = recent[next].lines;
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
    QTextLayout textLayout(withLineSeparators(text), style.font(), referenceDevice());
    layout(textLayout, style, box.width());
    painter.save();
    if (style.clipped || textOffset > 0)
        painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(style.color);
    const QPointF origin(box.left() + style.gaps.left(), box.top() + style.gaps.top() - textOffset);
    // Only the lines that can show are drawn: a tall object may hold pages of them.
    const double pitch = style.linePitch();
    const int firstLine = std::max(0, int((box.top() - origin.y()) / pitch) - 1);
    const int endLine = std::min(textLayout.lineCount(), int((box.bottom() - origin.y()) / pitch) + 2);
    for (int i = firstLine; i < endLine; ++i)
        textLayout.lineAt(i).draw(&painter, origin);
    painter.restore();
}
