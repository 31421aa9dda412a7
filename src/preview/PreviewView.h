#pragma once

#include <QAbstractScrollArea>
#include <QRectF>

#include <vector>

class PreparedReport;

// The pages of a prepared report, one below the other, drawn on demand: only
// the pages in sight are read and painted, so a report of any length scrolls
// at the same speed.
class PreviewView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class ZoomMode { Fixed, PageWidth, WholePage };

    explicit PreviewView(const PreparedReport& report, QWidget* parent = nullptr);

    // Call after pages were added or replaced.
    void pagesChanged();

    const PreparedReport& report() const { return m_report; }

    double zoom() const { return m_zoom; }
    ZoomMode zoomMode() const { return m_mode; }
    void setZoom(double zoom);
    void setZoomMode(ZoomMode mode);

    int currentPage() const; // 0-based; 0 when there are no pages
    void goToPage(int page);

    // Marks a box on a page (a found text) and scrolls it into view.
    void setMark(int page, const QRectF& rect);
    void clearMark();
    int markedPage() const { return m_markPage; }

signals:
    // pagesChanged() was called: pages were added or replaced.
    void pagesUpdated();
    void currentPageChanged(int page);
    void zoomChanged(double zoom);
    // A page was drawn on the screen (the first visible sign of it).
    void pagePainted(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    double pixelsPerUnit() const;
    void applyMode();
    void relayout();
    int pageAt(qint64 y) const;

    const PreparedReport& m_report;
    double m_zoom = 1.0;
    ZoomMode m_mode = ZoomMode::Fixed;
    std::vector<qint64> m_tops; // pixel top of every page at the current zoom
    qint64 m_totalHeight = 0;
    int m_maxWidth = 0;
    int m_lastCurrent = -1;
    int m_markPage = -1;
    QRectF m_mark; // units on m_markPage
};
