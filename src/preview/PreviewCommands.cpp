/*
 * Attaches the prepared-report commands to a ReportPreview. It adds outline and thumbnail panels
 * to the preview's splitter, connects the preview's toolbar actions, builds the Export drop-down
 * and a Find Next shortcut, and then enables those actions. Open, Save, Export and Page Settings
 * return at once while the preview is building. Commands that swap or reshape pages then reset the
 * search, clear the found-text mark and notify the view and the thumbnails, either through
 * pagesReplaced() or directly. Find keeps its last text and case between calls, so Find Next can
 * continue from them.
 */
#include "preview/PreviewCommands.h"

#include "preview/FindTextDialog.h"
#include "preview/PageSettingsDialog.h"
#include "preview/PreviewView.h"
#include "preview/ReportErrorBox.h"
#include "preview/ReportExportFilter.h"
#include "preview/ReportPreview.h"
#include "preview/ThumbnailPanel.h"
#include "report/PreparedPageLayout.h"
#include "report/PreparedReport.h"
#include "report/PreparedReportFile.h"
#include "report/ReportPage.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>

namespace {

// This is the file-type filter given to both the Open and the Save dialog.
const QString kFileType = QStringLiteral("Prepared Report (*.fp3)");

// The tolerance lets page sizes and margins in report units count as equal when they differ only
// by floating-point error.
bool near(double a, double b) {
    return std::fabs(a - b) < 1e-6;
}

} // namespace

// The preview is the QObject parent, so this object is deleted with it. The report, the dialogs,
// the filters and the designed page are held by reference and must outlive it.
PreviewCommands::PreviewCommands(ReportPreview& preview, PreparedReport& report, Dialogs& dialogs,
                                 ReportExportFilter& csv, ReportExportFilter& text,
                                 const ReportPage& designedPage, ApplyToAllPages applyToAll,
                                 ReportSettingsLocation settings)
    : QObject(&preview), m_preview(preview), m_report(report), m_dialogs(dialogs), m_csv(csv), m_text(text),
      m_designedPage(designedPage), m_applyToAll(std::move(applyToAll)), m_settings(std::move(settings)) {
    PreviewView* view = preview.view();

    m_outline = new QTreeWidget(&preview);
    m_outline->setHeaderHidden(true);
    m_thumbnails = new ThumbnailPanel(report, &preview);
    // Each insert goes to the front. Inserting the thumbnails first and then the outline gives the
    // order outline, thumbnails, and then the widget that was first before, now at index 2. The
    // stretch factor on index 2 gives that widget the spare width.
    preview.splitter()->insertWidget(0, m_thumbnails);
    preview.splitter()->insertWidget(0, m_outline);
    preview.splitter()->setStretchFactor(2, 1);
    m_outline->hide();
    m_thumbnails->hide();

    QAction* outline = preview.outlineAction();
    outline->setCheckable(true);
    outline->setChecked(false);
    connect(outline, &QAction::toggled, m_outline, &QWidget::setVisible);
    QAction* thumbnails = preview.thumbnailsAction();
    thumbnails->setCheckable(true);
    thumbnails->setChecked(false);
    // Each time the panel is shown it is set to the view's current page.
    connect(thumbnails, &QAction::toggled, this, [this, view](bool on) {
        m_thumbnails->setVisible(on);
        if (on)
            m_thumbnails->setCurrentPage(view->currentPage());
    });
    connect(m_thumbnails, &ThumbnailPanel::pageClicked, view, &PreviewView::goToPage);
    connect(view, &PreviewView::currentPageChanged, m_thumbnails, &ThumbnailPanel::setCurrentPage);
    connect(view, &PreviewView::pagesUpdated, m_thumbnails, &ThumbnailPanel::pagesChanged);

    connect(preview.openAction(), &QAction::triggered, this, &PreviewCommands::openReport);
    connect(preview.saveAction(), &QAction::triggered, this, &PreviewCommands::saveReport);
    connect(preview.findAction(), &QAction::triggered, this, &PreviewCommands::find);
    connect(preview.pageSettingsAction(), &QAction::triggered, this, &PreviewCommands::pageSettings);

    auto* exportMenu = new QMenu(&preview);
    m_csvAction = exportMenu->addAction(csv.menuText());
    m_textAction = exportMenu->addAction(text.menuText());
    connect(m_csvAction, &QAction::triggered, this, [this] { exportReport(m_csv); });
    connect(m_textAction, &QAction::triggered, this, [this] { exportReport(m_text); });
    preview.exportAction()->setMenu(exportMenu);
    // The export action only carries its menu. InstantPopup makes a click on its toolbar button
    // open the menu at once. The cast gives null if the action has no QToolButton on the toolbar,
    // and then the popup mode is left as it is.
    if (auto* button = qobject_cast<QToolButton*>(preview.toolBar()->widgetForAction(preview.exportAction())))
        button->setPopupMode(QToolButton::InstantPopup);

    // Find Next is added to the preview widget itself, so its shortcut works there without any
    // menu or toolbar entry.
    m_findNextAction = new QAction(QStringLiteral("Find Next"), &preview);
    m_findNextAction->setShortcut(QKeySequence::FindNext);
    connect(m_findNextAction, &QAction::triggered, this, &PreviewCommands::findNext);
    preview.addAction(m_findNextAction);

    // The actions are enabled only after every connection above is in place.
    for (QAction* action : {preview.openAction(), preview.saveAction(), preview.exportAction(),
                            preview.findAction(), outline, thumbnails, preview.pageSettingsAction()})
        action->setEnabled(true);
}

