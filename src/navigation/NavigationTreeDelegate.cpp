/*
 * Draws each navigation-tree row by hand: layout() places the icon and a caption frame inside the
 * item rectangle, paint() draws into those rectangles, and sizeHint() runs the same layout from
 * the origin, so the width a view reserves matches what is painted. The icon comes from the
 * image-index callback given at construction, not from the model's decoration role.
 */
#include "navigation/NavigationTreeDelegate.h"

#include "navigation/NavigationIcons.h"

#include <QPainter>
#include <QTreeView>

namespace {
constexpr int kMargin = 4;     // between the indentation, the icon and the caption
constexpr int kTextMargin = 4; // inside the caption's frame
} // namespace

NavigationTreeDelegate::Layout
NavigationTreeDelegate::layout(const QRect& itemRect, const QFontMetrics& metrics, const QString& text) {
    Layout parts;
    const int iconTop = itemRect.top() + (itemRect.height() - NavigationIcons::kSize) / 2;
    parts.icon = QRect(itemRect.left() + kMargin, iconTop, NavigationIcons::kSize, NavigationIcons::kSize);
    // The frame is the text's advance plus a margin on each side, so text 50 pixels wide gives a
    // caption 58 pixels wide.
    const int captionWidth = metrics.horizontalAdvance(text) + 2 * kTextMargin;
    // QRect::right() is the last pixel inside the icon, so +1 starts just past it, and then comes
    // the gap.
    parts.caption = QRect(parts.icon.right() + 1 + kMargin, itemRect.top(), captionWidth, itemRect.height());
    return parts;
}

NavigationTreeDelegate::NavigationTreeDelegate(QTreeView* tree, ImageIndex imageIndex)
    : QStyledItemDelegate(tree), m_tree(tree), m_imageIndex(std::move(imageIndex)) {}

void NavigationTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const Layout parts = layout(option.rect, option.fontMetrics, text);
    const QPalette& palette = m_tree->palette();

    painter->save();
    NavigationIcons::icon(m_imageIndex(index)).paint(painter, parts.icon);

    QColor textColour = palette.color(QPalette::Text);
    if (option.state & QStyle::State_Selected) {
        // Filled and framed in the highlight colour also without the focus;
        // only the caption's colour tells whether the tree has the focus.
        const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
        painter->fillRect(parts.caption, highlight);
        painter->setPen(highlight);
        // The rectangle is shrunk by one so the outline stays inside the filled area.
        painter->drawRect(parts.caption.adjusted(0, 0, -1, -1));
        if (m_tree->hasFocus())
            textColour = palette.color(QPalette::Active, QPalette::HighlightedText);
    }
    painter->setFont(option.font);
    painter->setPen(textColour);
    painter->drawText(parts.caption.adjusted(kTextMargin, 0, -kTextMargin, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize NavigationTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const Layout parts = layout(QRect(0, 0, 0, kNodeHeight), option.fontMetrics, text);
    // From x 0, the caption's right edge plus one is the whole width: margin, icon, margin and
    // caption.
    return QSize(parts.caption.right() + 1, kNodeHeight);
}
