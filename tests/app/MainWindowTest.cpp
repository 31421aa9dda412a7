/*
 * Tests the main window over a real backup: the layout, the grid model and its painting, the
 * detail pane, keyword search, in-place date editing and how failed imports and writes are
 * reported. Each test builds `backup.db` from the `sms` schema plus rows, then imports it through
 * the Import action with a scripted open dialog. Results are read back through the grid model, the
 * recorded dialogs, the navigation tree and, for writes, a separate read of the database file. A
 * SQLite trace hook counts statements to show when the grid reads a message again.
 */
#include "app/TMainFrm.h"
#include "navigation/NavigationTree.h"
#include "store/MessageFilter.h"
#include "store/Statement.h"
#include "support/QtPrinters.h"
#include "support/TestDb.h"
#include "views/MessageGrid.h"
#include "views/MessageGridDelegate.h"
#include "views/MessageGridModel.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// Six rows cover types 1, 2, 3 and 7, a multi-line body with a non-ASCII suffix, right-to-left
// texts, a row of nothing but NULLs, and a body mixing CRLF and lone CR line ends.
const char* const kRows =
    "insert into sms(_id,thread_id,address,date_text,type,body) values"
    "(1,1,'+44 7700 900123','2024-01-01 10:00',1,'hello'),"
    "(2,1,'+44 7700 900123','2024-01-02 11:00',2,'line one\nline two \xF0\x9F\x91\x8D'),"
    "(3,2,'BANK','2024-01-03',3,'draft'),"
    "(4,3,'\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D','2024-01-04',7,'\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85'),"
    "(5,NULL,NULL,NULL,NULL,NULL),"
    "(6,4,'x','d',1,'windows'||char(13,10)||'old mac'||char(13)||'end');";

class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("backup.db"));
    TMainFrm window{MainFrmOptions{.startWebLookup = false}};

    void SetUp() override {
        window.dialogs().setScripted(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void make(const QString& sql = QString::fromUtf8(kRows)) {
        testdb::makeDb(path, QLatin1String(testdb::kSmsTable) + sql);
    }

    void import(const QString& file) {
        window.dialogs().clearShown();
        window.dialogs().setNextOpenFileName(file);
        window.importAction()->trigger();
    }

    // Matches the exact failure box: the caption and text as written, no icon, and only an OK
    // button.
    bool failedToConnect() {
        const auto& shown = window.dialogs().shown();
        return !shown.isEmpty() && shown.last().text == QLatin1String("Connecttion failed") &&
               shown.last().caption == QLatin1String("Quillet") && shown.last().icon == Dialogs::Icon::None &&
               shown.last().buttons == QMessageBox::Ok;
    }

    MessageGridModel* model() const { return window.MainDbGrid()->gridModel(); }
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }
};

TEST_F(MainWindowTest, WindowLayoutAndStartState) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillet"));
    // The sizes are fixed pixel values, so a layout change breaks this test.
    EXPECT_EQ(window.centralWidget()->size(), QSize(896, 559));
    EXPECT_EQ(window.MainDbGrid()->geometry(), QRect(0, 214, 636, 309));
    EXPECT_EQ(window.QueryBtn()->text(), QStringLiteral("Query"));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(window.smsMemo()->toPlainText().isEmpty());
    // Nothing but Import, Exit and Help acts before a database is open.
    window.PrintBtn()->click();
    window.ExprotBtn()->click();
    window.DelBtn()->click();
    window.QueryBtn()->click();
    window.exportAction()->trigger();
    EXPECT_TRUE(window.dialogs().shown().isEmpty());
    EXPECT_FALSE(window.MainQuery().isOpen());
}

