#pragma once

#include <QTableView>

#include "store/MessageRow.h"

class Dialogs;
class MessageQuery;
class MessageGridModel;

// `MainDbGrid`: the message list over `MainQuery`. Its current row is the
// result set's current row, in both directions.
//
// Tab and Shift+Tab move between cells; Ctrl+Tab and Ctrl+Shift+Tab leave
// the grid for the next and the previous control.
class MessageGrid : public QTableView {
    Q_OBJECT
public:
    MessageGrid(MessageQuery& query, QWidget* parent = nullptr);

    MessageGridModel* gridModel() const { return m_model; }

    // Where the grid asks its questions and shows its errors; without it
    // the grid's keyboard deletion is off.
    void setDialogs(Dialogs* dialogs) { m_dialogs = dialogs; }

signals:
    // `MainDbGridCellClick`: every click on a data cell, also on the current row.
    void cellClicked();
    // `MainDbGridDblClick`.
    void dblClicked();
    // Ctrl+Delete removed this message from the file.
    void recordDeleted(const MessageRow& message);
    // The Delete key, pressed with no modifier while no cell is being edited.
    void deletePressed();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void followQuery();
    // Tells a screen reader that the current cell has the focus, when the
    // grid has it.
    void announceCurrentCell();
    void deleteCurrentRecord();

    MessageQuery& m_query;
    MessageGridModel* m_model;
    Dialogs* m_dialogs = nullptr;
    bool m_syncing = false;
};
