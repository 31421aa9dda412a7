/*
 * Shows a scrolling column of page thumbnails. The model only knows how many pages there are and
 * gives each row its 1-based number. The delegate asks the panel for each visible row's picture;
 * the panel renders that page with ReportRenderer into a pixmap and keeps it in a QCache keyed by
 * page index. The builder's progress reaches the view through pagesChanged, which appends rows,
 * and pagesReplaced, which drops every picture and resets the model. Clicking a row emits
 * pageClicked with its 0-based index.
 */
#include "preview/ThumbnailPanel.h"

#include "report/PreparedReport.h"
#include "report/ReportRenderer.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace {

// Each insert costs 1, so this is the largest number of pixmaps the cache holds.
constexpr int kCachedThumbnails = 64;
constexpr int kCaptionHeight = 18;
constexpr int kPadding = 6;

// Keeps its own row count so it can announce inserted rows when the report grows.
class PageListModel : public QAbstractListModel {
public:
    explicit PageListModel(const PreparedReport& report, QObject* parent)
        : QAbstractListModel(parent), m_report(report), m_count(report.pageCount()) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return QString::number(index.row() + 1);
        return {};
    }
    // The builder adds pages between calls; the list follows in one step.
    // Returns false when pages went away, which only a new report does.
    bool refresh() {
        const int count = m_report.pageCount();
        // Fewer pages than rows means a new report, so the whole model is reset.
        if (count < m_count) {
            reset();
            return false;
        }
        if (count > m_count) {
            // With 10 rows and 13 pages, rows 10 to 12 are inserted.
            beginInsertRows(QModelIndex(), m_count, count - 1);
            m_count = count;
            endInsertRows();
        }
        return true;
    }
    void reset() {
        beginResetModel();
        m_count = m_report.pageCount();
        endResetModel();
    }

private:
    const PreparedReport& m_report;
    int m_count;
};

class ThumbnailDelegate : public QStyledItemDelegate {
public:
    ThumbnailDelegate(ThumbnailPanel& panel, const PreparedReport& report)
        : QStyledItemDelegate(&panel), m_panel(panel), m_report(report) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Every row gets the first page's shape because the view uses uniform sizes. With no
        // pages, A4 proportions are used. For a 210×297 page the picture is 170 high (120·297/210
        // ≈ 169.7, rounded), so the cell is 132×200.
        const QSizeF page = m_report.pageCount() > 0 ? m_report.pageSize(0) : QSizeF(210, 297);
        const int height = int(std::lround(ThumbnailPanel::kThumbnailWidth * page.height() / page.width()));
        return QSize(ThumbnailPanel::kThumbnailWidth + 2 * kPadding, height + kCaptionHeight + 2 * kPadding);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The picture and caption are drawn inside the padding; the selection highlight fills the
        // whole row.
        const QRect cell = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        const QPixmap picture = m_panel.thumbnail(index.row());
        // The picture is centred horizontally and sits at the top of the cell, so narrower
        // landscape pictures leave space at the sides.
        const QRect pictureRect(cell.left() + (cell.width() - picture.width()) / 2, cell.top(),
                                picture.width(), picture.height());
        painter->drawPixmap(pictureRect, picture);
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawRect(pictureRect.adjusted(0, 0, -1, -1));
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
        // The caption strip lies under the picture area, because the cell height is the picture
        // height plus the caption height.
        painter->drawText(QRect(cell.left(), cell.bottom() - kCaptionHeight, cell.width(), kCaptionHeight),
                          Qt::AlignCenter, index.data().toString());
    }

private:
    ThumbnailPanel& m_panel;
    const PreparedReport& m_report;
};

} // namespace

ThumbnailPanel::ThumbnailPanel(const PreparedReport& report, QWidget* parent)
    : QListView(parent), m_report(report), m_cache(kCachedThumbnails) {
    // Uniform sizes spare the view from asking every one of a hundred
    // thousand pages for its size.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The model and delegate are parented to the panel, so they are deleted with it.
    setModel(new PageListModel(report, this));
    setItemDelegate(new ThumbnailDelegate(*this, report));
    setMinimumWidth(kThumbnailWidth + 2 * kPadding + 24);
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { emit pageClicked(index.row()); });
}

void ThumbnailPanel::pagesChanged() {
    // A false result means the pages went away, so cached pictures may show pages that no longer
    // exist.
    if (!static_cast<PageListModel*>(model())->refresh())
        m_cache.clear();
}

void ThumbnailPanel::pagesReplaced() {
    // The cache is emptied before the reset, so the repaint that follows draws every visible page
    // again.
    m_cache.clear();
    static_cast<PageListModel*>(model())->reset();
}

void ThumbnailPanel::setCurrentPage(int page) {
    const QModelIndex index = model()->index(page, 0);
    // A page outside the rows is ignored, which covers negative indexes and pages the model has
    // not added yet.
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    scrollTo(index);
}

// Only existing rows ask for a picture, so page 0 exists here. With a 210×297 first page the cell
// is about 169.7 high; a 297×210 page then gets scale min(120/297, 169.7/210) ≈ 0.404, giving a
// 120×85 picture.
QPixmap ThumbnailPanel::thumbnail(int page) {
    if (QPixmap* cached = m_cache.object(page))
        return *cached;
    // Every cell has the shape of the first page; a page of another shape
    // is fitted into it.
    const QSizeF first = m_report.pageSize(0);
    const double cellHeight = kThumbnailWidth * first.height() / first.width();
    const QSizeF size = m_report.pageSize(page);
    const double scale = std::min(kThumbnailWidth / size.width(), cellHeight / size.height());
    QPixmap picture(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale)));
    // The white fill is what a page that fails to render leaves behind.
    picture.fill(Qt::white);
    try {
        const auto prepared = m_report.page(page);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        ReportRenderer::paintPage(m_report, *prepared, painter);
    } catch (const std::exception&) {
        // An unreadable page shows blank, as in the preview.
    }
    // This counts renders, including failed ones, and never counts cache hits.
    ++m_drawn;
    // The cache owns the heap copy it is given; the caller gets its own copy.
    m_cache.insert(page, new QPixmap(picture));
    return picture;
}
