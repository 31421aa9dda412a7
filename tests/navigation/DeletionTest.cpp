/*
 * Tests deleting messages from the main window and checking that the backup file, the grid and the
 * tree's counts stay in step. Each case imports the backup, picks a message through the tree or
 * the grid, and then deletes it with the Delete button, Ctrl+Delete or the Delete key. The
 * confirmation is answered by a scripted dialog answer, which must be set before the press. The
 * tests then compare the rows in the file, the grid's row count, every caption and the focused
 * node. captionsWith builds the expected captions from kCaptionsAfterImport, and OtherConnection
 * opens a second SQLite connection that locks or changes the file behind the window.
 */
#include "support/NavigationFixture.h"

#include "store/MessageQuery.h"
#include "views/TAddSmsFrm.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sqlite3.h>

#include <functional>
#include <map>

namespace {

// Another program's connection to the backup.
class OtherConnection {
public:
    // The connection stays open until the object is destroyed, so its scope decides how long a
    // lock or change from another program lasts.
    explicit OtherConnection(const QString& path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~OtherConnection() { sqlite3_close(m_db); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;
    // The failing SQL text is streamed into the assertion message. ASSERT_EQ inside this void
    // method returns only from exec, not from the calling test.
    void exec(const char* sql) {
        ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

private:
    sqlite3* m_db = nullptr;
};

// Captions after the default import, in tree order: the two roots, the six folders and then the
// five conversations. A zero count shows as a bare caption such as "Outbox". The folder counts sum
// to 6 (3+2+1) and the conversation counts to 8 (1+3+2+1+1), the same as the eight rows in the
// file.
const QStringList kCaptionsAfterImport = {
    "Folders", "Contacts", "Inbox(3)", "Sentbox(2)", "Drafts(1)", "Outbox",  "Failed",
    "Queued",  "+444(1)",  "+111(3)",  "+223(2)",    "(1)",       "+555(1)",
};

} // namespace

class DeletionTest : public NavigationFixture {
public:
    // The captions after import with some of them replaced.
    static QStringList captionsWith(const std::map<QString, QString>& changes) {
        // For example, {{"Inbox(3)","Inbox(2)"}} changes only that entry and keeps the order. A
        // key that matches no caption is ignored, and mapping to "" leaves an empty caption.
        QStringList expected = kCaptionsAfterImport;
        for (QString& caption : expected) {
            const auto changed = changes.find(caption);
            if (changed != changes.end())
                caption = changed->second;
        }
        return expected;
    }
    // Reads the backup file at m_path through testdb instead of through the window's query, so it
    // sees what actually reached the file.
    QString file(const char* sql) const { return testdb::queryColumn(m_path, QLatin1String(sql)); }
    void pressDeleteButton() {
        // The answer must be queued before the click, because the confirmation is answered from
        // it. Ok confirms the delete.
        m_window->dialogs().setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(m_window->DelBtn(), Qt::LeftButton);
    }
    void pressCtrlDelete() {
        // Ctrl+Delete is sent to the grid, which asks "Delete record?" (see
        // CtrlDeleteInTheGridAsksAndKeepsCountsInStep) rather than the button's question.
        m_window->dialogs().setNextAnswer(QMessageBox::Ok);
        QTest::keyClick(m_window->MainDbGrid(), Qt::Key_Delete, Qt::ControlModifier);
    }
};

// Each case re-imports, so no case sees another case's deletion. Only the message's own folder and
// its conversation may lose one, whichever node holds the focus.
TEST_F(DeletionTest, LowersTheMessagesOwnFolderAndConversationWhateverHasTheFocus) {
    using Fixture = NavigationFixture;
    struct Case {
        const char* name;
        std::function<void(Fixture&)> choose; // leaves the message to delete current
        // Rowid that must be current after choose. With nothing chosen it is 1, which lowers Inbox
        // and +111.
        qint64 deleted;
        std::map<QString, QString> changes;
    };
    const std::map<QString, QString> message1 = {{"Inbox(3)", "Inbox(2)"}, {"+111(3)", "+111(2)"}};
    // Focus one node, then show every message by selecting "Folders" by its
    // right side, which leaves the focus where it was.
    const auto focusElsewhere = [](QModelIndex (Fixture::*node)(int) const, int arg) {
        return [node, arg](Fixture& f) {
            f.click(f.onCaption((f.*node)(arg)));
            f.click(f.rightOfCaption(f.foldersRoot()));
        };
    };
    const Case cases[] = {
        {"no node focused", [](Fixture&) {}, 1, message1},
        {"Folders focused", [](Fixture& f) { f.click(f.onCaption(f.foldersRoot())); }, 1, message1},
        {"Contacts focused", [](Fixture& f) { f.click(f.onCaption(f.contactsRoot())); }, 1, message1},
        {"its folder focused", [](Fixture& f) { f.click(f.onCaption(f.folder(1))); }, 1, message1},
        {"its conversation focused", [](Fixture& f) { f.click(f.onCaption(f.conversation(1))); }, 1,
         message1},
        {"another folder focused", focusElsewhere(&Fixture::folder, 4), 1, message1},
        {"another conversation focused", focusElsewhere(&Fixture::conversation, 2), 1, message1},
        {"a number that is not the conversation's caption",
         [](Fixture& f) { f.click(f.onCaption(f.conversation(2))); },
         4,
         {{"Inbox(3)", "Inbox(2)"}, {"+223(2)", "+223(1)"}}},
        {"the last message of a thread without number",
         [](Fixture& f) { f.click(f.onCaption(f.conversation(3))); },
         6,
         {{"Drafts(1)", "Drafts"}, {"(1)", ""}}},
        {"a message without thread or type",
         [](Fixture& f) { f.click(f.onCaption(f.conversation(0))); },
         7,
         {{"+444(1)", "+444"}}},
        {"a message the counts never saw stays at 0",
         [](Fixture& f) {
             // The temporary connection closes at the end of this statement, before the click. Row
             // 9 is added after the import, so the counts never included it: Outbox stays bare
             // while +111 still drops from 3 to 2.
             OtherConnection(f.m_path).exec(
                 "insert into sms(_id,thread_id,address,type,body) values (9,1,'+111',4,'late')");
             f.click(f.onCaption(f.folder(4)));
         },
         9,
         {{"+111(3)", "+111(2)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importBackup();
        c.choose(*this);
        // An ASSERT in the test body ends the whole test, so a chooser that leaves the wrong row
        // current stops before any delete.
        ASSERT_EQ(m_window->MainQuery().current().rowid, c.deleted);
        const int rowsBefore = m_window->MainQuery().rowCount();
        // Taken before the delete so the check after it shows the focus has not moved.
        const QString focused = focusedCaption();
        pressDeleteButton();
        EXPECT_EQ(m_window->dialogs().shown().last().text, "Are you sure want to delete the selected rows?");
        EXPECT_EQ(m_window->dialogs().shown().last().icon, Dialogs::Icon::Warning);
        // Exactly one row leaves the grid, and the file no longer holds that _id.
        EXPECT_EQ(m_window->MainQuery().rowCount(), rowsBefore - 1);
        EXPECT_EQ(testdb::queryColumn(m_path,
                                      QStringLiteral("select count(*) from sms where _id=%1").arg(c.deleted)),
                  "0");
        EXPECT_EQ(allCaptions(), captionsWith(c.changes));
        EXPECT_EQ(focusedCaption(), focused);
    }
}

// Thread keys that read alike as text are different conversations, and a
// deletion lowers only the message's own.
TEST_F(DeletionTest, LowersOnlyTheConversationStoredTheSameWay) {
    // A thread_id without a declared type keeps each value as written.
    importBackup(QStringLiteral("drop table sms; create table sms(_id INTEGER PRIMARY KEY, thread_id, "
                                "address TEXT, date_text TEXT, type INTEGER, body TEXT);"
                                "insert into sms(_id,thread_id,address,date_text,type,body) values"
                                " (1,7,'+701','d1',1,'integer'),(2,'7','+702','d2',1,'text'),"
                                " (3,NULL,'+703','d3',1,'null'),(4,'','+704','d4',1,'empty text');"));
    // The text '7' is deleted first and the integer 7 third. If the two were counted as one
    // conversation, the first delete would already change "+701(1)".
    const struct {
        const char* caption;
        const char* after;
    } cases[] = {{"+702(1)", "+702"}, {"+704(1)", "+704"}, {"+701(1)", "+701"}, {"+703(1)", "+703"}};
    // Starts from the present captions and replaces one per step, so every other conversation must
    // keep its count.
    QStringList expected = captions(contactsRoot());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        click(onCaption(conversationByCaption(QLatin1String(c.caption))));
        // Each conversation lists exactly its one row, so the delete takes that row and no other.
        ASSERT_EQ(m_window->MainQuery().rowCount(), 1);
        pressDeleteButton();
        expected.replace(expected.indexOf(QLatin1String(c.caption)), QLatin1String(c.after));
        EXPECT_EQ(captions(contactsRoot()), expected);
    }
}

// Whatever `type` holds and however its column is declared, a folder counts
// exactly the rows its list shows, before and after each deletion.
TEST_F(DeletionTest, FolderCountsAreTheRowsTheirListsShow) {
    // 4294967298 reads as the 32-bit number 2; the texts '2', ' 2' and '4'
    // and the real 2.0 each compare by the column's own rules.
    const char* const values = "2,'2',2.0,4294967298,-4294967294,' 2',4,'4',4,1,NULL,x'32'";
    // No declared type, INTEGER, TEXT, and TEXT with RTRIM collation: by SQLite's affinity and
    // collation rules the same written values are stored and compared differently under each.
    const char* const declarations[] = {"", "INTEGER", "TEXT", "TEXT COLLATE RTRIM"};
    const auto shownCount = [](const QString& caption) {
        // For "Inbox(3)", open is 5, mid gives "3)" and chopped(1) gives "3", so the count is 3. A
        // caption without "(", such as "Outbox", counts 0.
        const qsizetype open = caption.indexOf(QLatin1Char('('));
        return open < 0 ? 0 : caption.mid(open + 1).chopped(1).toInt();
    };
    for (const char* declaration : declarations) {
        SCOPED_TRACE(declaration);
        QString sql = QStringLiteral("drop table sms; create table sms(_id INTEGER PRIMARY KEY, thread_id, "
                                     "address TEXT, date_text TEXT, type %1, body TEXT);")
                          .arg(QLatin1String(declaration));
        int id = 0;
        // The values contain no commas inside quotes, so the split yields 12 rows with _id 1 to
        // 12.
        for (const QString& value : QString::fromLatin1(values).split(QLatin1Char(',')))
            sql += QStringLiteral("insert into sms values(%1,1,'+1','d',%2,'b');").arg(++id).arg(value);
        importBackup(sql);
        // Counts down from 12 to 0 and deletes one row per pass, so all six folders are checked at
        // every size, including after the last row is gone.
        for (int left = id; left >= 0; --left) {
            SCOPED_TRACE(left);
            for (int type = 1; type <= 6; ++type) {
                click(onCaption(folder(type)));
                // value returns an empty string for an index past the end, which shownCount reads
                // as 0.
                EXPECT_EQ(shownCount(captions(foldersRoot()).value(type - 1)),
                          m_window->MainQuery().rowCount())
                    << type;
            }
            // Every message is listed under "Folders"; the first goes next.
            click(onCaption(foldersRoot()));
            // If a delete did not take, the ASSERT stops the test instead of looping on a wrong
            // count.
            ASSERT_EQ(m_window->MainQuery().rowCount(), left);
            if (left > 0)
                pressDeleteButton();
        }
    }
}

// A Cancel answer is given first. Then a search that matches nothing gives an empty grid, and
// there an Ok answer may delete nothing either. The file keeps its 8 rows and every caption stays
// as imported.
TEST_F(DeletionTest, CancelOrAnEmptyResultSetDeletesNothing) {
    importBackup();
    m_window->dialogs().setNextAnswer(QMessageBox::Cancel);
    m_window->DelBtnClick();
    m_window->KeywordEdit()->setText(QStringLiteral("no such words"));
    m_window->QueryBtnClick();
    m_window->dialogs().setNextAnswer(QMessageBox::Ok);
    m_window->DelBtnClick();
    EXPECT_EQ(file("select count(*) from sms"), "8");
    EXPECT_EQ(allCaptions(), kCaptionsAfterImport);
}

TEST_F(DeletionTest, FailedDeleteShowsTheErrorAndKeepsEveryCount) {
    struct Case {
        const char* name;
        // Run on another connection that stays open during the delete; an
        // open write transaction holds the file locked.
        const char* otherProgram;
        void (DeletionTest::*press)();
        const char* rowsInFile;
    };
    // begin immediate leaves the other connection holding a write lock, so the delete fails and
    // the file keeps 8 rows. In the second case row 1 is gone before Ctrl+Delete; the file has 7
    // rows while the grid and counts still show 8.
    const Case cases[] = {
        {"file locked by another program", "begin immediate", &DeletionTest::pressDeleteButton, "8"},
        {"row already removed by another program", "delete from sms where _id=1",
         &DeletionTest::pressCtrlDelete, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importBackup();
        // The grid needs keyboard focus for Ctrl+Delete to reach it.
        m_window->MainDbGrid()->setFocus();
        {
            // The braces close the other connection right after the press, releasing its lock
            // before file() reads the backup.
            OtherConnection other(m_path);
            other.exec(c.otherProgram);
            // Cleared so that exactly the two dialogs from this press remain: the question and the
            // critical error.
            m_window->dialogs().clearShown();
            (this->*c.press)();
        }
        ASSERT_EQ(m_window->dialogs().shown().size(), 2);
        EXPECT_EQ(m_window->dialogs().shown().last().icon, Dialogs::Icon::Critical);
        EXPECT_EQ(allCaptions(), kCaptionsAfterImport);
        EXPECT_EQ(m_window->MainQuery().rowCount(), 8);
        EXPECT_EQ(file("select count(*) from sms"), c.rowsInFile);
    }
}

TEST_F(DeletionTest, CtrlDeleteInTheGridAsksAndKeepsCountsInStep) {
    importBackup();
    QTableView* grid = m_window->MainDbGrid();
    grid->setFocus();

    m_window->dialogs().setNextAnswer(QMessageBox::Cancel);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(m_window->dialogs().shown().last().text, "Delete record?");
    // Cancel leaves all 8 rows in the file.
    EXPECT_EQ(file("select count(*) from sms"), "8");

    // The last row goes: the one before it becomes current and the pane follows.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(7, 2)).center());
    // Clicking row 7 of the grid makes the last message, rowid 8, current.
    ASSERT_EQ(m_window->MainQuery().current().rowid, 8);
    pressCtrlDelete();
    EXPECT_EQ(file("select count(*) from sms where _id=8"), "0");
    // After the last row goes, the row before it (rowid 7) becomes current and the message pane
    // shows its text.
    EXPECT_EQ(m_window->MainQuery().current().rowid, 7);
    EXPECT_TRUE(m_window->smsMemo()->toPlainText().contains(QLatin1String("no thread")));
    EXPECT_EQ(allCaptions(), captionsWith({{"+555(1)", "+555"}}));

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 2)).center());
    // Row 0 is rowid 1 (see TheDeleteKeyInTheGridDeletesAsTheButtonDoes), so Inbox and +111 each
    // lose one on top of the earlier change.
    pressCtrlDelete();
    EXPECT_EQ(allCaptions(),
              captionsWith({{"+555(1)", "+555"}, {"Inbox(3)", "Inbox(2)"}, {"+111(3)", "+111(2)"}}));
}

// Delete alone does what the Delete button does: the same question, then
// the same delete and counts. While the date is being edited it is the
// editor's own key.
TEST_F(DeletionTest, TheDeleteKeyInTheGridDeletesAsTheButtonDoes) {
    importBackup();
    QTableView* grid = m_window->MainDbGrid();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 2)).center());
    ASSERT_EQ(m_window->MainQuery().current().rowid, 1);