TEST_F(MainWindowTest, ImportListsEveryMessageWithDisplayTextsAndColours) {
    make();
    import(path);
    ASSERT_TRUE(window.dialogs().shown().isEmpty());
    ASSERT_EQ(model()->rowCount(), 6);
    // Fatal mode aborts on the first inconsistency the tester finds in the model, for as long as
    // the tester lives.
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(window.MainQuery().statement(), QLatin1String(kMessageStatement));

    const QStringList titles{"Status", "Number", "Content", "Date"};
    const int widths[] = {40, 97, 348, 128};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        EXPECT_EQ(window.MainDbGrid()->columnWidth(c), widths[c]);
        // Only the Date column, column 3, is editable.
        EXPECT_EQ(bool(model()->flags(model()->index(0, c)) & Qt::ItemIsEditable), c == 3);
    }
    EXPECT_EQ(cell(0, 0), QStringLiteral("From"));
    EXPECT_EQ(cell(1, 0), QStringLiteral("To"));
    EXPECT_EQ(cell(2, 0), QStringLiteral("Drafts"));
    // Type 7 has no status text, and the all-NULL row gives empty cells.
    EXPECT_EQ(cell(3, 0), QString());
    EXPECT_EQ(cell(4, 1), QString());
    EXPECT_EQ(cell(3, 2), QString::fromUtf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"));
    // Column 1 is plain on row 0 and beige on rows 1 to 4.
    EXPECT_FALSE(model()->index(0, 1).data(Qt::BackgroundRole).isValid());
    for (int row : {1, 2, 3, 4})
        EXPECT_EQ(model()->index(row, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(236, 233, 216));

    // The first row is current and the pane shows it in three lines.
    EXPECT_EQ(window.smsMemo()->toPlainText(),
              QStringLiteral("      From:+44 7700 900123\n      Date:2024-01-01 10:00\n Content:hello"));
    // The current row is marked by a character in its vertical header.
    EXPECT_EQ(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
}

TEST_F(MainWindowTest, DetailPaneFollowsTheCurrentRowAndCellClicks) {
    make();
    import(path);
    // Moving the result set moves the grid's current row and refreshes the pane.
    window.MainQuery().moveTo(1);
    // The label changes with the type: "From" for 1, "To" for 2, and "Number" for 3 and for NULL.
    // The labels are right-aligned in fixed widths.
    EXPECT_EQ(
        window.smsMemo()->toPlainText(),
        QString::fromUtf8("        To:+44 7700 900123\n      Date:2024-01-02 11:00\n Content:line one\nline "
                          "two \xF0\x9F\x91\x8D"));
    EXPECT_EQ(window.MainDbGrid()->currentIndex().row(), 1);
    window.MainQuery().moveTo(2);
    EXPECT_EQ(window.smsMemo()->toPlainText(),
              QStringLiteral(" Number:BANK\n      Date:2024-01-03\n Content:draft"));
    window.MainQuery().moveTo(4);
    EXPECT_EQ(window.smsMemo()->toPlainText(), QStringLiteral(" Number:\n      Date:\n Content:"));
    window.MainQuery().moveTo(5);
    // CRLF and lone CR both become `\n` in the pane.
    EXPECT_EQ(window.smsMemo()->toPlainText(),
              QStringLiteral("      From:x\n      Date:d\n Content:windows\nold mac\nend"));

    // A click on a cell of the current row refreshes the pane as well.
    window.smsMemo()->clear();
    QTest::mouseClick(window.MainDbGrid()->viewport(), Qt::LeftButton, {},
                      window.MainDbGrid()->visualRect(model()->index(5, 1)).center());
    EXPECT_EQ(window.MainQuery().currentRow(), 5);
    EXPECT_EQ(window.smsMemo()->toPlainText(),
              QStringLiteral("      From:x\n      Date:d\n Content:windows\nold mac\nend"));
    // A click on another row moves the result set.
    QTest::mouseClick(window.MainDbGrid()->viewport(), Qt::LeftButton, {},
                      window.MainDbGrid()->visualRect(model()->index(0, 2)).center());
    EXPECT_EQ(window.MainQuery().currentRow(), 0);
}

TEST_F(MainWindowTest, CurrentCellIsPaintedWhiteOnBlue) {
    make();
    import(path);
    window.MainDbGrid()->setCurrentIndex(model()->index(2, 2));
    const QImage image = window.MainDbGrid()->viewport()->grab().toImage();
    const QRect current = window.MainDbGrid()->visualRect(model()->index(2, 2));
    const QRect beige = window.MainDbGrid()->visualRect(model()->index(2, 3));
    // Samples a pixel 3 px inside the cell's right edge at mid height.
    EXPECT_EQ(QColor(image.pixel(current.right() - 3, current.center().y())),
              MessageGridDelegate::currentCellBackground());
    EXPECT_EQ(QColor(image.pixel(beige.right() - 3, beige.center().y())), QColor(236, 233, 216));
}

TEST_F(MainWindowTest, FailedImportsSayConnecttionFailedWhyAndLeaveNothingHalfShown) {
    make();
    import(path);
    ASSERT_EQ(model()->rowCount(), 6);

    {
        QFile f(dir.filePath("text.db"));
        f.open(QIODevice::WriteOnly);
        f.write("this is not a database, just some text\n");
    }
    QFile(dir.filePath("empty.db")).open(QIODevice::WriteOnly);
    {
        QFile::copy(path, dir.filePath("truncated.db"));
        QFile f(dir.filePath("truncated.db"));
        f.open(QIODevice::ReadWrite);
        // Cuts the file to half its length.
        f.resize(f.size() / 2);
    }
    {
        // A header that claims far more pages than the file holds.
        QFile::copy(path, dir.filePath("damaged.db"));
        QFile f(dir.filePath("damaged.db"));
        f.open(QIODevice::ReadWrite);
        f.seek(f.size() - 2048);
        f.write(QByteArray(2048, '\xA5'));
    }
    testdb::makeDb(dir.filePath("nosms.db"), "create table other(x);");
    // Builds one `sms` table per column, each lacking that column. For "address", removing ",
    // address" leaves `_id INTEGER PRIMARY KEY, thread_id, body, date_text, type`.
    for (const char* column : {"address", "body", "date_text", "type"}) {
        QString columns = "_id INTEGER PRIMARY KEY, thread_id, address, body, date_text, type";
        columns.replace(QStringLiteral(", %1").arg(column), QString());
        testdb::makeDb(dir.filePath(QStringLiteral("no-%1.db").arg(column)),
                       QStringLiteral("create table sms(%1); insert into sms(_id) values(1);").arg(columns));
    }
    QDir(dir.path()).mkdir(QStringLiteral("folder"));

    const QStringList bad{"text.db",    "empty.db",      "truncated.db", "damaged.db",
                          "nosms.db",   "no-address.db", "no-body.db",   "no-date_text.db",
                          "no-type.db", "folder",        "missing.db"};
    const QAbstractItemModel* tree = window.MainTree()->model();
    const QModelIndex folders = tree->index(0, 0);
    const QModelIndex contacts = tree->index(1, 0);
    // Each bad file is imported right after the good one, so the checks below show that a failure
    // also clears what the good file had put on show.
    for (const QString& name : bad) {
        import(path);
        window.MainDbGrid()->setFocus();
        ASSERT_EQ(window.windowTitle(), QStringLiteral("backup.db - Quillet"));
        ASSERT_GT(tree->rowCount(contacts), 0);
        ASSERT_FALSE(window.smsMemo()->toPlainText().isEmpty());

        import(dir.filePath(name));
        EXPECT_TRUE(failedToConnect()) << name.toStdString();
        // The box says why in its own text, beside the design's words.
        const QString reason = window.dialogs().shown().last().informative;
        // The informative text is a sentence: it starts with a capital letter and ends with a
        // period. The details start with that sentence minus the period, compared
        // case-insensitively.
        EXPECT_TRUE(!reason.isEmpty() && reason[0].isUpper() && reason.endsWith(QLatin1Char('.')) &&
                    window.dialogs().shown().last().details.startsWith(reason.left(reason.size() - 1),
                                                                       Qt::CaseInsensitive))
            << name.toStdString() << ": " << reason.toStdString();
        EXPECT_FALSE(window.MainQuery().isOpen()) << name.toStdString();
        EXPECT_EQ(model()->rowCount(), 0) << name.toStdString();
        // Nothing of either file is left on show: no conversations, no
        // counts, no message in the pane, the bare title.
        EXPECT_FALSE(window.DbConnecttion().isConnected()) << name.toStdString();
        EXPECT_EQ(tree->rowCount(contacts), 0) << name.toStdString();
        // Folder names carry a count in parentheses only while a database is open.
        for (int i = 0; i < tree->rowCount(folders); ++i)
            EXPECT_FALSE(tree->index(i, 0, folders).data().toString().contains(QLatin1Char('(')))
                << name.toStdString();
        EXPECT_TRUE(window.smsMemo()->toPlainText().isEmpty()) << name.toStdString();
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillet")) << name.toStdString();
        // Nothing to show a conversation of, and no raw error about it.
        window.dialogs().clearShown();
        window.showConversationAction()->trigger();
        EXPECT_TRUE(window.dialogs().shown().isEmpty()) << name.toStdString();
    }
    // Opening never creates a file.
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.db")));

    // Re-importing a good file lists all its messages again; the keyword box is not applied.
    window.KeywordEdit()->setText(QStringLiteral("hello"));
    import(path);
    EXPECT_TRUE(window.dialogs().shown().isEmpty());
    EXPECT_EQ(model()->rowCount(), 6);

    // Cancelling the dialog changes nothing.
    window.dialogs().setNextOpenFileName(QString());
    window.importAction()->trigger();
    EXPECT_EQ(model()->rowCount(), 6);
}

// A message larger than the result set's row cache is read once for the
// grid, not again at every repaint of its row.
TEST_F(MainWindowTest, TheGridReadsAHugeMessageOnceForItsRow) {
    // `printf('%.*c',12000000,'x')` makes a body of twelve million `x` characters, larger than the
    // row cache.
    make(QStringLiteral("insert into sms(_id,thread_id,address,date_text,type,body) values"
                        "(1,1,'a','d',1,'small'),(2,1,'a','d',1,printf('%.*c',12000000,'x')),"
                        "(3,1,'a','d',1,'small too');"));
    import(path);
    ASSERT_EQ(model()->rowCount(), 3);
    ASSERT_TRUE(cell(1, 2).startsWith(QLatin1String("xxx")));
    // The first repaint may read the big body. The trace is installed only after it, so only later
    // reads are counted.
    window.MainDbGrid()->viewport()->repaint();
    int reads = 0;
    sqlite3_trace_v2(
        window.DbConnecttion().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void* sql) {
            // Counts only statements containing "where". The five repaints must run none of them.
            if (QByteArray(static_cast<const char*>(sql)).contains("where"))
                ++*static_cast<int*>(counter);
            // The trace callback's return value is ignored by SQLite, and 0 is the documented
            // value.
            return 0;
        },
        &reads);
    for (int i = 0; i < 5; ++i)
        window.MainDbGrid()->viewport()->repaint();
    // A zero mask removes the hook before `reads` leaves scope.
    sqlite3_trace_v2(window.DbConnecttion().handle(), 0, nullptr, nullptr);
    EXPECT_EQ(reads, 0);
}

TEST_F(MainWindowTest, QueryButtonAndEnterSearchWithTheKeyword) {
    make();
    import(path);
    window.KeywordEdit()->setText(QStringLiteral("line"));
    window.QueryBtn()->click();
    EXPECT_EQ(model()->rowCount(), 1);

    // The keyword also matches the number, so "BANK" finds the draft by its address and is left in
    // the box.
    window.KeywordEdit()->setText(QStringLiteral("BANK"));
    QTest::keyClick(window.KeywordEdit(), Qt::Key_Return);
    EXPECT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), QStringLiteral("draft"));
    EXPECT_EQ(window.KeywordEdit()->text(), QStringLiteral("BANK"));

    window.KeywordEdit()->clear();
    // The keypad Enter searches as Return does. An empty keyword lists all six rows.
    QTest::keyClick(window.KeywordEdit(), Qt::Key_Enter);
    EXPECT_EQ(model()->rowCount(), 6);
}

