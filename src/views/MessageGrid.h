#pragma once

#include <QTableView>

class MessageQuery;
class MessageGridModel;

// `MainDbGrid`: the message list over `MainQuery`. Its current row is the
// result set's current row, in both directions.
class MessageGrid : public QTableView {
    Q_OBJECT
public:
    MessageGrid(MessageQuery& query, QWidget* parent = nullptr);

    MessageGridModel* gridModel() const { return m_model; }

signals:
    // `MainDbGridCellClick`: every click on a data cell, also on the current row.
    void cellClicked();
    // `MainDbGridDblClick`.
    void dblClicked();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void followQuery();

    MessageQuery& m_query;
    MessageGridModel* m_model;
    bool m_syncing = false;
};
