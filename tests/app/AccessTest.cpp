/*
 * Gtest checks on the main window, after a backup is imported, of what assistive technology reads
 * from its controls: names and roles, which control and which grid cell claim the focus, what a
 * search announces, that Ctrl+Tab leaves the grid, and that a focused control's edges visibly
 * change. Accessible interfaces come from QAccessible, so the tests see what a screen reader sees
 * rather than the widgets' own state. The focus-frame test compares two grabs of the window pixel
 * by pixel using the sRGB relative-luminance contrast ratio.
 */
#include "support/NavigationFixture.h"

#include "ui/FocusRing.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Each sRGB channel is linearised, then weighted by the eye's sensitivity; white gives 1.0 and
// black 0.0.
double luminance(QColor colour) {
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The ratio runs from 1 for equal colours up to 21 for black on white: (1 + 0.05) / (0 + 0.05) =
// 21; the 0.05 keeps it finite when one side is black.
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class AccessTest : public NavigationFixture {
public:
    // Keys only reach an exposed, active window, so importBackup() runs last, once the window can
    // take the focus.
    void SetUp() override {
        NavigationFixture::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        importBackup();
    }

    static QAccessibleInterface* accessible(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }
    // Cells are reached through the grid's accessible table interface, the path a screen reader
    // takes, not through the model.
    QAccessibleInterface* cell(int row, int column) const {
        return accessible(m_window->MainDbGrid())->tableInterface()->cellAt(row, column);
    }
    // The grid's cells that claim the focus.
    int focusedCells() const {
        // Every cell of the model is asked, so two cells wrongly claiming the focus give 2 instead
        // of passing as 1.
        int count = 0;
        const QAbstractItemModel* model = m_window->MainDbGrid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                count += cell(row, column)->state().focused ? 1 : 0;
        return count;
    }
    // The tree's nodes that claim the focus.
    int focusedTreeItems() const {
        int count = 0;
        // Only the tree's direct accessible children are asked.
        QAccessibleInterface* items = accessible(tree());
        for (int i = 0; i < items->childCount(); ++i)
            count += items->child(i)->state().focused ? 1 : 0;
        return count;
    }
};

TEST_F(AccessTest, ControlsAreNamedAsASightedUserReadsThem) {
    struct Case {
        QWidget* control;
        const char* name;
        QAccessible::Role role;
    };
    // Each name is the text a sighted user reads on or beside the control, so the keyword edit
    // keeps its label's colon.
    const Case cases[] = {
        {tree(), "Folders and Contacts", QAccessible::Tree},
        {m_window->MainDbGrid(), "Messages", QAccessible::Table},
        {m_window->smsMemo(), "Current message", QAccessible::EditableText},
        {m_window->KeywordEdit(), "Keywords:", QAccessible::EditableText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* control = accessible(c.control);
        EXPECT_EQ(control->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_EQ(control->role(), c.role);
    }
    // The current message can be read but not edited, and a screen reader must be told so.
    EXPECT_TRUE(accessible(m_window->smsMemo())->state().readOnly);
}

TEST_F(AccessTest, CtrlTabLeavesTheGridWhereTabMovesBetweenCells) {
    QTableView* grid = m_window->MainDbGrid();
    grid->setFocus();
    // Column 3 serves as the last of row 0, so one Tab wraps to row 1, column 0, and Shift+Tab
    // comes back to the same cell.
    grid->setCurrentIndex(grid->model()->index(0, 3));
    // The grid's own Tab stays: from the last cell of a row to the next row.
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(1, 0));
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 3));

    // With Control held, Tab leaves the grid for the next control in the chain, here the Print
    // button, and Ctrl+Shift+Tab for the previous one, the message view.
    QTest::keyClick(grid, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), m_window->PrintBtn());
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), m_window->smsMemo());
    // The current cell did not move on the way out.
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 3));
}

