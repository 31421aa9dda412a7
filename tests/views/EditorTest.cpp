/*
 * Drives the main window's editor from the grid: a double click on a row opens the editor for the
 * current message, OK writes its body back to the backup file, and Cancel writes nothing. Dialogs
 * are not run for real; setNextDialogHandler gives the test the dialog to fill in and press, and
 * dialogs().shown() records each dialog that appeared, with its caption and icon. Results are read
 * from the file on a separate connection, and bodies are compared as hex so that line breaks and
 * no-break spaces match byte for byte.
 */
#include "support/NavigationFixture.h"

#include "store/Database.h"
#include "store/MessageQuery.h"
#include "store/Statement.h"
#include "views/TAddSmsFrm.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <functional>

namespace {

// Every write of a body leaves the message's id in table log, so a test
// sees a write even when the text stays the same. Message 1's body has a
// Windows line break and a no-break space.
const QString kLoggedRows =
    QLatin1String(NavigationFixture::kRows) +
    QLatin1String(
        "update sms set body='first'||char(13,10)||'second'||char(160)||'end' where _id=1;"
        "create table log(id INTEGER);"
        "create trigger logged after update of body on sms begin insert into log values(new._id); end;");

} // namespace

class EditorTest : public NavigationFixture {
public:
    void doubleClickFirstRow() {
        QTableView* grid = m_window->MainDbGrid();
        // Aims at the centre of column 2 of row 0 and clicks the viewport, which is the widget
        // that draws the cells and takes their mouse events.
        const QPoint cell = grid->visualRect(grid->model()->index(0, 2)).center();
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
    }
    // Reads through testdb::queryColumn, not through the window's own connection.
    QString file(const char* sql) const { return testdb::queryColumn(m_path, QLatin1String(sql)); }
    // Only dialogs with the caption "Editor" are counted, so an error box that was shown does not
    // add to the count.
    int editorsShown() const {
        int count = 0;
        for (const Dialogs::Shown& shown : m_window->dialogs().shown())
            count += shown.caption == QLatin1String("Editor");
        return count;
    }
};