TEST_F(MainWindowTest, DateEditedInPlaceIsWrittenAtOnce) {
    make();
    import(path);
    MessageGrid* grid = window.MainDbGrid();
    const QModelIndex date = model()->index(1, MessageGridModel::Date);
    grid->setCurrentIndex(date);
    grid->edit(date);
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("2025-12-31"));
    EXPECT_EQ(editor->text(), QStringLiteral("2025-12-31"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits through a queued call
    // Reads the file through its own connection, so the value must already have been written.
    EXPECT_EQ(testdb::queryColumn(path, "select date_text from sms where _id=2"),
              QStringLiteral("2025-12-31"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("2025-12-31"));
}

TEST_F(MainWindowTest, FailedWriteShowsTheErrorBoxAndLosesNothing) {
    make();
    import(path);
    Database other;
    other.connect(path);
    // An exclusive transaction on a second connection locks the database, so the model's write
    // fails.
    Statement(other.handle(), "begin exclusive").step();
    EXPECT_FALSE(model()->setData(model()->index(0, MessageGridModel::Date), QStringLiteral("x")));
    // Rolls back before the checks, so the read below is not blocked by the lock.
    Statement(other.handle(), "rollback").step();
    ASSERT_EQ(window.dialogs().shown().size(), 1);
    EXPECT_EQ(window.dialogs().shown().first().icon, Dialogs::Icon::Critical);
    EXPECT_FALSE(window.dialogs().shown().first().text.isEmpty());
    // After the failure the file still holds the original date.
    EXPECT_EQ(testdb::queryColumn(path, "select date_text from sms where _id=1"),
              QStringLiteral("2024-01-01 10:00"));
}

} // namespace
