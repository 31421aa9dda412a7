#pragma once

#include "report/ReportTextStyle.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

// Breaks a text object's text into lines and draws them. Measuring and
// drawing share this one routine and one reference device of 96 dots per
// inch, so the lines that decided a band's height are the lines that appear
// on the screen, on the printer and in thumbnails, whatever their density.
class ReportTextLayout {
public:
    // Lines of `text` in a box of `boxWidth` units (gaps included).
    static int lineCount(const QString& text, const ReportTextStyle& style, double boxWidth);

    // Where each of those lines lies in `text`: [start, end) with the line
    // break that ends a paragraph left out.
    struct LineSpan {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    static std::vector<LineSpan> lineSpans(const QString& text, const ReportTextStyle& style,
                                           double boxWidth);

    // The height the text needs in a box of that width: its lines, each a
    // character height plus the line spacing, and the top and bottom gaps.
    static double neededHeight(const QString& text, const ReportTextStyle& style, double boxWidth);

    // Draws `text` in `box` (units, in the painter's coordinates). The text
    // starts `textOffset` units above the box's top edge, for the part of a
    // tall object that continues on a later page.
    static void draw(QPainter& painter, const QRectF& box, const QString& text, const ReportTextStyle& style,
                     double textOffset = 0);

private:
    // Lays one paragraph out from line `firstLine` on; returns the line after it.
    static int layout(QTextLayout& layout, const ReportTextStyle& style, double boxWidth, int firstLine);
    // Every paragraph of `text`, laid out one below the other; `lines` gets their total.
    static std::vector<std::unique_ptr<QTextLayout>>
    layoutAll(const QString& text, const ReportTextStyle& style, double boxWidth, int* lines);
};
