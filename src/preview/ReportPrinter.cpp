/*
 * Prints a prepared report in three steps: it works out which pages to print and in what order,
 * expands that list by copies and collation, then paints each page with ReportRenderer through a
 * QPainter scaled from report units to the printer's logical resolution. Every page's paper size
 * and orientation go to the printer before that page starts: before `begin` for the first page,
 * and before `newPage` for each later one.
 */
#include "preview/ReportPrinter.h"

#include "report/PreparedReport.h"
#include "report/ReportRenderer.h"
#include "report/ReportUnits.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <vector>

namespace {

// The size is converted to millimetres, and a page wider than tall is handed to QPageSize in
// portrait shape and marked Landscape. For example, 297×210 mm becomes a 210×297 size with
// Landscape orientation.
QPageLayout layoutFor(QSizeF sizeUnits) {
    const QSizeF mm(ReportUnits::toMm(sizeUnits.width()), ReportUnits::toMm(sizeUnits.height()));
    const bool landscape = mm.width() > mm.height();
    const QPageSize pageSize(landscape ? mm.transposed() : mm, QPageSize::Millimeter, QString(),
                             QPageSize::FuzzyOrientationMatch);
    return QPageLayout(pageSize, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF());
}

// Returns 0-based page indices, while the printer's range is 1-based: a range of 3–5 in a 4-page
// report gives {2, 3}. A range that holds no page gives an empty list.
std::vector<int> pagesToPrint(const PreparedReport& report, const QPrinter& printer, int currentPage) {
    int from = 1;
    int to = report.pageCount();
    switch (printer.printRange()) {
    case QPrinter::PageRange:
        from = std::max(1, printer.fromPage());
        to = std::min(to, printer.toPage());
        break;
    case QPrinter::CurrentPage:
        // `currentPage` is 0-based, so it is moved into the 1-based range first.
        from = to = currentPage + 1;
        break;
    default:
        break;
    }
    std::vector<int> pages;
    for (int p = from; p <= to; ++p)
        pages.push_back(p - 1);
    if (printer.pageOrder() == QPrinter::LastPageFirst)
        std::reverse(pages.begin(), pages.end());
    return pages;
}

} // namespace

bool ReportPrinter::print(const PreparedReport& report, QPrinter& printer, int currentPage) {
    const std::vector<int> pages = pagesToPrint(report, printer, currentPage);
    if (pages.empty())
        return true;
    // Copies the print system makes itself are not repeated here.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    const bool collate = printer.collateCopies();
    std::vector<int> sequence;
    // With pages {0, 1} and 2 copies, collating gives 0,1,0,1 and not collating gives 0,0,1,1.
    if (collate) {
        for (int c = 0; c < copies; ++c)
            sequence.insert(sequence.end(), pages.begin(), pages.end());
    } else {
        for (int p : pages)
            sequence.insert(sequence.end(), size_t(copies), p);
    }

    // Full-page mode puts the painter's origin at the paper's corner, which is where prepared
    // object rects are measured from.
    printer.setFullPage(true);
    // The first page's layout has to be set before `begin`, because `begin` starts that page.
    printer.setPageLayout(layoutFor(report.pageSize(sequence.front())));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    for (size_t i = 0; i < sequence.size(); ++i) {
        const int index = sequence[i];
        if (i > 0) {
            // Each later page gets its own paper before `newPage`, so reports with mixed sizes
            // print correctly.
            printer.setPageLayout(layoutFor(report.pageSize(index)));
            printer.newPage();
        }
        painter.save();
        // Scale is dots per inch divided by units per inch, which maps one report unit to printer
        // dots.
        const double scaleX = printer.logicalDpiX() / ReportUnits::kPerInch;
        const double scaleY = printer.logicalDpiY() / ReportUnits::kPerInch;
        painter.scale(scaleX, scaleY);
        ReportRenderer::paintPage(report, *report.page(index), painter);
        painter.restore();
    }
    return painter.end();
}
