#pragma once

#include <QStyledItemDelegate>

#include <functional>

class QTreeView;

// Paints one node of the navigation tree: its icon (the focused picture on
// the focused node) and its caption, filled and framed in the highlight
// colour while selected.
class NavigationTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Where the parts of a node sit inside its item rectangle.
    struct Layout {
        QRect icon;
        QRect caption; // the selection frame; the text is inset by a margin
    };
    static Layout layout(const QRect& itemRect, const QFontMetrics& metrics, const QString& text);

    // Every node is this tall.
    static constexpr int kNodeHeight = 32;

    // The picture of a node: `MainTreeGetImageIndex`.
    using ImageIndex = std::function<int(const QModelIndex&)>;

    NavigationTreeDelegate(QTreeView* tree, ImageIndex imageIndex);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QTreeView* m_tree;
    ImageIndex m_imageIndex;
};
