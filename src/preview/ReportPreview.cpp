#include "preview/ReportPreview.h"

#include "preview/PreviewView.h"
#include "preview/ReportPrinter.h"
#include "report/PreparedReport.h"
#include "report/ReportBuilder.h"
#include "report/ReportDefinition.h"
#include "report/ReportTextLayout.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QImage>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

static void initReportIcons() {
    Q_INIT_RESOURCE(preview_icons);
}

namespace {

// Long enough to make real progress, short enough that the window answers
// the user at once.
constexpr auto kSlice = std::chrono::milliseconds(30);
constexpr int kStartDelayMs = 50;
constexpr double kZoomStep = 0.25;
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;

const char* const kZoomItems[] = {"25%", "50%", "75%", "100%", "150%", "200%", "Page width", "Whole page"};

} // namespace

ReportPreview::ReportPreview(PreparedReport& report, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_report(report), m_dialogs(dialogs) {
    initReportIcons();
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    m_view = new PreviewView(report, this);
    buildToolBar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    m_splitter = new QSplitter(this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_view);
    layout->addWidget(m_splitter, 1);

    connect(m_view, &PreviewView::currentPageChanged, this, &ReportPreview::updatePageControls);
    connect(m_view, &PreviewView::pagesUpdated, this, &ReportPreview::updatePageControls);
    connect(m_view, &PreviewView::zoomChanged, this, &ReportPreview::showZoom);
    m_view->pagesChanged();
    updatePageControls();
    resize(900, 700);
}

ReportPreview::~ReportPreview() = default;

QAction* ReportPreview::addCommand(const QString& icon, const QString& hint, bool enabled) {
    QAction* action =
        m_toolBar->addAction(QIcon(QStringLiteral(":/preview/icons/%1.svg").arg(icon)), QString());
    action->setToolTip(hint);
    action->setStatusTip(hint);
    action->setObjectName(icon);
    action->setEnabled(enabled);
    return action;
}

void ReportPreview::buildToolBar() {
    m_toolBar = new QToolBar(this);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setIconSize(QSize(16, 16));

    m_print = addCommand(QStringLiteral("print"), QStringLiteral("Print"));
    m_open = addCommand(QStringLiteral("open"), QStringLiteral("Open"), false);
    m_save = addCommand(QStringLiteral("save"), QStringLiteral("Save"), false);
    m_export = addCommand(QStringLiteral("export"), QStringLiteral("Export"), false);
    m_find = addCommand(QStringLiteral("find"), QStringLiteral("Find"), false);
    m_toolBar->addSeparator();
    m_zoomIn = addCommand(QStringLiteral("zoom-in"), QStringLiteral("Zoom In"));
    m_zoomBox = new QComboBox(m_toolBar);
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

    connect(m_print, &QAction::triggered, this, &ReportPreview::printReport);
    connect(m_zoomIn, &QAction::triggered, this, [this] { stepZoom(+1); });
    connect(m_zoomOut, &QAction::triggered, this, [this] { stepZoom(-1); });
    connect(m_zoomBox, &QComboBox::textActivated, this, &ReportPreview::applyZoomText);
    connect(m_fullScreen, &QAction::toggled, this, [this](bool on) {
        setWindowState(on ? (windowState() | Qt::WindowFullScreen) : (windowState() & ~Qt::WindowFullScreen));
    });
    connect(m_firstPage, &QAction::triggered, this, [this] { m_view->goToPage(0); });
    connect(m_priorPage, &QAction::triggered, this, [this] { m_view->goToPage(m_view->currentPage() - 1); });
    connect(m_nextPage, &QAction::triggered, this, [this] { m_view->goToPage(m_view->currentPage() + 1); });
    connect(m_lastPage, &QAction::triggered, this, [this] { m_view->goToPage(m_report.pageCount() - 1); });
    connect(m_pageNumber, &QLineEdit::returnPressed, this, [this] {
        m_view->goToPage(m_pageNumber->text().toInt() - 1);
        updatePageControls();
    });
    connect(m_closeButton, &QToolButton::clicked, this, &ReportPreview::closeOrCancel);
    showZoom();
}

void ReportPreview::setBuilder(ReportBuilder* builder) {
    m_builder = builder;
}

void ReportPreview::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_builder && !m_started) {
        m_started = true;
        setBuilding(true);
        QTimer::singleShot(kStartDelayMs, this, &ReportPreview::startBuilding);
        // The wait before building is idle time: load the report's fonts and
        // glyphs then, so the first page does not pay for them.
        QTimer::singleShot(0, this, &ReportPreview::warmUpFonts);
    }
}

void ReportPreview::warmUpFonts() {
    if (!m_builder)
        return;
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    // Every printable ASCII glyph, and the scripts whose fallback fonts take
    // longest to find.
    QString sample;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        sample += QChar(c);
    sample += QStringLiteral(" \u00E9\u00DF \u4F60\u597D \u0645\u0631\u062D\u0628\u0627 "
                             "\u05E9\u05DC\u05D5\u05DD \u041F\u0440\u0438 \u03B1\u03B2 \U0001F600\U0001F44D");
    for (const ReportTextObject& object : m_builder->definition().masterData.objects) {
        ReportTextLayout::neededHeight(sample, object.style, object.geometry.width());
        ReportTextLayout::draw(painter, object.geometry, sample, object.style);
    }
}

