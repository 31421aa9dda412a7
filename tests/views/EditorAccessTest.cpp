/*
 * Checks the message editor as a keyboard or screen-reader user meets it: each field's accessible
 * name and read-only state, where the focus lands when the editor opens, that no label is clipped,
 * and which keys close it with OK or with Cancel. Each key case builds a new ShownEditor, so focus
 * and typed text from one case never carry into the next.
 */
#include "views/TAddSmsFrm.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The editor shown on its own, the focus in the text box at its end.
struct ShownEditor {
    // Fills the fields, waits for the window to be exposed, then activates it and puts the cursor
    // at the end of the text box, so typed keys are added after "body".
    ShownEditor() {
        editor.showMessage(QStringLiteral("+111"), QStringLiteral("d1"), QStringLiteral("body"));
        editor.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.activateWindow();
        editor.smsMemo()->setFocus();
        editor.smsMemo()->moveCursor(QTextCursor::End);
    }
    TAddSmsFrm editor;
};

// The editor is never shown in this test; each name is expected to be its label's text, colon
// included, for example "Number:".
TEST(EditorAccess, EachFieldIsNamedByItsLabelAndTheShownOnesAreReadOnly) {
    TAddSmsFrm editor;
    struct Case {
        QWidget* field;
        const char* name;
        bool readOnly;
    };
    const Case cases[] = {
        {editor.AddressTxt(), "Number:", true},
        {editor.DateTxt(), "Date:", true},
        {editor.smsMemo(), "Content:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(QAccessible::Name), QString::fromLatin1(c.name));
        // readOnly and editable are checked as opposites, so a field reported as both or as
        // neither fails.
        EXPECT_EQ(bool(field->state().readOnly), c.readOnly);
        EXPECT_EQ(bool(field->state().editable), !c.readOnly);
    }
}

// Opened, the editor has the text ready to type in, and each label shows
// whole in the font it is drawn with.
TEST(EditorAccess, TheTextHasTheKeysWhenItOpensAndNoLabelIsCut) {
    TAddSmsFrm editor;
    editor.showMessage(QStringLiteral("+111"), QStringLiteral("d1"), QStringLiteral("body"));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.activateWindow();
    // Unlike ShownEditor, nothing sets the focus here, so the editor must put it in the text box
    // by itself when it opens.
    EXPECT_EQ(editor.focusWidget(), editor.smsMemo());
    for (const QLabel* label : {editor.FrameLab1(), editor.FrameLab2(), editor.FrameLab3()}) {
        SCOPED_TRACE(label->text().toStdString());
        // Each label is measured with its own font metrics against its contents rect, which is the
        // room it actually draws in.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
}

TEST(EditorAccess, KeysReachOkWithoutTheMouse) {
    struct Case {
        const char* name;
        std::function<void(TAddSmsFrm&)> keys;
        int result;
        const char* body;
    };
    // In the text box plain Tab and Enter type characters, so only Ctrl keys leave it; each case's
    // body shows what was typed before the dialog closed.
    const Case cases[] = {
        {"Ctrl+Enter in the text box is OK",
         [](TAddSmsFrm& e) {
             QTest::keyClicks(e.smsMemo(), QStringLiteral("!"));
             QTest::keyClick(e.smsMemo(), Qt::Key_Return, Qt::ControlModifier);
         },
         QDialog::Accepted, "body!"},
        {"Tab types a tab, Ctrl+Tab goes on to OK, Enter presses it",
         [](TAddSmsFrm& e) {
             QTest::keyClick(e.smsMemo(), Qt::Key_Tab);
             QTest::keyClick(e.smsMemo(), Qt::Key_Tab, Qt::ControlModifier);
             ASSERT_EQ(QApplication::focusWidget(), e.OK());
             QTest::keyClick(e.OK(), Qt::Key_Return);
         },
         QDialog::Accepted, "body\t"},
        {"Enter on a focused Cancel presses Cancel",
         [](TAddSmsFrm& e) {
             QTest::keyClick(e.smsMemo(), Qt::Key_Tab, Qt::ControlModifier);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), e.Cancel());
             // Key_Enter with KeypadModifier is the number pad's Enter key, which is a different
             // key from Return.
             QTest::keyClick(e.Cancel(), Qt::Key_Enter, Qt::KeypadModifier);
         },
         QDialog::Rejected, "body"},
        {"Ctrl+Shift+Tab goes back to the date, Ctrl+Enter there is OK",
         [](TAddSmsFrm& e) {
             QTest::keyClick(e.smsMemo(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), e.DateTxt());
             QTest::keyClick(e.DateTxt(), Qt::Key_Return, Qt::ControlModifier);
         },
         QDialog::Accepted, "body"},
        {"Enter in the text box still breaks the line",
         [](TAddSmsFrm& e) {
             QTest::keyClick(e.smsMemo(), Qt::Key_Return);
             // Escape closes with Rejected, and the body still shows the line break typed just
             // before it.
             QTest::keyClick(e.smsMemo(), Qt::Key_Escape);
         },
         QDialog::Rejected, "body\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownEditor shown;
        // The default result is 0, which equals QDialog::Rejected; setting -1 first means a
        // Rejected case passes only if the keys actually closed the dialog.
        shown.editor.setResult(-1);
        c.keys(shown.editor);
        // Every case must close the dialog, whichever button it ends on.
        EXPECT_FALSE(shown.editor.isVisible());
        EXPECT_EQ(shown.editor.result(), c.result);
        EXPECT_EQ(shown.editor.bodyText(), QString::fromLatin1(c.body));
    }
}

} // namespace