// A screen reader asks each object whether it has the focus: only the
// control that has it says so, and in the grid its current cell.
TEST_F(AccessTest, OnlyTheControlWithTheFocusSaysSo) {
    // Moving in the tree and searching change the grid's current row while
    // the focus stays where it is.
    tree()->setFocus();
    // Two steps down reach the Inbox, whose three messages fill the grid and give it a current
    // index while the tree keeps the focus.
    QTest::keyClick(tree(), Qt::Key_Down);
    QTest::keyClick(tree(), Qt::Key_Down);
    ASSERT_EQ(m_window->MainQuery().rowCount(), 3); // the Inbox
    ASSERT_TRUE(m_window->MainDbGrid()->currentIndex().isValid());
    EXPECT_EQ(focusedCells(), 0);
    m_window->KeywordEdit()->setFocus();
    QTest::keyClicks(m_window->KeywordEdit(), QStringLiteral("one"));
    QTest::keyClick(m_window->KeywordEdit(), Qt::Key_Return);
    // The search runs from the keyword edit, which keeps the focus, so neither a grid cell nor a
    // tree node may claim it.
    EXPECT_EQ(focusedCells(), 0);
    EXPECT_EQ(focusedTreeItems(), 0);

    // In the grid, its current cell has the focus, and after a delete the
    // cell that takes its place; the tree's focused node no longer says so.
    m_window->MainDbGrid()->setFocus();
    // Only when the grid itself has the focus does exactly one cell claim it, and that cell is the
    // table's focus child.
    EXPECT_EQ(focusedCells(), 1);
    EXPECT_TRUE(cell(0, 0)->state().focused);
    EXPECT_EQ(accessible(m_window->MainDbGrid())->focusChild(), cell(0, 0));
    EXPECT_EQ(focusedTreeItems(), 0);
    // The search left two rows, so after one delete a single row remains to take the deleted row's
    // place.
    ASSERT_EQ(m_window->MainQuery().rowCount(), 2);
    // Right moves to column 1, so the check after the delete shows that the focus stays on the
    // same column of the row that moves up.
    QTest::keyClick(m_window->MainDbGrid(), Qt::Key_Right);
    // The confirmation is answered ahead of time, so Ctrl+Delete goes through without a dialog
    // waiting for a user.
    m_window->dialogs().setNextAnswer(QMessageBox::Ok);
    QTest::keyClick(m_window->MainDbGrid(), Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(m_window->MainQuery().rowCount(), 1);
    EXPECT_EQ(focusedCells(), 1);
    EXPECT_TRUE(cell(0, 1)->state().focused);
    EXPECT_EQ(cell(0, 1)->text(QAccessible::Name), QStringLiteral("+111"));
}

TEST_F(AccessTest, ASearchTellsHowManyMessagesItFound) {
    struct Case {
        const char* keyword;
        const char* told;
    };
    const Case cases[] = {
        {"one", "3 messages found"},
        {"odd", "1 message found"},
        {"nothing like it", "No messages found"},
    };
    m_window->KeywordEdit()->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        m_window->KeywordEdit()->setText(QString::fromLatin1(c.keyword));
        QTest::keyClick(m_window->KeywordEdit(), Qt::Key_Return);
        // The count is read from the edit's accessible description, where a screen reader finds it
        // without the focus moving; the cases cover plural, singular and none.
        EXPECT_EQ(accessible(m_window->KeywordEdit())->text(QAccessible::Description),
                  QString::fromLatin1(c.told));
    }
}

// Where the focus is can be seen: the edge of the focused control changes
// by 3:1 or more against its look without the focus.
TEST_F(AccessTest, TheFocusedControlIsFramedVisibly) {
    QWidget* controls[] = {tree(),
                           m_window->KeywordEdit(),
                           m_window->QueryBtn(),
                           m_window->smsMemo(),
                           m_window->MainDbGrid(),
                           m_window->DelBtn()};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        // Another button takes the focus first, so the two grabs differ only by this control
        // having the focus; the Delete button uses Print as its elsewhere.
        QWidget* elsewhere = control == m_window->DelBtn() ? m_window->PrintBtn() : m_window->DelBtn();
        elsewhere->setFocus();
        const QImage unfocused = m_window->grab().toImage();
        control->setFocus();
        const QImage focused = m_window->grab().toImage();
        // Grabs are in device pixels, so widget points are scaled before being read: at a ratio of
        // 2, the point (10, 5) is read at (20, 10).
        const qreal scale = focused.devicePixelRatio();
        // The ring runs along every edge, inside the control.
        const QRect box(control->mapTo(m_window.get(), QPoint(0, 0)), control->size());
        // box.right() and box.bottom() are the last pixels inside the control (left + width - 1),
        // so each middle lies on the control's own edge.
        const QPoint middles[] = {{box.left(), box.center().y()},
                                  {box.right(), box.center().y()},
                                  {box.center().x(), box.top()},
                                  {box.center().x(), box.bottom()}};
        for (const QPoint& edge : middles) {
            // Starting from 1, the lowest ratio there is, the best over all steps is kept, because
            // the ring may sit at any depth within its dark and light widths.
            double best = 1;
            for (int step = 0; step < FocusRing::kDarkWidth + FocusRing::kLightWidth; ++step) {
                // Each step moves inward from its own edge, rightwards from the left edge and
                // upwards from the bottom, while the coordinate along the edge stays the same.
                const QPoint inward = edge + QPoint(edge.x() == box.left()    ? step
                                                    : edge.x() == box.right() ? -step
                                                                              : 0,
                                                    edge.y() == box.top()      ? step
                                                    : edge.y() == box.bottom() ? -step
                                                                               : 0);
                const QPoint pixel = (QPointF(inward) * scale).toPoint();
                best = std::max(best, contrast(focused.pixelColor(pixel), unfocused.pixelColor(pixel)));
            }
            // Each of the four edges needs at least one pixel within the ring's width that changes
            // by 3:1 or more; the edge's coordinates name the one that fails.
            EXPECT_GE(best, 3.0) << edge.x() << "," << edge.y();
        }
    }
}

} // namespace
