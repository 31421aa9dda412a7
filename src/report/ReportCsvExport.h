#pragma once

#include "report/ReportPageCells.h"

#include <QString>

#include <vector>

// CSV lines of a prepared page: one line per row, one cell per column.
class ReportCsvExport {
public:
    // A cell's text without control characters, enclosed in double quotes
    // (inner quotes doubled) only when it holds the separator or a quote.
    static QString cell(const QString& text, const QString& separator);
    static QString line(const ReportPageCells::Row& row, const QString& separator);
    static QStringList lines(const std::vector<ReportPageCells::Row>& rows, const QString& separator);
};
