/*
 * Chooses the pages an export writes and makes the two filters' starting settings. All and
 * CurrentPage are answered from the range alone; Pages reads the comma-separated text into marks
 * over the report's pages and collects them in order.
 */
#include "report/ReportExportSettings.h"

#include <QRegularExpression>

#include <algorithm>

ReportExportSettings ReportExportSettings::csvDefaults() {
    return ReportExportSettings{};
}

// The text filter starts from the CSV defaults, changing only the format and whether the file
// opens after export.
ReportExportSettings ReportExportSettings::textDefaults() {
    ReportExportSettings s;
    s.format = Format::Text;
    s.openAfterExport = false;
    return s;
}

std::optional<std::vector<int>> ReportExportSettings::selectedPages(int pageCount, int currentPage) const {
    std::vector<int> result;
    switch (range) {
    case Range::All:
        for (int i = 0; i < pageCount; ++i)
            result.push_back(i);
        return result;
    case Range::CurrentPage:
        // A current page outside the report gives an empty list, not nothing.
        if (currentPage >= 0 && currentPage < pageCount)
            result.push_back(currentPage);
        return result;
    case Range::Pages:
        break;
    }
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d{1,9})\\s*(?:-\\s*(\\d{1,9})\\s*)?$"));
    // Marks rather than a list, so "1-90000" costs one pass and overlapping
    // parts do not repeat pages.
    std::vector<bool> chosen(size_t(pageCount), false);
    const QStringList parts = pages.split(QLatin1Char(','));
    for (const QString& text : parts) {
        const QRegularExpressionMatch m = part.match(text);
        // An empty "Pages:" text splits into one empty part, so it fails here too.
        if (!m.hasMatch())
            return std::nullopt;
        const int from = m.captured(1).toInt();
        const int to = m.captured(2).isEmpty() ? from : m.captured(2).toInt();
        if (from < 1 || to < from)
            return std::nullopt;
        // Pages past the report are clamped away: with 10 pages "5-12" marks indices 4 to 9, and
        // "15" marks none.
        for (int page = from; page <= std::min(to, pageCount); ++page)
            chosen[size_t(page - 1)] = true;
    }
    for (int i = 0; i < pageCount; ++i) {
        if (chosen[size_t(i)])
            result.push_back(i);
    }
    return result;
}
