#pragma once

#include <QCache>
#include <QListView>
#include <QPixmap>

class PreparedReport;

// A column of page thumbnails, drawn by the same routine as the preview.
// Only the thumbnails in sight are drawn, and a few dozen are kept, so a
// report of any length costs the same.
class ThumbnailPanel : public QListView {
    Q_OBJECT
public:
    static constexpr int kThumbnailWidth = 120;

    explicit ThumbnailPanel(const PreparedReport& report, QWidget* parent = nullptr);

    // Call after pages were added: thumbnails already drawn stay.
    void pagesChanged();
    // Call after pages were replaced: every thumbnail is drawn again.
    void pagesReplaced();
    void setCurrentPage(int page);

    // How many thumbnails were drawn since the panel was made.
    int thumbnailsDrawn() const { return m_drawn; }
    QPixmap thumbnail(int page);

signals:
    void pageClicked(int page);

private:
    const PreparedReport& m_report;
    QCache<int, QPixmap> m_cache;
    int m_drawn = 0;
};
