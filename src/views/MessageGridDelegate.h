#pragma once

#include <QStyledItemDelegate>

// `MainDbGridDrawColumnCell`: the grid's current cell is drawn white on
// blue; other cells keep the row's colour.
class MessageGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor currentCellBackground() { return QColor(48, 107, 197); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
