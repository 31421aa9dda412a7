#pragma once

#include <QString>

#include <optional>
#include <vector>

// What an export filter writes and how: the page range and the options of
// its settings dialog. A filter keeps the last settings the user confirmed
// for as long as the program runs.
struct ReportExportSettings {
    enum class Format { Csv, Text };
    enum class Range { All, CurrentPage, Pages };

    Format format = Format::Csv;
    Range range = Range::All;
    QString pages; // for Range::Pages, e.g. "1,3,5-12"
    QString separator = QStringLiteral(";");
    bool oemCodePage = false;
    bool pageBreaks = true;
    bool emptyLines = false;
    bool openAfterExport = true;

    static ReportExportSettings csvDefaults();
    static ReportExportSettings textDefaults();

    // The 0-based pages to write in page order, pages the report lacks left
    // out; nothing when the "Pages:" text cannot be read.
    std::optional<std::vector<int>> selectedPages(int pageCount, int currentPage) const;
};
