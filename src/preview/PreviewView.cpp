/*
 * Lays out a prepared report's pages in one vertical strip inside a scroll area and paints only
 * the pages that meet the damaged area. relayout() stores every page's pixel top at the current
 * zoom in m_tops and sets the scroll ranges. pageAt() binary-searches those tops, and
 * currentPage() uses it to find the page a third of the way down the window. The zoom is either
 * fixed or fitted to the viewport by applyMode(), which runs again on each resize. relayout,
 * goToPage and scrolling emit currentPageChanged only when the page differs from m_lastCurrent.
 */
#include "preview/PreviewView.h"

#include "report/PreparedReport.h"
#include "report/ReportRenderer.h"
#include "report/ReportUnits.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kGap = 10; // pixels around and between pages
}

PreviewView::PreviewView(const PreparedReport& report, QWidget* parent)
    : QAbstractScrollArea(parent), m_report(report) {
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

// Zoom times logical screen dots per inch, divided by report units per inch, gives screen pixels
// per report unit.
double PreviewView::pixelsPerUnit() const {
    return m_zoom * logicalDpiX() / ReportUnits::kPerInch;
}

void PreviewView::pagesChanged() {
    relayout();
    emit pagesUpdated();
}

// A page out of range is ignored, and any earlier mark stays. If the box is not wholly visible,
// its top is scrolled to a third of the way down the window, which is the line currentPage()
// reads. The marked page then becomes the current page.
void PreviewView::setMark(int page, const QRectF& rect) {
    if (page < 0 || page >= int(m_tops.size()))
        return;
    m_markPage = page;
    m_mark = rect;
    const double scale = pixelsPerUnit();
    const qint64 top = m_tops[size_t(page)] + qint64(std::floor(rect.top() * scale));
    const qint64 bottom = m_tops[size_t(page)] + qint64(std::ceil(rect.bottom() * scale));
    const qint64 shownTop = verticalScrollBar()->value();
    if (top < shownTop || bottom > shownTop + viewport()->height())
        verticalScrollBar()->setValue(int(top - viewport()->height() / 3));
    const int pageWidth = int(std::lround(m_report.pageSize(page).width() * scale));
    // The page's left edge is centred as in paintEvent, but never less than kGap from the strip's
    // edge. The horizontal scroll puts the box's left edge kGap inside the window.
    const int pageLeft = std::max(kGap, (viewport()->width() - pageWidth) / 2);
    const int left = pageLeft + int(std::floor(rect.left() * scale));
    const int right = pageLeft + int(std::ceil(rect.right() * scale));
    const int shownLeft = horizontalScrollBar()->value();
    if (left < shownLeft || right > shownLeft + viewport()->width())
        horizontalScrollBar()->setValue(left - kGap);
    viewport()->update();
}

void PreviewView::clearMark() {
    m_markPage = -1;
    viewport()->update();
}

// Any explicit zoom switches to Fixed mode and is clamped to 0.1 to 10. An unchanged value returns
// without a relayout or a signal.
void PreviewView::setZoom(double zoom) {
    m_mode = ZoomMode::Fixed;
    const double clamped = std::clamp(zoom, 0.1, 10.0);
    if (clamped == m_zoom)
        return;
    // The current page is read before the tops change, so the view can return to it after the
    // relayout.
    const int page = currentPage();
    m_zoom = clamped;
    relayout();
    goToPage(page);
    emit zoomChanged(m_zoom);
}

// This always relayouts and emits zoomChanged, even when the mode is unchanged.
void PreviewView::setZoomMode(ZoomMode mode) {
    const int page = currentPage();
    m_mode = mode;
    applyMode();
    relayout();
    goToPage(page);
    emit zoomChanged(m_zoom);
}

void PreviewView::applyMode() {
    if (m_mode == ZoomMode::Fixed || m_report.pageCount() == 0)
        return;
    const QSizeF page = m_report.pageSize(currentPage());
    const double unitPixels = logicalDpiX() / ReportUnits::kPerInch;
    const double byWidth = (viewport()->width() - 2 * kGap) / (page.width() * unitPixels);
    const double byHeight = (viewport()->height() - 2 * kGap) / (page.height() * unitPixels);
    const double fit = m_mode == ZoomMode::PageWidth ? byWidth : std::min(byWidth, byHeight);
    m_zoom = std::max(0.05, fit);
}

// Tops accumulate in qint64, starting at kGap, with one kGap after each page. The scroll ranges
// stop at zero when the content fits.
void PreviewView::relayout() {
    const int count = m_report.pageCount();
    const double scale = pixelsPerUnit();
    m_tops.resize(size_t(count));
    qint64 y = kGap;
    m_maxWidth = 0;
    for (int i = 0; i < count; ++i) {
        m_tops[size_t(i)] = y;
        const QSizeF size = m_report.pageSize(i);
        y += qint64(std::lround(size.height() * scale)) + kGap;
        m_maxWidth = std::max(m_maxWidth, int(std::lround(size.width() * scale)));
    }
    m_totalHeight = y;
    verticalScrollBar()->setRange(0, int(std::max<qint64>(0, m_totalHeight - viewport()->height())));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setRange(0, std::max(0, m_maxWidth + 2 * kGap - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(40);
    viewport()->update();
    // A new zoom or new pages can change which page lies a third of the way down, so the check
    // runs here too.
    const int current = currentPage();
    if (current != m_lastCurrent) {
        m_lastCurrent = current;
        emit currentPageChanged(current);
    }
}

// upper_bound finds the first top below y, and the page before it holds y. With tops {10, 1143,
// 2276}, y = 1200 gives page 1. A y in the first gap gives 0, and no pages gives -1.
int PreviewView::pageAt(qint64 y) const {
    if (m_tops.empty())
        return -1;
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return std::max(0, int(it - m_tops.begin()) - 1);
}

int PreviewView::currentPage() const {
    // The page that holds the line a third down the window.
    const int page = pageAt(verticalScrollBar()->value() + viewport()->height() / 3);
    return std::max(0, page);
}

// The page number is clamped to the existing pages. The page top lands kGap below the window's top
// edge. m_lastCurrent stops the signal from firing twice when scrollContentsBy has already
// reported the change.
void PreviewView::goToPage(int page) {
    if (m_tops.empty())
        return;
    page = std::clamp(page, 0, int(m_tops.size()) - 1);
    verticalScrollBar()->setValue(int(m_tops[size_t(page)] - kGap));
    const int current = currentPage();
    if (current != m_lastCurrent) {
        m_lastCurrent = current;
        emit currentPageChanged(current);
    }
}

void PreviewView::scrollContentsBy(int, int) {
    viewport()->update();
    const int current = currentPage();
    if (current != m_lastCurrent) {
        m_lastCurrent = current;
        emit currentPageChanged(current);
    }
}

// applyMode runs before relayout so that a fitted zoom follows the new viewport size.
void PreviewView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    applyMode();
    relayout();
}

void PreviewView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    if (m_tops.empty())
        return;
    const double scale = pixelsPerUnit();
    const qint64 scrollY = verticalScrollBar()->value();
    const int scrollX = horizontalScrollBar()->value();
    const QRect area = event->rect();
    const int viewWidth = viewport()->width();
    // Painting starts with the page under the top of the damaged area and stops once a page's top
    // lies below that area.
    for (int i = std::max(0, pageAt(scrollY + area.top())); i < int(m_tops.size()); ++i) {
        const qint64 top = m_tops[size_t(i)] - scrollY;
        if (top > area.bottom())
            break;
        const QSizeF size = m_report.pageSize(i);
        const int width = int(std::lround(size.width() * scale));
        const int height = int(std::lround(size.height() * scale));
        const int left = std::max(kGap, (viewWidth - width) / 2) - scrollX;
        const QRect pageRect(left, int(top), width, height);
        if (!pageRect.intersects(area))
            continue;
        // A shadow offset by 2 px is drawn first, and the white page over it.
        painter.fillRect(pageRect.translated(2, 2), palette().shadow());
        painter.fillRect(pageRect, Qt::white);
        // A page is read only when it is painted. A page that cannot be read stays white and emits
        // no pagePainted.
        std::shared_ptr<const PreparedPage> page;
        try {
            page = m_report.page(i);
        } catch (const std::exception&) {
            continue; // an unreadable page shows blank
        }
        painter.save();
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setClipRect(pageRect.intersected(area));
        painter.translate(pageRect.topLeft());
        // After the translate and scale, the renderer and the mark draw in report units from the
        // page's top-left corner.
        painter.scale(scale, scale);
        ReportRenderer::paintPage(m_report, *page, painter);
        if (i == m_markPage) {
            // A pen width of 2 / scale gives a 2 px outline at any zoom.
            painter.setPen(QPen(QColor(255, 128, 0), 2 / scale));
            painter.setBrush(QColor(255, 200, 0, 70));
            painter.drawRect(m_mark);
        }
        painter.restore();
        // This fires on every repaint that reaches the page, not only the first one.
        emit pagePainted(i);
    }
}
