/*
 * Tests the message export and report commands against real SQLite backups in temporary folders,
 * with scripted dialogs. Each test queues a save file name with a type index, queued answers or a
 * dialog handler, then clicks the button, menu action or shortcut. It checks the bytes written,
 * the dialogs recorded in `shown()`, and where the result set was left. The fixture imports a
 * three-row backup through the Import action, so every export starts from an open, listed result
 * set.
 */
#include "app/ExportCommand.h"

#include "app/TMainFrm.h"
#include "output/MessageExport.h"
#include "preview/PreviewWidget.h"
#include "preview/ReportPreview.h"
#include "store/Database.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "support/TestDb.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing output compares unequal to
// any expected content without a separate existence check.
QByteArray bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The free `ExprotBtnClick` overload is given a query that was opened and then closed. With a save
// file already queued, it must write nothing and must not reopen the query.
TEST(ExportCommandTest, ClosedResultSetDoesNothing) {
    QTemporaryDir dir;
    const QString backup = dir.filePath(QStringLiteral("backup.db"));
    testdb::makeDb(backup, QLatin1String(testdb::kSmsTable) +
                               QStringLiteral("insert into sms(thread_id,address,date_text,type,body) "
                                              "values(1,'1','d',1,'x');"));
    Database db;
    MessageQuery query{db};
    db.connect(backup);
    ApplyFilter(db, query, MessageFilter{});
    query.close();
    Dialogs dialogs;
    dialogs.setScripted(true);
    dialogs.setNextSaveFile(dir.filePath(QStringLiteral("viaButton.csv")), 1);
    // A null parent, so no window is needed for the command.
    ExprotBtnClick(nullptr, query, dialogs);
    // Both extensions are checked, because the output extension follows the chosen type rather
    // than the name typed.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}).isEmpty());
    EXPECT_FALSE(query.isOpen());
}

class MainFrmExportTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The three rows cover message types 1, 2 and 3 and two threads. The tests expect them listed
    // in insertion order.
    void SetUp() override {
        m_frm.dialogs().setScripted(true);
        QString sql = QLatin1String(testdb::kSmsTable);
        sql += QStringLiteral("insert into sms(thread_id,address,date_text,type,body) values"
                              "(1,'111','d1',1,'first'),(1,'222','d2',2,'second'),(2,'333','d3',3,'third');");
        testdb::makeDb(path(QStringLiteral("backup.db")), sql);
        m_frm.dialogs().setNextOpenFileName(path(QStringLiteral("backup.db")));
        m_frm.importAction()->trigger();
        // ASSERT stops here if the import failed, so no test runs against an empty window.
        ASSERT_TRUE(m_frm.MainQuery().isOpen());
        // Starts each test on the first row, so later checks can tell whether an export moved the
        // cursor.
        m_frm.MainQuery().first();
    }

    QTemporaryDir m_dir;
    TMainFrm m_frm{MainFrmOptions{.startWebLookup = false}};
};

TEST_F(MainFrmExportTest, ButtonAndMenuExportAndThePaneShowsTheLastMessage) {
    // Type 1 with no extension typed gives `button.csv`: the extension comes from the chosen type.
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("button")), 1);
    m_frm.ExprotBtn()->click();
    EXPECT_EQ(bytes(path(QStringLiteral("button.csv"))), QByteArray("\xEF\xBB\xBF"
                                                                    "111,d1,\"first\"\r\n"
                                                                    "222,d2,\"second\"\r\n"
                                                                    "333,d3,\"third\"\r\n"));
    // The export walks the result set and leaves it on the last row, index 2, and the detail pane
    // follows that row.
    EXPECT_EQ(m_frm.smsMemo()->toPlainText(), TMainFrm::detailText(m_frm.MainQuery().rowAt(2)));
    EXPECT_TRUE(m_frm.smsMemo()->toPlainText().contains(QStringLiteral("third")));

    m_frm.MainQuery().first();
    // Type 2 writes text: the typed `.csv` is replaced, giving `menu.txt`, with labelled lines
    // ending in CRLF and a blank line after each message.
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("menu.csv")), 2);
    m_frm.exportAction()->trigger();
    EXPECT_TRUE(
        bytes(path(QStringLiteral("menu.txt"))).endsWith("Number:333\r\nDate:d3\r\nContent:third\r\n\r\n"));
    EXPECT_EQ(m_frm.MainQuery().currentRow(), 2);

    // Cancelling must write no third file and show no box, not even an error.
    m_frm.dialogs().setNextSaveCancelled();
    m_frm.ExprotBtn()->click();
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}).size(), 2);
    EXPECT_TRUE(m_frm.dialogs().shown().isEmpty());
}

TEST_F(MainFrmExportTest, AFailedWriteShowsWhyInTheErrorBox) {
    // The folder does not exist, so opening the file fails and the system reason must reach the
    // box.
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("missing/folder/out.csv")), 1);
    m_frm.ExprotBtn()->click();
    ASSERT_EQ(m_frm.dialogs().shown().size(), 1);
    const Dialogs::Shown& box = m_frm.dialogs().shown().constFirst();
    EXPECT_EQ(box.icon, Dialogs::Icon::Critical);
    EXPECT_TRUE(box.text.contains(QStringLiteral("out.csv"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("No such file or directory"))) << box.text.toStdString();
    // Export must not create the missing folders.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing"))));
}

