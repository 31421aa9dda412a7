#pragma once

#include "report/ReportPageCells.h"

#include <QStringList>

#include <vector>

struct PreparedPage;

// Plain-text lines of a prepared page: every object's text starts at the
// character column of its left edge, rows run top to bottom, and a text with
// line breaks takes as many lines.
class ReportTextExport {
public:
    // The width of one character column and the height of one line, in units
    // (a 10-point monospaced grid).
    static constexpr double kColumnUnits = 8.0;
    static constexpr double kLineUnits = 17.0;

    // With `emptyLines` the vertical gaps between rows and the blank lines in
    // texts are kept; without it every empty line is left out.
    static QStringList lines(const PreparedPage& page, bool emptyLines);
};