TEST_F(EditorTest, OkWritesTheWholeTextAndCancelNothing) {
    struct Case {
        const char* name;
        std::function<void(TAddSmsFrm&)> user;
        QPushButton* (TAddSmsFrm::*button)() const;
        const char* hexBody; // what message 1 holds afterwards
        const char* log;
    };
    // The hex of the body that kLoggedRows gives message 1, split at the same points as that SQL.
    const char* const original = "6669727374"
                                 "0D0A"
                                 "7365636F6E64"
                                 "C2A0"
                                 "656E64";
    // log is "1" when message 1's body was written once, and empty when nothing was written; the
    // first case's single \n comes back as 0D0A, the break message 1 already used.
    const Case cases[] = {
        {"OK with a new text", [](TAddSmsFrm& e) { e.smsMemo()->setPlainText(QStringLiteral("new\nlines")); },
         &TAddSmsFrm::OK,
         "6E6577"
         "0D0A"
         "6C696E6573",
         "1"},
        {"OK with the text unchanged writes it back exactly", [](TAddSmsFrm&) {}, &TAddSmsFrm::OK, original,
         "1"},
        {"Cancel after typing", [](TAddSmsFrm& e) { e.smsMemo()->setPlainText(QStringLiteral("lost")); },
         &TAddSmsFrm::Cancel, original, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case imports a fresh file, so writes from one case never show in the next.
        importBackup(kLoggedRows);
        m_window->dialogs().clearShown();
        QString address, date, title;
        bool readOnly = false;
        // Stands in for the dialog's own run: it records the fields before the user's change,
        // presses the case's button and returns the result that press left.
        m_window->dialogs().setNextDialogHandler([&](QDialog& dialog) {
            auto& editor = static_cast<TAddSmsFrm&>(dialog);
            title = editor.windowTitle();
            address = editor.AddressTxt()->text();
            date = editor.DateTxt()->text();
            readOnly = editor.AddressTxt()->isReadOnly() && editor.DateTxt()->isReadOnly() &&
                       !editor.smsMemo()->isReadOnly();
            c.user(editor);
            // The member pointer chooses OK or Cancel for each case.
            QTest::mouseClick((editor.*c.button)(), Qt::LeftButton);
            return editor.result();
        });
        doubleClickFirstRow();
        EXPECT_EQ(editorsShown(), 1);
        EXPECT_EQ(title, "Editor");
        EXPECT_EQ(address, "+111");
        EXPECT_EQ(date, "d1");
        EXPECT_TRUE(readOnly);
        EXPECT_EQ(file("select hex(body) from sms where _id=1"), c.hexBody);
        EXPECT_EQ(file("select id from log"), c.log);
        // Editing never touches the counts.
        EXPECT_EQ(captions(foldersRoot()).first(), "Inbox(3)");
    }
}

// Called directly, because with no database there are no grid rows to click.
TEST_F(EditorTest, NothingToEditDoesNothing) {
    // No database yet.
    m_window->MainDbGridDblClick();
    EXPECT_EQ(editorsShown(), 0);

    // An open but empty result set: no editor, and above all no new row.
    importBackup(kLoggedRows);
    m_window->KeywordEdit()->setText(QStringLiteral("no such words"));
    m_window->QueryBtnClick();
    ASSERT_TRUE(m_window->MainQuery().isOpen());
    ASSERT_EQ(m_window->MainQuery().rowCount(), 0);
    // Accepting means that if an editor did open, its OK would write, and the counts below would
    // change.
    m_window->dialogs().setNextDialogHandler([](QDialog&) { return int(QDialog::Accepted); });
    m_window->MainDbGridDblClick();
    EXPECT_EQ(editorsShown(), 0);
    // kLoggedRows leaves 8 rows; a double click on an empty result must not add one.
    EXPECT_EQ(file("select count(*) from sms"), "8");
    EXPECT_EQ(file("select count(*) from log"), "0");
}

namespace {

TEST_F(EditorTest, ShiftEnterBreaksTheLineAsEnterDoes) {
    importBackup(kLoggedRows);
    m_window->dialogs().setNextDialogHandler([](QDialog& dialog) {
        auto& editor = static_cast<TAddSmsFrm&>(dialog);
        editor.smsMemo()->setPlainText(QStringLiteral("top"));
        editor.smsMemo()->moveCursor(QTextCursor::End);
        // Shift+Return and plain Return should both be stored as the same break.
        QTest::keyClick(editor.smsMemo(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(editor.smsMemo(), QStringLiteral("middle"));
        QTest::keyClick(editor.smsMemo(), Qt::Key_Return);
        QTest::keyClicks(editor.smsMemo(), QStringLiteral("end"));
        return int(QDialog::Accepted);
    });
    doubleClickFirstRow();
    // Message 1 was written with Windows line breaks, and keeps them.
    EXPECT_EQ(file("select hex(body) from sms where _id=1"), "746F70"
                                                             "0D0A"
                                                             "6D6964646C65"
                                                             "0D0A"
                                                             "656E64");
}

TEST_F(EditorTest, AMessageThatCannotBeReadIsNotOpenedForEditing) {
    importBackup(kLoggedRows);
    // Another program holds the file while the third message becomes
    // current: the pane cannot read it, and neither can the editor.
    Database other;
    other.connect(m_path);
    // An exclusive transaction on a separate connection holds the file's lock until the commit
    // below, so the window's reads fail while the third message (index 2) becomes current.
    Statement(other.handle(), "begin exclusive").step();
    m_window->dialogs().clearShown();
    m_window->MainQuery().moveTo(2);
    m_window->dialogs().setNextDialogHandler([](QDialog& dialog) {
        static_cast<TAddSmsFrm&>(dialog).smsMemo()->setPlainText(QStringLiteral("typed"));
        return int(QDialog::Accepted);
    });
    // The signal is emitted instead of clicking, because a click on row 0 would move the current
    // row away from the one moveTo chose.
    emit m_window->MainDbGrid()->dblClicked();
    // The lock is released before the checks, because file() must also read the file.
    Statement(other.handle(), "commit").step();
    EXPECT_EQ(editorsShown(), 0);
    // The only dialog shown must be the critical message about the lock.
    ASSERT_EQ(m_window->dialogs().shown().size(), 1);
    EXPECT_EQ(m_window->dialogs().shown().first().icon, Dialogs::Icon::Critical);
    EXPECT_TRUE(m_window->dialogs().shown().first().text.contains(QStringLiteral("locked")));
    EXPECT_EQ(file("select count(*) from log"), "0");
    // Message 3's body is unchanged, and the log shows that no write was even tried.
    EXPECT_EQ(file("select body from sms where _id=3"), "again one");
}

TEST_F(EditorTest, ThePaneShowsAnEditAtOnce) {
    struct Case {
        const char* name;
        std::function<void(EditorTest&)> edit;
        const char* expected;
    };
    const Case cases[] = {
        {"in the editor",
         [](EditorTest& t) {
             t.m_window->dialogs().setNextDialogHandler([](QDialog& dialog) {
                 static_cast<TAddSmsFrm&>(dialog).smsMemo()->setPlainText(QStringLiteral("edited"));
                 return int(QDialog::Accepted);
             });
             t.doubleClickFirstRow();
         },
         "      From:+111\n      Date:d1\n Content:edited"},
        {"in the date cell",
         [](EditorTest& t) {
             QAbstractItemModel* model = t.m_window->MainDbGrid()->model();
             // setData with EditRole on column 3 goes the same way as an edit typed into the date
             // cell.
             ASSERT_TRUE(model->setData(model->index(0, 3), QStringLiteral("2030-01-01"), Qt::EditRole));
         },
         "      From:+111\n      Date:2030-01-01\n Content:first\nsecond end"}, // the pane shows a no-break
                                                                                // space as a space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importBackup(kLoggedRows);
        // first() makes message 1 current, so the pane shows it before the edit.
        m_window->MainQuery().first();
        c.edit(*this);
        EXPECT_EQ(m_window->smsMemo()->toPlainText(), QString::fromUtf8(c.expected));
    }
}

} // namespace