// The third type: the XML backup for the phone, of the whole backup while
// the window lists it all, else of what it lists when the user says so;
// a file of that name is replaced only when the user agrees.
TEST_F(MainFrmExportTest, WritesThePhonesXmlBackupOfTheBackupOrOfWhatIsListed) {
    // Reads the number in the `count` attribute. The offset 14 is the length of `<smses count="`,
    // so for `<smses count="3">` `at` lands on `3`, and the next quote ends the value, giving "3".
    const auto countIn = [](const QByteArray& xml) {
        const qsizetype at = xml.indexOf("<smses count=\"") + 14;
        return xml.mid(at, xml.indexOf('"', at) - at);
    };
    m_frm.dialogs().clearShown();
    // Type 3 turns `phone.txt` into `phone.xml`. Because every row is listed, no question is
    // asked, and the one box shown is the count message.
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("phone.txt")), 3);
    m_frm.ExprotBtn()->click();
    const QByteArray whole = bytes(path(QStringLiteral("phone.xml")));
    EXPECT_EQ(countIn(whole), "3");
    EXPECT_EQ(whole.count("<sms "), 3);
    ASSERT_EQ(m_frm.dialogs().shown().size(), 1);
    EXPECT_TRUE(m_frm.dialogs().shown().last().text.startsWith(QStringLiteral("3 messages written to ")))
        << m_frm.dialogs().shown().last().text.toStdString();

    // With the keyword filter one row is listed, so the export asks whether to write only those.
    // The queued Yes answers that question.
    ApplyFilter(m_frm.DbConnecttion(), m_frm.MainQuery(), MessageFilter{.keyword = QStringLiteral("second")});
    ASSERT_EQ(m_frm.MainQuery().rowCount(), 1);
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("listed")), 3);
    m_frm.dialogs().setNextAnswer(QMessageBox::Yes);
    m_frm.ExprotBtn()->click();
    const QByteArray listed = bytes(path(QStringLiteral("listed.xml")));
    EXPECT_EQ(countIn(listed), "1");
    EXPECT_TRUE(listed.contains("body=\"second\"")) << listed.constData();
    EXPECT_FALSE(listed.contains("body=\"first\""));

    // No to replacing: the file stays as it was. Yes, then No to "only those": all of it.
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("phone.xml")), 3);
    // Answers are consumed in the order the questions come. Here the replace question takes the
    // No, and the export stops before asking anything else.
    m_frm.dialogs().setNextAnswer(QMessageBox::No);
    m_frm.ExprotBtn()->click();
    EXPECT_EQ(bytes(path(QStringLiteral("phone.xml"))), whole);
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("listed.xml")), 3);
    // First answer: Yes to replacing. Second answer: No to "only those", so the whole backup of
    // three is written although one row is listed.
    m_frm.dialogs().setNextAnswer(QMessageBox::Yes);
    m_frm.dialogs().setNextAnswer(QMessageBox::No);
    m_frm.ExprotBtn()->click();
    EXPECT_EQ(countIn(bytes(path(QStringLiteral("listed.xml")))), "3");
}

// A message another program deleted after the import is left out of the
// export and of the report, and each says so once it is done.
TEST_F(MainFrmExportTest, MessagesDeletedMeanwhileAreLeftOutAndSaidSo) {
    // Deletes through a separate connection after the import, so the listed result set still holds
    // the row.
    testdb::exec(path(QStringLiteral("backup.db")), QStringLiteral("delete from sms where address='222'"));
    m_frm.dialogs().clearShown();
    m_frm.dialogs().setNextSaveFile(path(QStringLiteral("left")), 1);
    m_frm.ExprotBtn()->click();
    EXPECT_EQ(bytes(path(QStringLiteral("left.csv"))), QByteArray("\xEF\xBB\xBF"
                                                                  "111,d1,\"first\"\r\n"
                                                                  "333,d3,\"third\"\r\n"));
    ASSERT_EQ(m_frm.dialogs().shown().size(), 1);
    // A single deletion gives the singular wording.
    EXPECT_EQ(m_frm.dialogs().shown().last().text,
              "1 message was left out of the export because another program deleted it after the backup "
              "was opened.");

    testdb::exec(path(QStringLiteral("backup.db")), QStringLiteral("delete from sms where address='111'"));
    m_frm.dialogs().clearShown();
    // Runs inside the modal preview. It polls up to 2000 times at 5 ms, about ten seconds, until
    // the pages are built, so the note about left-out messages is raised before the dialog
    // returns.
    m_frm.dialogs().setNextDialogHandler([&](QDialog& dialog) {
        auto& preview = dynamic_cast<ReportPreview&>(dialog);
        preview.show();
        for (int i = 0; i < 2000 && preview.widget()->isBuilding(); ++i)
            QTest::qWait(5);
        EXPECT_FALSE(preview.widget()->isBuilding());
        return int(QDialog::Accepted);
    });
    // Both deleted rows are now gone from the file, so the report counts 2 and uses the plural
    // wording.
    m_frm.PrintBtnClick();
    ASSERT_EQ(m_frm.dialogs().shown().size(), 2); // the preview, then the note over it
    EXPECT_EQ(m_frm.dialogs().shown().last().caption, "Preview");
    EXPECT_EQ(m_frm.dialogs().shown().last().text,
              "2 messages were left out of the report because another program deleted them after the "
              "backup was opened.");
}

} // namespace
