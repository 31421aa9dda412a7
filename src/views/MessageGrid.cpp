#include "views/MessageGrid.h"

#include "store/MessageQuery.h"
#include "ui/Dialogs.h"
#include "views/MessageGridAccessible.h"
#include "views/MessageGridDelegate.h"
#include "views/MessageGridModel.h"

#include "ui/Fonts.h"

#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <exception>

MessageGrid::MessageGrid(MessageQuery& query, QWidget* parent)
    : QTableView(parent), m_query(query), m_model(new MessageGridModel(query, this)) {
    // Before anything asks for the grid's interface.
    MessageGridAccessible::install();
    setModel(m_model);
    setItemDelegate(new MessageGridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed |
                    QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setShowGrid(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

    QFont titleFont = Fonts::tahoma8();
    horizontalHeader()->setFont(titleFont);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setColumnWidth(MessageGridModel::Status, 40);
    setColumnWidth(MessageGridModel::Number, 97);
    setColumnWidth(MessageGridModel::Content, 348);
    setColumnWidth(MessageGridModel::Date, 128);

    // Every row has the same height, so the view never measures a million rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(12);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setHighlightSections(false);

    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit cellClicked();
    });
    connect(&m_query, &MessageQuery::afterScroll, this, &MessageGrid::followQuery);
    connect(&m_query, &MessageQuery::opened, this, &MessageGrid::followQuery);
    // The row that takes the place of a deleted one is where the focus is.
    connect(&m_query, &MessageQuery::rowRemoved, this, &MessageGrid::announceCurrentCell);
    setAccessibleName(QStringLiteral("Messages"));
}

void MessageGrid::followQuery() {
    const int row = m_query.currentRow();
    if (row < 0 || m_syncing)
        return;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    m_syncing = true;
    setCurrentIndex(m_model->index(row, column));
    m_syncing = false;
}

void MessageGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The table view would tell a screen reader that the new current cell
    // has the focus even while the focus is on the tree or the search; the
    // grid says so itself, and only when it has the focus.
    QAbstractItemView::currentChanged(current, previous);
    announceCurrentCell();
    // Repaint both cells: only the current one is drawn in the current colours.
    if (previous.isValid())
        update(previous);
    if (!current.isValid() || m_syncing)
        return;
    m_syncing = true;
    m_query.moveTo(current.row());
    m_syncing = false;
}

void MessageGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        emit dblClicked();
    event->accept();
}

void MessageGrid::keyPressEvent(QKeyEvent* event) {
    // Enter opens the editor, as a double click does. An open date editor
    // takes its own Enter before the grid sees it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && state() != EditingState && currentIndex().isValid()) {
        emit dblClicked();
        return;
    }
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && (event->modifiers() & Qt::ControlModifier)) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        QWidget::focusNextPrevChild(!back);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        deleteCurrentRecord();
        event->accept();
        return;
    }
    // Delete alone asks the window, which deletes as its Delete button does.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && state() != EditingState) {
        emit deletePressed();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void MessageGrid::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // After the window has said that the grid has the focus, so the reader
    // ends on the cell.
    QTimer::singleShot(0, this, &MessageGrid::announceCurrentCell);
}

void MessageGrid::announceCurrentCell() {
    if (!QAccessible::isActive() || !hasFocus() || !currentIndex().isValid())
        return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
    if (!table || !table->tableInterface())
        return;
    if (QAccessibleInterface* cell =
            table->tableInterface()->cellAt(currentIndex().row(), currentIndex().column())) {
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void MessageGrid::deleteCurrentRecord() {
    if (!m_dialogs || !m_query.isOpen() || !m_query.hasCurrentRow())
        return;
    if (m_dialogs->message(window(), QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                           Dialogs::Icon::None, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    const MessageRow message = m_query.current();
    try {
        m_query.deleteCurrent();
    } catch (const std::exception& e) {
        m_dialogs->showError(window(), QString::fromUtf8(e.what()));
        return;
    }
    emit recordDeleted(message);
}
