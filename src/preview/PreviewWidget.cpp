/*
 * Hosts a report preview: a toolbar of commands above a splitter that holds the page view and,
 * once enableReportCommands runs, the outline and thumbnail panels. When a builder is set,
 * showEvent schedules startBuilding. That call starts the builder, and runSlice and
 * publishPosition then take turns through zero-delay timers until the builder stops; endBuilding
 * then reports errors and emits buildingFinished. m_building blocks the commands that read or
 * replace pages, and it turns Close into Cancel. Navigation, zoom and search all act on the
 * PreviewView, whose signals feed updatePageControls and showZoom so the toolbar keeps matching
 * the view.
 */
#include "preview/PreviewWidget.h"

#include "preview/FindTextDialog.h"
#include "preview/PageSettingsDialog.h"
#include "preview/PreviewPageAccessible.h"
#include "preview/ReportErrorBox.h"
#include "preview/ReportExportFilter.h"
#include "preview/ThumbnailPanel.h"
#include "report/PreparedPageLayout.h"
#include "report/PreparedReportFile.h"
#include "report/ReportUnits.h"

#include "preview/PreviewView.h"
#include "preview/ReportPrinter.h"
#include "report/PreparedReport.h"
#include "report/ReportBuilder.h"
#include "report/ReportDefinition.h"
#include "report/ReportTextLayout.h"
#include "ui/Dialogs.h"
#include "ui/FocusRing.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this free function. It
// registers the icons that addCommand loads by their ":/preview/icons/" path.
static void initReportIcons() {
    Q_INIT_RESOURCE(preview_icons);
}

namespace {

// Long enough to make real progress, short enough that the window answers
// the user at once.
constexpr auto kSlice = std::chrono::milliseconds(30);
// The gap between the first show and the first build slice; warmUpFonts runs inside it.
constexpr int kStartDelayMs = 50;
// stepZoom moves in multiples of this step, and both zoom paths clamp the result to the range
// below.
constexpr double kZoomStep = 0.25;
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;

// applyZoomText and showZoom compare and write the last two entries as literal strings, so all
// three places must spell them the same way.
const char* const kZoomItems[] = {"25%", "50%", "75%", "100%", "150%", "200%", "Page width", "Whole page"};

// The filter for both the Open and the Save dialog.
const QString kFileType = QStringLiteral("Prepared Report (*.fp3)");

// Page sizes and margins in report units pass through floating conversions, so exact equality
// would treat an unchanged page as reshaped.
bool near(double a, double b) {
    return std::fabs(a - b) < 1e-6;
}

} // namespace

PreviewWidget::PreviewWidget(PreparedReport& report, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), m_report(report), m_dialogs(dialogs) {
    initReportIcons();
    // Before anything asks for the page area's interface.
    PreviewPageAccessible::install();
    // The view must exist before buildToolBar, because the toolbar's closing showZoom call reads
    // the view's zoom mode and its lambdas use m_view.
    m_view = new PreviewView(report, this);
    buildToolBar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    m_splitter = new QSplitter(this);
    // Keeps the side panels from being dragged down to zero width and lost.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_view);
    // A stretch of 1 gives the splitter all extra height, and the toolbar keeps its natural
    // height.
    layout->addWidget(m_splitter, 1);

    connect(m_view, &PreviewView::currentPageChanged, this, &PreviewWidget::updatePageControls);
    connect(m_view, &PreviewView::pagesUpdated, this, &PreviewWidget::updatePageControls);
    connect(m_view, &PreviewView::zoomChanged, this, &PreviewWidget::showZoom);
    // Picks up pages already in the report, for example when no builder is ever set, before any
    // build runs.
    m_view->pagesChanged();
    updatePageControls();
    // This runs last because it walks the finished toolbar and connects to the view.
    setUpKeyboardAndReader();
}

PreviewWidget::~PreviewWidget() = default;