    m_window->dialogs().setNextAnswer(QMessageBox::Cancel);
    QTest::keyClick(grid, Qt::Key_Delete);
    // One press gives one question, the Delete button's own.
    ASSERT_EQ(m_window->dialogs().shown().size(), 1);
    EXPECT_EQ(m_window->dialogs().shown().last().text, "Are you sure want to delete the selected rows?");
    EXPECT_EQ(file("select count(*) from sms"), "8");

    m_window->dialogs().setNextAnswer(QMessageBox::Ok);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(file("select count(*) from sms where _id=1"), "0");
    EXPECT_EQ(allCaptions(), captionsWith({{"Inbox(3)", "Inbox(2)"}, {"+111(3)", "+111(2)"}}));

    m_window->dialogs().clearShown();
    // Column 3 of row 0 is edited, and the last visible child of the viewport is taken as the open
    // editor.
    const QModelIndex date = grid->model()->index(0, 3);
    grid->setCurrentIndex(date);
    grid->edit(date);
    QWidget* editor = nullptr;
    for (QWidget* child : grid->viewport()->findChildren<QWidget*>()) {
        if (child->isVisible())
            editor = child;
    }
    ASSERT_NE(editor, nullptr);
    // Sent to the editor, Delete asks nothing and deletes nothing: the file keeps the 7 rows left
    // by the earlier delete.
    QTest::keyClick(editor, Qt::Key_Delete);
    EXPECT_TRUE(m_window->dialogs().shown().isEmpty());
    EXPECT_EQ(file("select count(*) from sms"), "7");
}

TEST_F(DeletionTest, DeletedAndReplacedTextsLeaveNoTraceInTheFile) {
    importBackup();
    pressDeleteButton(); // message 1, "hello one"
    // The handler types the shorter text into the edit form and accepts it, so editing message 2
    // writes "short" over "reply one".
    m_window->dialogs().setNextDialogHandler([](QDialog& dialog) {
        static_cast<TAddSmsFrm&>(dialog).smsMemo()->setPlainText(QStringLiteral("short"));
        return int(QDialog::Accepted);
    });
    m_window->EditCurrentMessage(); // message 2, "reply one"
    ASSERT_EQ(file("select body from sms where _id=2"), "short");

    QFile backup(m_path);
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    // Scans the raw file bytes, not query results. Finding "again one" shows the scan can see body
    // text that is still stored.
    const QByteArray bytes = backup.readAll();
    EXPECT_FALSE(bytes.contains("hello one"));
    EXPECT_FALSE(bytes.contains("reply one"));
    EXPECT_TRUE(bytes.contains("again one"));
}
