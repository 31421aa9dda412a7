/*
 * Turns a prepared page's rows into CSV text: lines makes one line per row, line places each row's
 * cells by column, and cell strips control characters and quotes only when it must.
 */
#include "report/ReportCsvExport.h"

#include "text/TextRules.h"
#include <QStringList>

#include <algorithm>

QString ReportCsvExport::cell(const QString& text, const QString& separator) {
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        // Code points below 32, such as tabs and line breaks, are dropped so a cell never splits a
        // CSV line.
        if (c.unicode() >= 32)
            clean.append(c);
    }
    // An empty separator would match anywhere, so then only a quote forces quoting.
    if (!clean.contains(QLatin1Char('"')) && (separator.isEmpty() || !clean.contains(separator)))
        return clean;
    QString quoted;
    quoted.reserve(clean.size() + 2);
    TextRules::quoteCsv(std::back_inserter(quoted), clean);
    return quoted;
}

QString ReportCsvExport::line(const ReportPageCells::Row& row, const QString& separator) {
    QStringList cells;
    for (const ReportPageCells::Cell& c : row) {
        // Objects in one column of one row (overlapping ones) take the next
        // free cell, so no text is lost.
        const qsizetype at = std::max<qsizetype>(c.column, cells.size());
        while (cells.size() < at)
            cells.append(QString());
        cells.append(cell(c.text, separator));
    }
    return cells.join(separator);
}

QStringList ReportCsvExport::lines(const std::vector<ReportPageCells::Row>& rows, const QString& separator) {
    QStringList result;
    for (const ReportPageCells::Row& row : rows)
        result.append(line(row, separator));
    return result;
}
