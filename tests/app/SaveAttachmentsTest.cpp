// The grid's menu: "Save attachments…" on a message that has some, into the
// folder the user picks.

#include "app/TMainFrm.h"
#include "support/AttachmentBackup.h"
#include "support/TestDb.h"
#include "views/MessageGrid.h"
#include "views/MessageGridModel.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Same window setup as the import tests, without a settings file in the temporary folder. Only
// backups are written there.
class SaveAttachmentsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TMainFrm window{MainFrmOptions{.startWebLookup = false}};

    void SetUp() override {
        window.dialogs().setScripted(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Asserts so a failed open ends the calling test helper before any menus are looked for.
    void open(const QString& backup) {
        window.OpenFile(backup);
        ASSERT_TRUE(window.MainQuery().isOpen());
    }

    // The row of the message with this text.
    int rowOf(const QString& body) const {
        MessageGridModel* model = window.MainDbGrid()->gridModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, MessageGridModel::Content).data().toString() == body)
                return row;
        }
        ADD_FAILURE() << "no row says " << body.toStdString();
        return 0;
    }

    // A right click on the message's row: the menu it brings up, if any.
    QMenu* rightClick(int row) {
        MessageGrid* grid = window.MainDbGrid();
        const QPoint at = grid->visualRect(grid->gridModel()->index(row, MessageGridModel::Content)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    static QStringList texts(const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions())
            texts << action->text();
        return texts;
    }
};

// Every message's menu starts with the conversation window's item.
const QString kShowConversation = QStringLiteral("Show conversation");

// In the attachment backup, "look" and "again" have parts and "just words" has none, so only the
// first two menus gain the save item, placed after the conversation item.
TEST_F(SaveAttachmentsTest, OnlyAMessageWithAttachmentsHasTheItem) {
    const QString backup = dir.filePath(QStringLiteral("b.quillet.db"));
    testdb::writeAttachmentBackup(backup);
    open(backup);
    for (const char* body : {"look", "again"}) {
        SCOPED_TRACE(body);
        QMenu* menu = rightClick(rowOf(QString::fromUtf8(body)));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(texts(menu), (QStringList{kShowConversation, QStringLiteral("Save attachments…")}));
        menu->close();
    }
    QMenu* menu = rightClick(rowOf(QStringLiteral("just words")));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu), QStringList{kShowConversation});
    menu->close();

    // A backup made without the tables of parts: no such item anywhere.
    const QString plain = dir.filePath(QStringLiteral("plain.db"));
    testdb::makeDb(plain, QLatin1String(testdb::kSmsTable) +
                              QStringLiteral("insert into sms(_id,body,type) values(1,'look',1);"));
    open(plain);
    menu = rightClick(rowOf(QStringLiteral("look")));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu), QStringList{kShowConversation});
    menu->close();
}

TEST_F(SaveAttachmentsTest, SavesTheMessagesAttachmentsIntoTheChosenFolder) {
    const QString backup = dir.filePath(QStringLiteral("b.quillet.db"));
    testdb::writeAttachmentBackup(backup);
    open(backup);
    const QString folder = dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(folder));

    // Cancelling the folder dialog saves nothing and says nothing.
    QMenu* menu = rightClick(rowOf(QStringLiteral("again")));
    ASSERT_NE(menu, nullptr);
    // No folder is queued, so the folder dialog returns none and no box may follow.
    window.dialogs().clearShown();
    // The save item is the last action in the menu.
    menu->actions().constLast()->trigger();
    QTest::qWait(50);
    EXPECT_TRUE(window.dialogs().shown().isEmpty());
    EXPECT_TRUE(QDir(folder).isEmpty());

    menu = rightClick(rowOf(QStringLiteral("again")));
    ASSERT_NE(menu, nullptr);
    window.dialogs().setNextFolder(folder);
    menu->actions().constLast()->trigger();
    // Polls for up to 20 seconds because the result box may come after trigger returns.
    QTRY_COMPARE_WITH_TIMEOUT(window.dialogs().shown().size(), 1, 20000);
    const Dialogs::Shown shown = window.dialogs().shown().constFirst();
    EXPECT_EQ(shown.text, QStringLiteral("2 files were saved in %1.").arg(QDir::toNativeSeparators(folder)));
    EXPECT_EQ(shown.icon, Dialogs::Icon::Information);

    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char('|')).toStdString();
    // The details list one saved file name per line. They are sorted to match the directory
    // listing, which is sorted by name.
    QStringList listed = shown.details.split(QLatin1Char('\n'));
    listed.sort();
    EXPECT_EQ(listed, files);
    // Saved names end with the sender's number and the attachment's own name. Sorting by name puts
    // the vcf before the jpg.
    EXPECT_TRUE(files[0].endsWith(QStringLiteral(" +447700900123 attachment.vcf")));
    EXPECT_TRUE(files[1].endsWith(QStringLiteral(" +447700900123 pic.jpg")));
    QFile picture(QDir(folder).filePath(files[1]));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_EQ(picture.readAll(), QByteArray("second picture"));

    // The message with the big picture and a clip the source did not hold.
    window.dialogs().clearShown();
    menu = rightClick(rowOf(QStringLiteral("look")));
    ASSERT_NE(menu, nullptr);
    window.dialogs().setNextFolder(folder);
    menu->actions().constLast()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(window.dialogs().shown().size(), 1, 20000);
    EXPECT_EQ(window.dialogs().shown().constFirst().text,
              QStringLiteral("2 files were saved in %1.\n\n1 attachment was not saved: the backup keeps no "
                             "data for it.")
                  .arg(QDir::toNativeSeparators(folder)));
    // The two files saved earlier plus the two new ones. The missing clip adds nothing.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4);
}

} // namespace
