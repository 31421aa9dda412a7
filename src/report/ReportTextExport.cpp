/*
 * Lays a prepared page out as monospaced text lines. lines() takes the rows of ReportPageCells in
 * order and splits each cell's text into cleaned lines. It can add blank lines for vertical gaps,
 * then joins the k-th line of every cell in a row, each padded to its left edge's column.
 */
#include "report/ReportTextExport.h"

#include "report/PreparedPage.h"

#include <algorithm>
#include <cmath>

namespace {

// Tabs become spaces and other control characters go, so that the only
// form feeds in the file are the page breaks.
QStringList textLines(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        // Carriage returns are dropped here, so a CRLF break becomes a single line break.
        if (c == QLatin1Char('\n') || c.unicode() >= 32)
            clean.append(c);
        else if (c == QLatin1Char('\t'))
            clean.append(QLatin1Char(' '));
    }
    return clean.split(QLatin1Char('\n'));
}

} // namespace

QStringList ReportTextExport::lines(const PreparedPage& page, bool emptyLines) {
    QStringList result;
    double previousBottom = page.margins.top();
    for (const ReportPageCells::Row& row : ReportPageCells::rows(page)) {
        double top = row.front().top;
        double bottom = row.front().bottom;
        std::vector<QStringList> cellLines;
        qsizetype height = 0;
        for (const ReportPageCells::Cell& c : row) {
            top = std::min(top, c.top);
            bottom = std::max(bottom, c.bottom);
            cellLines.push_back(textLines(c.text));
            height = std::max(height, cellLines.back().size());
        }
        if (emptyLines) {
            // For example, a row 40 units below the last bottom gives floor(40/17) = 2 blank
            // lines. Overlapping rows give a negative count and add none.
            const int gapLines = int(std::floor((top - previousBottom) / kLineUnits));
            for (int i = 0; i < gapLines; ++i)
                result.append(QString());
        }
        // The maximum stops a short row that ends above an earlier tall one from moving the bottom
        // back up and opening a gap again.
        previousBottom = std::max(previousBottom, bottom);
        for (qsizetype k = 0; k < height; ++k) {
            QString line;
            for (size_t i = 0; i < row.size(); ++i) {
                if (k >= cellLines[i].size())
                    continue;
                // For example, a left edge of 90 with a left margin of 10 gives (90 - 10) / 8 =
                // column 10.
                const double offset = (row[i].left - page.margins.left()) / kColumnUnits;
                const qsizetype column = std::max<qsizetype>(0, qsizetype(std::lround(offset)));
                // At least one space between neighbours, however long the left one runs.
                const qsizetype pad = line.isEmpty() ? column : std::max<qsizetype>(1, column - line.size());
                line.append(QString(pad, QLatin1Char(' ')));
                line.append(cellLines[i][k]);
            }
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            if (emptyLines || !line.isEmpty())
                result.append(line);
        }
    }
    return result;
}
