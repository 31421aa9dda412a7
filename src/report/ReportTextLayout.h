#pragma once

#include "report/ReportTextStyle.h"

#include <QRectF>
#include <QString>

#include <chrono>
#include <limits>
#include <vector>

class QPainter;

// Breaks a text object's text into lines and draws them. Measuring and
// drawing share this one routine and one reference device of 96 dots per
// inch, so the lines that decided a band's height are the lines that appear
// on the screen, on the printer and in thumbnails, whatever their density.
//
// A paragraph of ordinary length is laid out whole. A longer one (a message
// of megabytes) is laid out a piece of a few thousand characters at a time,
// each piece starting at a line start of the one before, so no single step
// takes long, measuring can stop and go on later, and drawing a page of it
// starts near the lines that page shows.
class ReportTextLayout {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Lines of `text` in a box of `boxWidth` units (gaps included).
    static int lineCount(const QString& text, const ReportTextStyle& style, double boxWidth);

    // Where lines [firstLine, endLine) of those lie in `text`: [start, end)
    // with the line break that ends a paragraph left out. The lines are kept
    // as they are counted, so a page's lines cost that page alone.
    struct LineSpan {
        qsizetype start = 0;
        qsizetype end = 0;
        bool rightToLeft = false; // the line's paragraph reads right to left
    };
    static std::vector<LineSpan> lineSpans(const QString& text, const ReportTextStyle& style, double boxWidth,
                                           int firstLine = 0, int endLine = std::numeric_limits<int>::max());

    // The part of `text` that lays out as exactly its lines [firstLine,
    // endLine), for a page that holds only some lines of a tall text. A
    // position p in `text` is p + offset in the part, which may begin with a
    // direction mark that keeps the direction of the paragraph it starts in.
    struct LinesPart {
        QString text;
        qsizetype offset = 0;
    };
    static LinesPart linesPart(const QString& text, const ReportTextStyle& style, double boxWidth,
                               int firstLine, int endLine);

    // The height the text needs in a box of that width: its lines, each a
    // character height plus the line spacing, and the top and bottom gaps.
    static double neededHeight(const QString& text, const ReportTextStyle& style, double boxWidth);

    // Measures a long text piece by piece until `deadline`, and goes on
    // where it stopped when called again with the same text. True once its
    // lines are counted, when lineCount() and neededHeight() answer at once.
    // A text of ordinary length is left to be measured whole when asked.
    static bool measure(const QString& text, const ReportTextStyle& style, double boxWidth,
                        Deadline deadline);
    // The lines measure() has counted of a long text so far: all of them
    // once it returned true, none of a text it has not begun.
    static int linesMeasured(const QString& text, const ReportTextStyle& style, double boxWidth);

    // Draws `text` in `box` (units, in the painter's coordinates). The text
    // starts `textOffset` units above the box's top edge, for the part of a
    // tall object that continues on a later page.
    static void draw(QPainter& painter, const QRectF& box, const QString& text, const ReportTextStyle& style,
                     double textOffset = 0);
};