void PreviewWidget::setUpKeyboardAndReader() {
    // Every command has a key, and Tab reaches every button of the toolbar
    // and then the pages.
    m_print->setShortcut(QKeySequence::Print);
    m_open->setShortcut(QKeySequence::Open);
    m_save->setShortcut(QKeySequence::Save);
    m_find->setShortcut(QKeySequence::Find);
    m_priorPage->setShortcut(QKeySequence(Qt::Key_PageUp));
    m_nextPage->setShortcut(QKeySequence(Qt::Key_PageDown));
    m_firstPage->setShortcut(QKeySequence(Qt::Key_Home));
    m_lastPage->setShortcut(QKeySequence(Qt::Key_End));
    // Chains the toolbar widgets in toolbar order. Widgets left at NoFocus, such as the page-total
    // label, are skipped.
    QWidget* previous = nullptr;
    for (QAction* action : m_toolBar->actions()) {
        QWidget* widget = m_toolBar->widgetForAction(action);
        // Tool buttons get TabFocus so they join the chain, while a mouse click still does not
        // move focus to them.
        if (auto* button = qobject_cast<QToolButton*>(widget))
            button->setFocusPolicy(Qt::TabFocus);
        if (!widget || widget->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    // The chain ends at the page view, so Tab moves from the last toolbar control to the pages.
    if (previous)
        QWidget::setTabOrder(previous, m_view);

    // A screen reader hears each button's hint as its name, and the page
    // area as the page in sight with its text.
    // (On Linux a reader names a combo box by its value, "100%", and says
    // its hint "Zoom" after it.)
    m_zoomBox->setAccessibleName(QStringLiteral("Zoom"));
    m_pageNumber->setAccessibleName(QStringLiteral("Page Number"));
    // Announces on each page change and again when a build ends, because the page in sight may
    // only now have its text.
    connect(m_view, &PreviewView::currentPageChanged, this, &PreviewWidget::announcePage);
    connect(this, &PreviewWidget::buildingFinished, this, &PreviewWidget::announcePage);
    FocusRing::attach(this);
}

// Does nothing when no assistive technology is listening. Otherwise a NameChanged event on the
// view makes the reader fetch the page area's name again from the interface installed in the
// constructor.
void PreviewWidget::announcePage() {
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(m_view, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

QAction* PreviewWidget::addCommand(const QString& icon, const QString& hint, bool enabled) {
    // The hint is also the command's text: the button shows only its icon,
    // and a screen reader says the text.
    QAction* action = m_toolBar->addAction(QIcon(QStringLiteral(":/preview/icons/%1.svg").arg(icon)), hint);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    action->setObjectName(icon);
    action->setEnabled(enabled);
    return action;
}

// The order of the add calls fixes the left-to-right layout and, through setUpKeyboardAndReader,
// the Tab order too.
void PreviewWidget::buildToolBar() {
    m_toolBar = new QToolBar(this);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setIconSize(QSize(16, 16));

    m_print = addCommand(QStringLiteral("print"), QStringLiteral("Print"));
    // Open, Save, Export, Find, the panels and Page Settings start disabled; enableReportCommands
    // turns them on.
    m_open = addCommand(QStringLiteral("open"), QStringLiteral("Open"), false);
    m_save = addCommand(QStringLiteral("save"), QStringLiteral("Save"), false);
    m_export = addCommand(QStringLiteral("export"), QStringLiteral("Export"), false);
    m_find = addCommand(QStringLiteral("find"), QStringLiteral("Find"), false);
    m_toolBar->addSeparator();
    m_zoomIn = addCommand(QStringLiteral("zoom-in"), QStringLiteral("Zoom In"));
    m_zoomBox = new QComboBox(m_toolBar);
    // The box is editable so a percentage can be typed, and NoInsert keeps typed values out of the
    // list.
    m_zoomBox->setEditable(true);
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : kZoomItems)
        m_zoomBox->addItem(QString::fromLatin1(item));
    m_zoomBox->setToolTip(QStringLiteral("Zoom"));
    m_zoomBox->setMinimumContentsLength(10);
    m_toolBar->addWidget(m_zoomBox);
    m_zoomOut = addCommand(QStringLiteral("zoom-out"), QStringLiteral("Zoom Out"));
    m_fullScreen = addCommand(QStringLiteral("full-screen"), QStringLiteral("Full Screen"));
    m_fullScreen->setCheckable(true);
    m_toolBar->addSeparator();
    m_outline = addCommand(QStringLiteral("outline"), QStringLiteral("Report outline"), false);
    m_thumbnails = addCommand(QStringLiteral("thumbnails"), QStringLiteral("Thumbnails"), false);
    m_pageSettings = addCommand(QStringLiteral("page-settings"), QStringLiteral("Page Settings"), false);
    m_toolBar->addSeparator();
    m_firstPage = addCommand(QStringLiteral("first-page"), QStringLiteral("First Page"));
    m_priorPage = addCommand(QStringLiteral("prior-page"), QStringLiteral("Prior Page"));
    m_pageNumber = new QLineEdit(m_toolBar);
    m_pageNumber->setToolTip(QStringLiteral("Page Number"));
    // Accepts only whole numbers from 1 upward. The number is not checked against the page count
    // here.
    m_pageNumber->setValidator(new QIntValidator(1, 1 << 30, m_pageNumber));
    m_pageNumber->setMaximumWidth(70);
    m_pageNumber->setAlignment(Qt::AlignRight);
    m_toolBar->addWidget(m_pageNumber);
    m_pageTotal = new QLabel(m_toolBar);
    m_pageTotal->setContentsMargins(4, 0, 4, 0);
    m_toolBar->addWidget(m_pageTotal);
    m_nextPage = addCommand(QStringLiteral("next-page"), QStringLiteral("Next Page"));
    m_lastPage = addCommand(QStringLiteral("last-page"), QStringLiteral("Last Page"));
    m_toolBar->addSeparator();
    m_closeButton = new QToolButton(m_toolBar);
    m_closeButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_closeButton->setText(QStringLiteral("Close"));
    m_toolBar->addWidget(m_closeButton);

    connect(m_print, &QAction::triggered, this, &PreviewWidget::printReport);
    connect(m_zoomIn, &QAction::triggered, this, [this] { stepZoom(+1); });
    connect(m_zoomOut, &QAction::triggered, this, [this] { stepZoom(-1); });
    connect(m_zoomBox, &QComboBox::textActivated, this, &PreviewWidget::applyZoomText);
    // Only the full-screen bit of the top-level window changes, so a maximized state survives
    // leaving full screen.
    connect(m_fullScreen, &QAction::toggled, this, [this](bool on) {
        QWidget* shown = window();
        shown->setWindowState(on ? (shown->windowState() | Qt::WindowFullScreen)
                                 : (shown->windowState() & ~Qt::WindowFullScreen));
    });
    connect(m_firstPage, &QAction::triggered, this, [this] { m_view->goToPage(0); });
    // At the first or last page these buttons are already disabled by updatePageControls.
    connect(m_priorPage, &QAction::triggered, this, [this] { m_view->goToPage(m_view->currentPage() - 1); });
    connect(m_nextPage, &QAction::triggered, this, [this] { m_view->goToPage(m_view->currentPage() + 1); });
    connect(m_lastPage, &QAction::triggered, this, [this] { m_view->goToPage(m_report.pageCount() - 1); });
    connect(m_pageNumber, &QLineEdit::returnPressed, this, [this] {
        // The box counts from 1 and the view from 0, so typing 3 goes to index 2. While the box
        // still has focus, updatePageControls leaves the typed text in place and only refreshes
        // the buttons.
        m_view->goToPage(m_pageNumber->text().toInt() - 1);
        updatePageControls();
    });
    connect(m_closeButton, &QToolButton::clicked, this, &PreviewWidget::closeOrCancel);
    // Without this call the box would show its first item, "25%", instead of the view's real zoom.
    showZoom();
}

// Ownership of the builder is not taken. It must be set before the first show for the build to
// start on its own, and rebuild needs it too.
void PreviewWidget::setBuilder(ReportBuilder* builder) {
    m_builder = builder;
}

void PreviewWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // m_started limits this to one build per widget, so hiding and showing again does not restart
    // it.
    if (m_builder && !m_started) {
        m_started = true;
        // Set before the delay, so Print is off and the button reads Cancel from the moment the
        // window appears.
        setBuilding(true);
        // A precise timer: a coarse one may fire up to 5% late.
        QTimer::singleShot(kStartDelayMs, Qt::PreciseTimer, this, &PreviewWidget::startBuilding);
        // The wait before building is idle time: load the report's fonts and
        // glyphs then, so the first page does not pay for them.
        QTimer::singleShot(0, this, &PreviewWidget::warmUpFonts);
    }
}

// Measures and draws a sample string with each master-data text object's style and width. The
// output lands in a throwaway 8×8 image and is discarded; only the font lookup and glyph caching
// it causes matter.
void PreviewWidget::warmUpFonts() {
    if (!m_builder)
        return;
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    // Every printable ASCII glyph, and the scripts whose fallback fonts take
    // longest to find.
    QString sample;
    // Adds the 95 printable ASCII characters, 0x20 through 0x7E.
    for (char16_t c = 0x20; c < 0x7F; ++c)
        sample += QChar(c);
    sample += QStringLiteral(" \u00E9\u00DF \u4F60\u597D \u0645\u0631\u062D\u0628\u0627 "
                             "\u05E9\u05DC\u05D5\u05DD \u041F\u0440\u0438 \u03B1\u03B2 \U0001F600\U0001F44D");
    for (const ReportTextObject& object : m_builder->definition().masterData.objects) {
        // Runs both the measuring path and the drawing path, so each one has its fonts loaded.
        ReportTextLayout::neededHeight(sample, object.style, object.geometry.width());
        ReportTextLayout::draw(painter, object.geometry, sample, object.style);
    }
}

// Ignored while a build runs or when no builder is set. Setting m_started stops a later showEvent
// from starting a second build, and the build starts at once, with no delay or warm-up.
void PreviewWidget::rebuild() {
    if (!m_builder || m_building)
        return;
    m_started = true;
    setBuilding(true);
    startBuilding();
}

// The first slice runs within this same call.
void PreviewWidget::startBuilding() {
    m_builder->start();
    runSlice();
}

// Each slice lets the builder work for up to kSlice, then refreshes the view and the page
// controls.
void PreviewWidget::runSlice() {
    // Remembers whether the report was empty, so the first page can be spotted below.
    const bool hadPages = m_report.pageCount() > 0;
    m_builder->step(kSlice);
    m_view->pagesChanged();
    updatePageControls();
    // A repaint request waits behind the next slice; the first page is
    // drawn the moment it exists.
    if (!hadPages && m_report.pageCount() > 0)
        m_view->viewport()->repaint();
    // Runs alternate runSlice → publishPosition → runSlice, each in its own event-loop turn. Once
    // the builder stops, cancelled runs included, endBuilding runs instead.
    if (m_builder->isRunning())
        QTimer::singleShot(0, this, &PreviewWidget::publishPosition);
    else
        endBuilding();
}

// The row in hand shows in the main window between two slices, in a turn of
// the loop of its own: showing a long message there takes a moment, and a
// key or a click that came meanwhile is answered before the next slice.
void PreviewWidget::publishPosition() {
    // The builder may have finished between the two turns.
    if (!m_builder->isRunning())
        return;
    // A cancelled run publishes where it stopped as it ends.
    if (!m_builder->wasCancelled())
        m_builder->publishPosition();
    QTimer::singleShot(0, this, &PreviewWidget::runSlice);
}

// Building is cleared first, so Close and Print are back before any error box appears;
// buildingFinished is emitted after ReportErrorBox::show returns.
void PreviewWidget::endBuilding() {
    setBuilding(false);
    if (!m_builder->errors().isEmpty())
        ReportErrorBox::show(m_dialogs, this, m_builder->errors());
    emit buildingFinished();
}

// Only Print is switched here; the other page commands test m_building themselves.
void PreviewWidget::setBuilding(bool building) {
    m_building = building;
    m_closeButton->setText(building ? QStringLiteral("Cancel") : QStringLiteral("Close"));
    m_print->setEnabled(!building);
}

// During a build this only asks the builder to cancel. The run ends at the next runSlice check,
// and closeRequested needs a later click once building is over.
void PreviewWidget::closeOrCancel() {
    if (m_building) {
        if (m_builder)
            m_builder->cancel();
        return;
    }
    emit closeRequested();
}

void PreviewWidget::stepZoom(int direction) {
    // Snaps to the 0.25 grid: from 1.1, 4.4 rounds to 4, plus one is 5, giving 1.25. From 0.3, 1.2
    // rounds to 1, minus one is 0, and the clamp lifts that to 0.25.
    const double steps = std::round(m_view->zoom() / kZoomStep) + direction;
    m_view->setZoom(std::clamp(steps * kZoomStep, kMinZoom, kMaxZoom));
}

void PreviewWidget::applyZoomText(const QString& text) {
    if (text == QLatin1String("Page width")) {
        m_view->setZoomMode(PreviewView::ZoomMode::PageWidth);
        return;
    }
    if (text == QLatin1String("Whole page")) {
        m_view->setZoomMode(PreviewView::ZoomMode::WholePage);
        return;
    }
    // " 80 % " trims to "80 %", the chop leaves "80 ", and the second trim gives 80, so the zoom
    // is 0.8. Zero, negative or non-numeric text is ignored.
    QString number = text.trimmed();
    if (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    const double percent = number.trimmed().toDouble(&ok);
    if (ok && percent > 0)
        m_view->setZoom(std::clamp(percent / 100.0, kMinZoom, kMaxZoom));
    // Rewrites the box to the view's actual state, so "900%" is clamped to 5.0 and shown as
    // "500%", and rejected text returns to the current value.
    showZoom();
}

void PreviewWidget::showZoom() {
    switch (m_view->zoomMode()) {
    case PreviewView::ZoomMode::PageWidth:
        m_zoomBox->setCurrentText(QStringLiteral("Page width"));
        break;
    case PreviewView::ZoomMode::WholePage:
        m_zoomBox->setCurrentText(QStringLiteral("Whole page"));
        break;
    case PreviewView::ZoomMode::Fixed:
        // lround turns a fitted zoom such as 0.333 into "33%".
        m_zoomBox->setCurrentText(QStringLiteral("%1%").arg(std::lround(m_view->zoom() * 100)));
        break;
    }
}

void PreviewWidget::updatePageControls() {
    const int count = m_report.pageCount();
    // With no pages, current is -1: the box is cleared, the label reads "of 0", and all four
    // navigation buttons are disabled.
    const int current = count > 0 ? m_view->currentPage() : -1;
    // Text being typed is not overwritten by the refresh after each build slice. An emptied box is
    // still filled again.
    if (!m_pageNumber->hasFocus() || m_pageNumber->text().isEmpty())
        m_pageNumber->setText(count > 0 ? QString::number(current + 1) : QString());
    m_pageTotal->setText(QStringLiteral("of %1").arg(count));
    m_firstPage->setEnabled(current > 0);
    m_priorPage->setEnabled(current > 0);
    // With 5 pages and current index 4, count - 1 is 4, so Next and Last are disabled.
    m_nextPage->setEnabled(current >= 0 && current < count - 1);
    m_lastPage->setEnabled(current >= 0 && current < count - 1);
}

void PreviewWidget::printReport() {
    // Also refuses when there are no pages, which would give an empty 1..0 range.
    if (m_building || m_report.pageCount() == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setCopyCount(1);
    printer.setCollateCopies(true);
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageOrder(QPrinter::FirstPageFirst);
    // 0, 0 leaves no page range preset, so the dialog opens on All Pages.
    printer.setFromTo(0, 0);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print"));
    // Limits the dialog's page-range fields to 1..pageCount.
    dialog.setMinMax(1, m_report.pageCount());
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintCurrentPage | QAbstractPrintDialog::PrintToFile |
                      QAbstractPrintDialog::PrintShowPageSize);
    if (m_dialogs.exec(dialog) != QDialog::Accepted)
        return;
    try {
        // The current page is passed for the Current Page choice. A false return and a thrown
        // exception both end in the error box, so neither escapes the slot.
        if (!ReportPrinter::print(m_report, printer, m_view->currentPage()))
            ReportErrorBox::show(m_dialogs, this, {QStringLiteral("The printer could not be started")});
    } catch (const std::exception& e) {
        ReportErrorBox::show(m_dialogs, this, {QString::fromUtf8(e.what())});
    }
}

void PreviewWidget::enableReportCommands(ReportCommands commands) {
    // The export lambdas below use the filters through m_commands, so it stays set from here on.
    m_commands.emplace(std::move(commands));
    PreviewView* view = m_view;

    m_outlinePanel = new QTreeWidget(this);
    m_outlinePanel->setHeaderHidden(true);
    m_outlinePanel->setAccessibleName(QStringLiteral("Report outline"));
    m_thumbnailPanel = new ThumbnailPanel(m_report, this);
    m_thumbnailPanel->setAccessibleName(QStringLiteral("Thumbnails"));
    // Both panels go in at index 0, which leaves the order outline, thumbnails, view; index 2 is
    // the view, and its stretch of 1 sends any resize to the pages.
    m_splitter->insertWidget(0, m_thumbnailPanel);
    m_splitter->insertWidget(0, m_outlinePanel);
    m_splitter->setStretchFactor(2, 1);
    m_outlinePanel->hide();
    m_thumbnailPanel->hide();

    m_outline->setCheckable(true);
    m_outline->setChecked(false);
    connect(m_outline, &QAction::toggled, m_outlinePanel, &QWidget::setVisible);
    m_thumbnails->setCheckable(true);
    m_thumbnails->setChecked(false);
    // When the thumbnails are shown, the current page is highlighted at once.
    connect(m_thumbnails, &QAction::toggled, this, [this, view](bool on) {
        m_thumbnailPanel->setVisible(on);
        if (on)
            m_thumbnailPanel->setCurrentPage(view->currentPage());
    });
    connect(m_thumbnailPanel, &ThumbnailPanel::pageClicked, view, &PreviewView::goToPage);
    connect(view, &PreviewView::currentPageChanged, m_thumbnailPanel, &ThumbnailPanel::setCurrentPage);
    connect(view, &PreviewView::pagesUpdated, m_thumbnailPanel, &ThumbnailPanel::pagesChanged);

    connect(m_open, &QAction::triggered, this, &PreviewWidget::openReport);
    connect(m_save, &QAction::triggered, this, &PreviewWidget::saveReport);
    connect(m_find, &QAction::triggered, this, &PreviewWidget::find);
    connect(m_pageSettings, &QAction::triggered, this, &PreviewWidget::pageSettings);

    auto* exportMenu = new QMenu(this);
    m_csvAction = exportMenu->addAction(m_commands->csv.menuText());
    m_textAction = exportMenu->addAction(m_commands->text.menuText());
    connect(m_csvAction, &QAction::triggered, this, [this] { exportReport(m_commands->csv); });
    connect(m_textAction, &QAction::triggered, this, [this] { exportReport(m_commands->text); });
    m_export->setMenu(exportMenu);
    // With InstantPopup, clicking Export opens the CSV and text menu directly; the Export action
    // has no triggered handler of its own.
    if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(m_export)))
        button->setPopupMode(QToolButton::InstantPopup);

    // Find Next has no toolbar button. Adding the action to this widget lets its shortcut work
    // while the preview's window is active.
    m_findNextAction = new QAction(QStringLiteral("Find Next"), this);
    m_findNextAction->setShortcut(QKeySequence::FindNext);
    connect(m_findNextAction, &QAction::triggered, this, &PreviewWidget::findNext);
    addAction(m_findNextAction);

    // Enabled only after every connection above is in place.
    for (QAction* action : {m_open, m_save, m_export, m_find, m_outline, m_thumbnails, m_pageSettings})
        action->setEnabled(true);
}

// The file loads into a separate object and is swapped in only on success, so a failed load leaves
// the shown pages as they were.
void PreviewWidget::openReport() {
    // The builder writes into these very pages while it runs.
    if (m_building)
        return;
    const QString fileName = m_dialogs.openFile(this, QStringLiteral("Open"), kFileType);
    if (fileName.isEmpty())
        return;
    QString error;
    auto opened = PreparedReportFile::load(fileName, &error);
    if (!opened) {
        ReportErrorBox::show(m_dialogs, this, {error});
        return;
    }
    m_report.swap(*opened);
    // Clears the search and mark, refreshes the view and thumbnails, and returns to the first
    // page.
    pagesReplaced();
}

void PreviewWidget::saveReport() {
    if (m_building)
        return;
    const auto answer = m_dialogs.saveFile(this, QStringLiteral("Save"), kFileType, 1, m_lastSavedName);
    if (!answer || answer->fileName.isEmpty())
        return;
    // The extension is added before confirmReplace, so the replace check names the file that will
    // really be written.
    const QString fileName = PreparedReportFile::withExtension(answer->fileName);
    if (!m_dialogs.confirmReplace(this, QStringLiteral("Save"), fileName))
        return;
    QString error;
    if (!PreparedReportFile::save(m_report, fileName, &error)) {
        ReportErrorBox::show(m_dialogs, this, {error});
        return;
    }
    // Recorded only after a successful save; the next Save dialog proposes it.
    m_lastSavedName = fileName;
}

void PreviewWidget::exportReport(ReportExportFilter& filter) {
    if (m_building)
        return;
    // The filter runs its own dialogs; the current page is passed for a "current page" range.
    filter.exportReport(m_report, m_view->currentPage(), m_dialogs, this);
}

void PreviewWidget::find() {
    FindTextDialog dialog(m_findText, m_findCase, this);
    // A cancelled dialog or empty text leaves the earlier search text and case unchanged.
    if (m_dialogs.exec(dialog) != QDialog::Accepted || dialog.text().isEmpty())
        return;
    m_findText = dialog.text();
    m_findCase = dialog.caseSensitive();
    showFound(m_search.findNext(m_report, m_findText, m_findCase ? Qt::CaseSensitive : Qt::CaseInsensitive,
                                dialog.fromBeginning(), m_view->currentPage()));
}

// Continues the last search without a dialog. If nothing has been searched yet, it opens Find
// instead.
void PreviewWidget::findNext() {
    if (m_findText.isEmpty()) {
        find();
        return;
    }
    showFound(m_search.findNext(m_report, m_findText, m_findCase ? Qt::CaseSensitive : Qt::CaseInsensitive,
                                false, m_view->currentPage()));
}

void PreviewWidget::showFound(const std::optional<ReportSearch::Match>& match) {
    PreviewView* view = m_view;
    // On no match, the old mark is cleared before the message, so no stale highlight is left.
    if (!match) {
        view->clearMark();
        m_dialogs.message(this, QStringLiteral("Find Text"),
                          QStringLiteral("The text \"%1\" was not found.").arg(m_findText),
                          Dialogs::Icon::Information);
        return;
    }
    view->goToPage(match->page);
    view->setMark(match->page, match->rect);
}

ReportPage PreviewWidget::currentPageSettings() const {
    ReportPage settings = m_commands->designedPage;
    const int index = m_view->currentPage();
    // When the index is past the last page, for example on an empty report, the designed page is
    // returned.
    if (index >= m_report.pageCount())
        return settings;
    const auto page = m_report.page(index);
    const QSizeF size = settings.sizeUnits();
    const QMarginsF margins = settings.marginsUnits();
    // If the prepared page matches the design within near(), the designed settings are returned
    // unchanged, paper id included.
    if (near(page->size.width(), size.width()) && near(page->size.height(), size.height()) &&
        near(page->margins.left(), margins.left()) && near(page->margins.top(), margins.top()) &&
        near(page->margins.right(), margins.right()) && near(page->margins.bottom(), margins.bottom()))
        return settings;
    const QSizeF mm(ReportUnits::toMm(page->size.width()), ReportUnits::toMm(page->size.height()));
    // Orientation comes from the page shape and paperMm is stored short side first: a 297×210 mm
    // page gives Landscape and 210×297.
    settings.orientation = mm.width() > mm.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
    settings.paperMm = settings.orientation == QPageLayout::Landscape ? mm.transposed() : mm;
    // FuzzyMatch maps a size close to a standard paper onto that paper's id; any other size yields
    // Custom.
    settings.paperSize = QPageSize::id(settings.paperMm, QPageSize::Millimeter, QPageSize::FuzzyMatch);
    settings.marginsMm =
        QMarginsF(ReportUnits::toMm(page->margins.left()), ReportUnits::toMm(page->margins.top()),
                  ReportUnits::toMm(page->margins.right()), ReportUnits::toMm(page->margins.bottom()));
    return settings;
}

void PreviewWidget::pageSettings() {
    if (m_building || !m_commands)
        return;
    PageSettingsDialog dialog(currentPageSettings(), m_commands->settings.prefersInches(), this);
    if (m_dialogs.exec(dialog) != QDialog::Accepted)
        return;
    // The all-pages path clears the search and the mark, because every page's layout changes. The
    // applyToAll callback applies the settings and builds again, and the thumbnails then drop
    // their old images.
    if (dialog.applyToAllPages()) {
        m_search.reset();
        m_view->clearMark();
        if (m_commands->applyToAll)
            m_commands->applyToAll(dialog.page());
        m_thumbnailPanel->pagesReplaced();
        return;
    }
    // The one-page path builds a reshaped copy of the current page and swaps it in. If reshaping
    // throws, the page is left as it was.
    const int index = m_view->currentPage();
    if (index >= m_report.pageCount())
        return;
    try {
        m_report.replacePage(index, PreparedPageLayout::reshaped(*m_report.page(index), dialog.page()));
    } catch (const std::exception& e) {
        ReportErrorBox::show(m_dialogs, this, {QString::fromUtf8(e.what())});
        return;
    }
    m_view->pagesChanged();
    m_thumbnailPanel->pagesReplaced();
    // Returns to the same index so the user stays on the page that was reshaped.
    m_view->goToPage(index);
}

void PreviewWidget::pagesReplaced() {
    m_search.reset();
    PreviewView* view = m_view;
    view->clearMark();
    view->pagesChanged();
    // The thumbnail panel exists only after enableReportCommands.
    if (m_thumbnailPanel)
        m_thumbnailPanel->pagesReplaced();
    view->goToPage(0);
}
