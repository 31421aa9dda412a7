/*
 * Presents the grid to screen readers as a table. Its children are laid out row by row, with an
 * extra first row for the column headers and an extra first column for the row headers, so the
 * place (row, column) has index (row + 1) * (columns + 1) + column + 1, and header rows and
 * columns use -1. Cell interfaces are made on demand, registered with QAccessible and cached by
 * that index in m_cells. A model change or the destructor deletes them all. A cell keeps only the
 * view and its position and reads everything else from the model each time.
 */
#include "views/MessageGridAccessible.h"

#include "ui/AccessibleFactory.h"
#include "views/MessageGrid.h"

#include <QHeaderView>
#include <QPointer>
#include <QTableView>

namespace {

// One cell, a column header, a row header or the corner.
class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // A cell stands for a place in the grid, whatever message is there.
    GridCellAccessible(QTableView* view, int row, int column) : m_view(view), m_row(row), m_column(column) {}

    // Headers pass with -1; a cell whose row was removed turns invalid once the row count drops to
    // it or below.
    bool isValid() const override {
        return m_view && m_view->model() && m_row < m_view->model()->rowCount() &&
               m_column < m_view->model()->columnCount();
    }
    // A cell has no object of its own.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return table() ? table()->window() : nullptr; }
    QAccessibleInterface* parent() const override { return table(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

    // A -1 in one coordinate marks a header; (-1, -1) is the corner.
    QAccessible::Role role() const override {
        if (m_row < 0 && m_column >= 0)
            return QAccessible::ColumnHeader;
        if (m_column < 0 && m_row >= 0)
            return QAccessible::RowHeader;
        if (m_row < 0)
            return QAccessible::Pane; // the corner
        return QAccessible::Cell;
    }

    QString text(QAccessible::Text t) const override {
        // Name and value give the same text.
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        QAbstractItemModel* model = m_view->model();
        if (m_row >= 0 && m_column >= 0)
            return index().data(Qt::DisplayRole).toString();
        if (m_row < 0 && m_column >= 0)
            return model->headerData(m_column, Qt::Horizontal).toString();
        if (m_column < 0 && m_row >= 0)
            return model->headerData(m_row, Qt::Vertical).toString();
        return {};
    }

    QRect rect() const override {
        if (!isValid())
            return {};
        // Data cells are placed on the viewport and headers on their header widget; the corner
        // keeps an empty rectangle.
        QRect area;
        QWidget* on = m_view->viewport();
        if (m_row >= 0 && m_column >= 0) {
            area = m_view->visualRect(index());
        } else if (m_row < 0 && m_column >= 0) {
            QHeaderView* header = m_view->horizontalHeader();
            area = QRect(header->sectionViewportPosition(m_column), 0, header->sectionSize(m_column),
                         header->height());
            on = header;
        } else if (m_column < 0 && m_row >= 0) {
            QHeaderView* header = m_view->verticalHeader();
            area =
                QRect(0, header->sectionViewportPosition(m_row), header->width(), header->sectionSize(m_row));
            on = header;
        }
        return area.isValid() ? QRect(on->mapToGlobal(area.topLeft()), area.size()) : QRect();
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid())
            return state;
        // A cell scrolled out of the view is invisible. The corner's empty rectangle intersects
        // nothing, so the corner is always invisible.
        const QRect shown(m_view->mapToGlobal(QPoint(0, 0)), m_view->size());
        if (!shown.intersects(rect()))
            state.invisible = true;
        // Headers report no more than visibility.
        if (m_row < 0 || m_column < 0)
            return state;
        const Qt::ItemFlags flags = index().flags();
        if (flags & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
        }
        state.selected = m_view->selectionModel()->isSelected(index());
        // Only the current cell, and only while the grid has the focus, as
        // MessageGrid::announceCurrentCell requires.
        state.focused = m_view->hasFocus() && m_view->currentIndex() == index();
        // Every data cell is either editable or read-only, never both.
        if (flags & Qt::ItemIsEditable)
            state.editable = true;
        else
            state.readOnly = true;
        return state;
    }

    // Only the table cell interface; any other type gives null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this)
                                                       : nullptr;
    }

    // QAccessibleTableCellInterface
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    bool isSelected() const override { return isValid() && m_view->selectionModel()->isSelected(index()); }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return header(-1, m_column); }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return header(m_row, -1); }
    QAccessibleInterface* table() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }

private:
    QModelIndex index() const { return m_view->model()->index(m_row, m_column); }
    QList<QAccessibleInterface*> header(int row, int column) const {
        QAccessibleInterface* grid = table();
        if (!grid || m_row < 0 || m_column < 0)
            return {};
        // With 4 columns, the column header of (2, 1) is child (0 * 5) + 1 + 1 = 2, and its row
        // header is (3 * 5) - 1 + 1 = 15.
        return {grid->child((row + 1) * (m_view->model()->columnCount() + 1) + column + 1)};
    }

    QPointer<QTableView> m_view;
    int m_row;
    int m_column;
};

} // namespace

MessageGridAccessible::MessageGridAccessible(QTableView* view)
    : QAccessibleWidget(view, QAccessible::Table) {}

MessageGridAccessible::~MessageGridAccessible() {
    // Registered cells are deleted with the table, so none outlives it in the registry.
    forgetCells();
}

void MessageGridAccessible::install() {
    // Registers this interface for every MessageGrid.
    installAccessible<MessageGrid, MessageGridAccessible>();
}

QTableView* MessageGridAccessible::view() const {
    return static_cast<QTableView*>(widget());
}

int MessageGridAccessible::columnCount() const {
    return view()->model() ? view()->model()->columnCount() : 0;
}

int MessageGridAccessible::rowCount() const {
    return view()->model() ? view()->model()->rowCount() : 0;
}

int MessageGridAccessible::childCount() const {
    // Includes the header row and header column: 10 rows of 4 columns give 11 * 5 = 55 children.
    return (rowCount() + 1) * (columnCount() + 1);
}

QAccessibleInterface* MessageGridAccessible::cell(int row, int column) const {
    // -1 is allowed in either coordinate for headers and the corner.
    if (row < -1 || column < -1 || row >= rowCount() || column >= columnCount())
        return nullptr;
    const int index = (row + 1) * (columnCount() + 1) + column + 1;
    // A missing index gives a default Id, which counts as absent, so a new cell is made.
    if (const QAccessible::Id id = m_cells.value(index))
        return QAccessible::accessibleInterface(id);
    auto* made = new GridCellAccessible(view(), row, column);
    // Registering hands the cell to QAccessible's registry; forgetCells() deletes it through its
    // Id.
    m_cells.insert(index, QAccessible::registerAccessibleInterface(made));
    return made;
}

QAccessibleInterface* MessageGridAccessible::child(int index) const {
    const int columns = columnCount() + 1;
    if (index < 0 || index >= childCount())
        return nullptr;
    // The inverse of the index formula: with 5 slots per row, index 7 is (0, 1) and index 0 is the
    // corner (-1, -1).
    return cell(index / columns - 1, index % columns - 1);
}

QAccessibleInterface* MessageGridAccessible::cellAt(int row, int column) const {
    // Headers are not cells here.
    return row >= 0 && column >= 0 ? cell(row, column) : nullptr;
}

int MessageGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    auto* other = const_cast<QAccessibleInterface*>(child);
    const QAccessibleTableCellInterface* at = other ? other->tableCellInterface() : nullptr;
    // Only cells of this grid's table have an index here.
    if (!at || other->parent() != this)
        return -1;
    return (at->rowIndex() + 1) * (columnCount() + 1) + at->columnIndex() + 1;
}

QAccessibleInterface* MessageGridAccessible::childAt(int x, int y) const {
    // Takes screen coordinates; only data cells can be hit, never headers.
    const QPoint inView = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = view()->indexAt(inView);
    return index.isValid() ? cell(index.row(), index.column()) : nullptr;
}

QAccessibleInterface* MessageGridAccessible::focusChild() const {
    const QModelIndex current = view()->currentIndex();
    // Nothing has the focus while the grid does not.
    return view()->hasFocus() && current.isValid() ? cell(current.row(), current.column()) : nullptr;
}

int MessageGridAccessible::selectedCellCount() const {
    return int(view()->selectionModel()->selectedIndexes().size());
}

QList<QAccessibleInterface*> MessageGridAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    // A cell is made for each selected index that has none yet.
    for (const QModelIndex& index : view()->selectionModel()->selectedIndexes())
        cells << cell(index.row(), index.column());
    return cells;
}

QString MessageGridAccessible::columnDescription(int column) const {
    return view()->model()->headerData(column, Qt::Horizontal).toString();
}

QString MessageGridAccessible::rowDescription(int row) const {
    return view()->model()->headerData(row, Qt::Vertical).toString();
}

void* MessageGridAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void MessageGridAccessible::modelChange(QAccessibleTableModelChangeEvent*) {
    // Rows come and go by the thousand; the cells are made again on demand.
    forgetCells();
}

void MessageGridAccessible::forgetCells() {
    // Iterated as const so the hash is not detached while it is cleared.
    for (const QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
    m_cells.clear();
}