void PreviewCommands::openReport() {
    // The builder writes into these very pages while it runs.
    if (m_preview.isBuilding())
        return;
    const QString fileName = m_dialogs.openFile(&m_preview, QStringLiteral("Open"), kFileType);
    if (fileName.isEmpty())
        return;
    QString error;
    // On failure, load returns an empty result and fills `error`. The message is shown and the
    // current pages stay as they are.
    auto opened = PreparedReportFile::load(fileName, &error);
    if (!opened) {
        ReportErrorBox::show(m_dialogs, &m_preview, {error});
        return;
    }
    // The loaded pages are swapped into the report object that the view and the thumbnails already
    // hold. pagesReplaced() then makes them relayout and jumps to the first page.
    m_report.swap(*opened);
    pagesReplaced();
}

void PreviewCommands::saveReport() {
    if (m_preview.isBuilding())
        return;
    // m_lastSavedName is offered as the default name. A null answer or an empty name means the
    // user cancelled.
    const auto answer = m_dialogs.saveFile(&m_preview, QStringLiteral("Save"), kFileType, 1, m_lastSavedName);
    if (!answer || answer->fileName.isEmpty())
        return;
    // The name is passed through withExtension before saving. Only after a successful save is that
    // final name remembered as m_lastSavedName.
    const QString fileName = PreparedReportFile::withExtension(answer->fileName);
    QString error;
    if (!PreparedReportFile::save(m_report, fileName, &error)) {
        ReportErrorBox::show(m_dialogs, &m_preview, {error});
        return;
    }
    m_lastSavedName = fileName;
}

void PreviewCommands::exportReport(ReportExportFilter& filter) {
    if (m_preview.isBuilding())
        return;
    // The filter receives the page now in view along with the whole report.
    filter.exportReport(m_report, m_preview.view()->currentPage(), m_dialogs, &m_preview);
}

// The dialog opens with the last text and case. If the user cancels or the text is empty, the
// previous search stays as it was.
void PreviewCommands::find() {
    FindTextDialog dialog(m_findText, m_findCase, &m_preview);
    if (m_dialogs.exec(dialog) != QDialog::Accepted || dialog.text().isEmpty())
        return;
    m_findText = dialog.text();
    m_findCase = dialog.caseSensitive();
    // The search starts from the current page, or from the beginning if the dialog asks for that.
    showFound(m_search.findNext(m_report, m_findText, m_findCase ? Qt::CaseSensitive : Qt::CaseInsensitive,
                                dialog.fromBeginning(), m_preview.view()->currentPage()));
}

// With no earlier search text, Find Next opens Find instead. Otherwise it repeats the last search
// without restarting from the beginning.
void PreviewCommands::findNext() {
    if (m_findText.isEmpty()) {
        find();
        return;
    }
    showFound(m_search.findNext(m_report, m_findText, m_findCase ? Qt::CaseSensitive : Qt::CaseInsensitive,
                                false, m_preview.view()->currentPage()));
}

