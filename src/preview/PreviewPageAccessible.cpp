/*
 * Gives the preview's page area an accessibility interface that reads as a multi-line, read-only
 * document. content() turns the page in view into text, row by row through ReportPageCells. text()
 * gives that document the name "Page N of M". Everything else comes from ReadOnlyTextAccessible.
 */
#include "preview/PreviewPageAccessible.h"

#include "preview/PreviewView.h"
#include "report/PreparedPage.h"
#include "report/PreparedReport.h"
#include "report/ReportPageCells.h"
#include "ui/AccessibleFactory.h"

#include <exception>

PreviewPageAccessible::PreviewPageAccessible(PreviewView* view)
    : ReadOnlyTextAccessible(view, QAccessible::Document) {}

void PreviewPageAccessible::install() {
    // This registers the interface for PreviewView widgets through the shared accessible factory.
    installAccessible<PreviewView, PreviewPageAccessible>();
}

// Empty cells are skipped, and rows with no text add no line. For example, cells "Total", "" and
// "42" give the line "Total 42".
QString PreviewPageAccessible::pageText(const PreparedPage& page) {
    QStringList lines;
    for (const ReportPageCells::Row& row : ReportPageCells::rows(page)) {
        QStringList pieces;
        for (const ReportPageCells::Cell& cell : row) {
            if (!cell.text.isEmpty())
                pieces << cell.text;
        }
        if (!pieces.isEmpty())
            lines << pieces.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

QString PreviewPageAccessible::pageName(int current, int count) {
    if (count == 0)
        return QStringLiteral("No pages");
    // `current` is 0-based: current 1 of count 5 reads "Page 2 of 5".
    return QStringLiteral("Page %1 of %2").arg(current + 1).arg(count);
}

PreviewView* PreviewPageAccessible::view() const {
    return static_cast<PreviewView*>(widget());
}

QString PreviewPageAccessible::content() const {
    const PreparedReport& report = view()->report();
    const int index = view()->currentPage();
    // With no pages, currentPage() is 0, which is not below a page count of 0, so the text is
    // empty.
    if (index >= report.pageCount())
        return {};
    try {
        return pageText(*report.page(index));
    } catch (const std::exception&) {
        return {}; // an unreadable page is blank on the screen too
    }
}

QString PreviewPageAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name)
        return pageName(view()->currentPage(), view()->report().pageCount());
    return ReadOnlyTextAccessible::text(t);
}

QAccessible::State PreviewPageAccessible::state() const {
    QAccessible::State state = ReadOnlyTextAccessible::state();
    state.multiLine = true;
    return state;
}
