/*
 * Draws message grid cells as single lines that do not wrap, and gives only the view's current
 * cell a highlight, ignoring the view's own selection and focus look. initStyleOption sets the
 * line layout. paint fills the background itself and then lets the widget's style draw the text
 * over it.
 */
#include "views/MessageGridDelegate.h"

#include <QAbstractItemView>
#include <QPainter>

void MessageGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // One line per message, cut at the cell's edge like a grid cell.
    option->features &= ~QStyleOptionViewItem::WrapText;
    option->textElideMode = Qt::ElideNone;
    option->displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
}

void MessageGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The current cell is found by comparing with the view's currentIndex. A delegate drawn for a
    // widget that is not an item view never highlights anything.
    const bool current = view && view->currentIndex() == index;
    // With these cleared, the current-cell colours are the only highlight, so a selected or
    // focused cell that is not current looks like any other.
    opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (current) {
        opt.backgroundBrush = currentCellBackground();
        opt.palette.setColor(QPalette::Text, Qt::white);
        opt.palette.setColor(QPalette::WindowText, Qt::white);
    }
    painter->fillRect(opt.rect,
                      opt.backgroundBrush.style() == Qt::NoBrush ? opt.palette.base() : opt.backgroundBrush);
    // The background is already filled, so the style is given no brush and does not fill it a
    // second time.
    opt.backgroundBrush = Qt::NoBrush;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}