// A miss clears any earlier mark before naming the text. A hit first jumps to the page, and
// setMark then scrolls further if the box is still out of sight.
void PreviewCommands::showFound(const std::optional<ReportSearch::Match>& match) {
    PreviewView* view = m_preview.view();
    if (!match) {
        view->clearMark();
        m_dialogs.message(&m_preview, QStringLiteral("Find Text"),
                          QStringLiteral("The text \"%1\" was not found.").arg(m_findText),
                          Dialogs::Icon::Information);
        return;
    }
    view->goToPage(match->page);
    view->setMark(match->page, match->rect);
}

// Worked: a prepared page of 297 x 210 mm that differs from the designed page gives Landscape,
// paperMm 210 x 297 (width never above height) and the fuzzy id A4. A square page counts as
// Portrait. If all six values are within 1e-6 of the designed page, or there is no page at the
// current index, the designed page is returned unchanged, with its own paper id and orientation.
ReportPage PreviewCommands::currentPageSettings() const {
    ReportPage settings = m_designedPage;
    const int index = m_preview.view()->currentPage();
    if (index >= m_report.pageCount())
        return settings;
    const auto page = m_report.page(index);
    const QSizeF size = settings.sizeUnits();
    const QMarginsF margins = settings.marginsUnits();
    if (near(page->size.width(), size.width()) && near(page->size.height(), size.height()) &&
        near(page->margins.left(), margins.left()) && near(page->margins.top(), margins.top()) &&
        near(page->margins.right(), margins.right()) && near(page->margins.bottom(), margins.bottom()))
        return settings;
    const QSizeF mm(ReportUnits::toMm(page->size.width()), ReportUnits::toMm(page->size.height()));
    settings.orientation = mm.width() > mm.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
    settings.paperMm = settings.orientation == QPageLayout::Landscape ? mm.transposed() : mm;
    settings.paperSize = QPageSize::id(settings.paperMm, QPageSize::Millimeter, QPageSize::FuzzyMatch);
    settings.marginsMm =
        QMarginsF(ReportUnits::toMm(page->margins.left()), ReportUnits::toMm(page->margins.top()),
                  ReportUnits::toMm(page->margins.right()), ReportUnits::toMm(page->margins.bottom()));
    return settings;
}

// The dialog shows inches or centimetres according to the stored preference.
void PreviewCommands::pageSettings() {
    if (m_preview.isBuilding())
        return;
    PageSettingsDialog dialog(currentPageSettings(), m_settings.prefersInches(), &m_preview);
    if (m_dialogs.exec(dialog) != QDialog::Accepted)
        return;
    // For all pages, the search and the mark are dropped before the callback rebuilds the report.
    // If no callback was given, nothing is applied, but the thumbnails are still told to refresh.
    if (dialog.applyToAllPages()) {
        m_search.reset();
        m_preview.view()->clearMark();
        if (m_applyToAll)
            m_applyToAll(dialog.page());
        m_thumbnails->pagesReplaced();
        return;
    }
    // When there are no pages, currentPage() is 0 and pageCount() is 0, so this returns without
    // changing anything.
    const int index = m_preview.view()->currentPage();
    if (index >= m_report.pageCount())
        return;
    // Only the current page is replaced, by a copy reshaped to the new settings. If reshaping
    // throws, the message is shown and the view is not notified.
    try {
        m_report.replacePage(index, PreparedPageLayout::reshaped(*m_report.page(index), dialog.page()));
    } catch (const std::exception& e) {
        ReportErrorBox::show(m_dialogs, &m_preview, {QString::fromUtf8(e.what())});
        return;
    }
    // The new page size moves the tops of every later page. So the view relayouts first, and then
    // scrolls back to the edited page.
    m_preview.view()->pagesChanged();
    m_thumbnails->pagesReplaced();
    m_preview.view()->goToPage(index);
}

// Old matches and the mark refer to the replaced pages, so they are dropped before the relayout,
// and the view returns to the first page.
void PreviewCommands::pagesReplaced() {
    m_search.reset();
    PreviewView* view = m_preview.view();
    view->clearMark();
    view->pagesChanged();
    m_thumbnails->pagesReplaced();
    view->goToPage(0);
}
