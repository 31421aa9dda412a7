#pragma once

#include <QAccessibleWidget>
#include <QHash>

class QTableView;

// What a screen reader finds in the message grid: a table of named column
// headers, row headers and cells, laid out as Qt lays out a table view's
// (the corner first, then row by row, each row led by its header), with one
// difference: a cell says it has the focus only while the grid has it, so
// only the control that has the focus ever says so.
class MessageGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit MessageGridAccessible(QTableView* view);
    ~MessageGridAccessible() override;

    // Makes the message grid answer with this interface.
    static void install();

    QAccessibleInterface* focusChild() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int columnCount() const override;
    int rowCount() const override;
    int selectedCellCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    QTableView* view() const;
    // Row and column -1 are the headers.
    QAccessibleInterface* cell(int row, int column) const;
    void forgetCells();

    mutable QHash<int, QAccessible::Id> m_cells; // by child index
};