void ReportPreview::rebuild() {
    if (!m_builder || m_building)
        return;
    m_started = true;
    setBuilding(true);
    startBuilding();
}

void ReportPreview::startBuilding() {
    m_builder->start();
    runSlice();
}

void ReportPreview::runSlice() {
    const bool hadPages = m_report.pageCount() > 0;
    m_builder->step(kSlice);
    m_view->pagesChanged();
    updatePageControls();
    // A repaint request waits behind the next slice; the first page is
    // drawn the moment it exists.
    if (!hadPages && m_report.pageCount() > 0)
        m_view->viewport()->repaint();
    if (m_builder->isRunning())
        QTimer::singleShot(0, this, &ReportPreview::runSlice);
    else
        endBuilding();
}

void ReportPreview::endBuilding() {
    setBuilding(false);
    if (!m_builder->errors().isEmpty())
        showErrors(m_builder->errors());
    emit buildingFinished();
}

void ReportPreview::setBuilding(bool building) {
    m_building = building;
    m_closeButton->setText(building ? QStringLiteral("Cancel") : QStringLiteral("Close"));
    m_print->setEnabled(!building);
}

void ReportPreview::closeOrCancel() {
    if (m_building) {
        if (m_builder)
            m_builder->cancel();
        return;
    }
    accept();
}

void ReportPreview::reject() {
    if (m_building)
        return;
    QDialog::reject();
}

void ReportPreview::closeEvent(QCloseEvent* event) {
    if (m_building) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ReportPreview::stepZoom(int direction) {
    const double steps = std::round(m_view->zoom() / kZoomStep) + direction;
    m_view->setZoom(std::clamp(steps * kZoomStep, kMinZoom, kMaxZoom));
}

void ReportPreview::applyZoomText(const QString& text) {
    if (text == QLatin1String("Page width")) {
        m_view->setZoomMode(PreviewView::ZoomMode::PageWidth);
        return;
    }
    if (text == QLatin1String("Whole page")) {
        m_view->setZoomMode(PreviewView::ZoomMode::WholePage);
        return;
    }
    QString number = text.trimmed();
    if (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    const double percent = number.trimmed().toDouble(&ok);
    if (ok && percent > 0)
        m_view->setZoom(std::clamp(percent / 100.0, kMinZoom, kMaxZoom));
    showZoom();
}

void ReportPreview::showZoom() {
    switch (m_view->zoomMode()) {
    case PreviewView::ZoomMode::PageWidth:
        m_zoomBox->setCurrentText(QStringLiteral("Page width"));
        break;
    case PreviewView::ZoomMode::WholePage:
        m_zoomBox->setCurrentText(QStringLiteral("Whole page"));
        break;
    case PreviewView::ZoomMode::Fixed:
        m_zoomBox->setCurrentText(QStringLiteral("%1%").arg(std::lround(m_view->zoom() * 100)));
        break;
    }
}

void ReportPreview::updatePageControls() {
    const int count = m_report.pageCount();
    const int current = count > 0 ? m_view->currentPage() : -1;
    if (!m_pageNumber->hasFocus() || m_pageNumber->text().isEmpty())
        m_pageNumber->setText(count > 0 ? QString::number(current + 1) : QString());
    m_pageTotal->setText(QStringLiteral("of %1").arg(count));
    m_firstPage->setEnabled(current > 0);
    m_priorPage->setEnabled(current > 0);
    m_nextPage->setEnabled(current >= 0 && current < count - 1);
    m_lastPage->setEnabled(current >= 0 && current < count - 1);
}

void ReportPreview::printReport() {
    if (m_building || m_report.pageCount() == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setCopyCount(1);
    printer.setCollateCopies(true);
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageOrder(QPrinter::FirstPageFirst);
    printer.setFromTo(0, 0);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print"));
    dialog.setMinMax(1, m_report.pageCount());
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintCurrentPage | QAbstractPrintDialog::PrintToFile |
                      QAbstractPrintDialog::PrintShowPageSize);
    if (m_dialogs.exec(dialog) != QDialog::Accepted)
        return;
    try {
        if (!ReportPrinter::print(m_report, printer, m_view->currentPage()))
            showErrors({QStringLiteral("The printer could not be started")});
    } catch (const std::exception& e) {
        showErrors({QString::fromUtf8(e.what())});
    }
}

void ReportPreview::showErrors(const QStringList& errors) {
    m_dialogs.message(this, QStringLiteral("Error"),
                      QStringLiteral("The following error(s) have occured:\n") +
                          errors.join(QLatin1Char('\n')),
                      Dialogs::Icon::Critical);
}
