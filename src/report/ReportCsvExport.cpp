#include "report/ReportCsvExport.h"

#include <QStringList>

#include <algorithm>

QString ReportCsvExport::cell(const QString& text, const QString& separator) {
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() >= 32)
            clean.append(c);
    }
    const QChar quote(QLatin1Char('"'));
    if (!clean.contains(quote) && (separator.isEmpty() || !clean.contains(separator)))
        return clean;
    clean.replace(quote, QStringLiteral("\"\""));
    return quote + clean + quote;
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
