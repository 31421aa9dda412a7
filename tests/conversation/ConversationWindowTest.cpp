// The conversation window over a real main window: how it opens, what it
// shows, how it follows the main window, and its keys, find and readers.

#include "conversation/ConversationWindow.h"
#include "app/CommandLine.h"
#include "app/TMainFrm.h"
#include "backup/BackupFile.h"
#include "conversation/ConversationView.h"
#include "conversation/ConversationWindows.h"
#include "conversation/PeriodDialog.h"
#include "conversation/PictureViewer.h"
#include "conversation/ThumbnailLoader.h"
#include "navigation/NavigationTree.h"
#include "store/ConversationReader.h"
#include "support/QtPrinters.h"
#include "support/TestDb.h"
#include "ui/Dialogs.h"
#include "views/LazyPlainText.h"
#include "views/MessageGrid.h"

#include <QAccessible>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// 2024-03-01 09:00 UTC; each message one hour after the one before.
constexpr qint64 kStart = 1709283600000LL;
// Milliseconds in an hour, matching the epoch-millisecond dates the sms rows store: message i is
// dated kStart + i * kHour.
constexpr qint64 kHour = 3600000LL;

// Each test builds a backup at path inside a temporary directory, then opens it in a fresh main
// window through openWindow(). The helpers below locate the single conversation window that
// results, or its Export menu choices.
class ConversationWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Initialised from dir, which works only because dir is declared above and so is constructed
    // first.
    QString path = dir.filePath(QStringLiteral("backup.db"));
    // Set by openWindow(); a second call replaces it and destroys the earlier main window.
    std::unique_ptr<TMainFrm> window;

    // Thread 1: `count` messages with 555, alternating received and sent;
    // thread 2: two messages with 777.
    void make(int count) {
        // The multi-row insert is built as text. Every thread-1 row ends with a comma, so the two
        // thread-2 rows appended below close the list.
        QString sql =
            QStringLiteral("insert into sms(_id,thread_id,address,date,date_text,type,body) values");
        // Message i gets id i and date kStart + i hours. Its type is 1 for odd i and 2 for even,
        // so message 1 is received and message 2 sent, as the screen-reader test expects.
        for (int i = 1; i <= count; ++i)
            sql += QStringLiteral("(%1,1,'555',%2,'d',%3,'message %1'),")
                       .arg(i)
                       .arg(kStart + i * kHour)
                       .arg(i % 2 ? 1 : 2);
        // The thread-2 ids continue after thread 1's so _id stays unique; its second row is dated
        // one hour after its first.
        sql += QStringLiteral("(%1,2,'777',%2,'d',1,'Ça va?'),(%3,2,'777',%4,'d',2,'ça va')")
                   .arg(count + 1)
                   .arg(kStart)
                   .arg(count + 2)
                   .arg(kStart + kHour);
        // makeDb is given the sms table's schema followed by the insert, so the file exists before
        // the window opens it.
        testdb::makeDb(path, QLatin1String(testdb::kSmsTable) + sql);
        openWindow();
    }

    void openWindow() {
        window = std::make_unique<TMainFrm>(MainFrmOptions{.startWebLookup = false});
        // Scripted dialogs do not block. Tests queue answers with setNextAnswer, setNextSaveFile
        // and setNextDialogHandler, and read back what was shown through shown() and
        // lastSaveProposal().
        window->dialogs().setScripted(true);
        window->show();
        // An ASSERT in this void helper returns only from the helper, not from the test; the
        // caller then fails on its own checks, such as a null result from only().
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->OpenFile(path);
        // Without a live connection, every later query in the test would run against nothing.
        ASSERT_TRUE(window->DbConnecttion().isConnected());
    }

    // One attachment for makeWithParts: its content type, file name and bytes.
    struct Attached {
        const char* type;
        const char* name;
        QByteArray bytes;
    };
    // Thread 1 with 555: `before` short messages, then one whose body is
    // `body` with the parts `parts`, each hour after the one before.
    void makeWithParts(int before, const char* body, const std::vector<Attached>& parts) {
        {
            // Written through BackupFile so parts are stored the way that format needs. The
            // enclosing block ends before openWindow, so the writer is destroyed before the file
            // is read.
            BackupFile out(path);
            BackupRow row;
            row.threadId = 1;
            row.address = "555";
            row.type = 1;
            // Runs before + 1 times. Indexes 0 to before - 1 get bodies "message 1" onward, and
            // index before gets body and the parts. With before = 20, message 21, at kStart + 20
            // hours, carries them.
            for (int i = 0; i <= before; ++i) {
                const std::string text = "message " + std::to_string(i + 1);
                row.date = kStart + i * kHour;
                // text outlives this view for the whole iteration, so the view is still valid when
                // append uses it.
                row.body = i < before ? std::string_view(text) : std::string_view(body);
                const std::int64_t id = out.append(row);
                // Only the last message gets parts; continue skips the part loop for the others.
                if (i < before)
                    continue;
                // Parts are numbered 0, 1, … in the order given, which is the order the chips are
                // expected in.
                int seq = 0;
                for (const Attached& a : parts) {
                    // Each part is begun, written and finished in turn, before the next one
                    // begins.
                    BackupFile::Part part = out.beginPart(id, seq++, {.contentType = a.type, .name = a.name});
                    part.write(a.bytes.constData(), a.bytes.size());
                    part.finish();
                }
            }
            // finish and then commit, both before the block ends and the window reads the file.
            out.finish();
            out.commit();
        }
        openWindow();
    }

    // Null unless exactly one conversation window is open. A test expecting one then fails at its
    // ASSERT_NE rather than picking the wrong window.
    ConversationWindow* only() {
        const QList<ConversationWindow*> open = window->conversations()->windows();
        return open.size() == 1 ? open.first() : nullptr;
    }

    // The conversation with 555, in the one window open.
    ConversationWindow* open555() {
        // The bool this returns is ignored here; only() does the checking.
        window->ShowConversationOf("555");
        return only();
    }

    // The choice of the window's Export menu that reads `text`; none when it has none.
    static QAction* exportAction(ConversationWindow* conversation, const QString& text) {
        // Searches every tool button in the window for the one labelled Export that has a menu.
        // The action text is then matched with its & mnemonic marker included.
        for (QToolButton* button : conversation->findChildren<QToolButton*>()) {
            if (button->text() != QLatin1String("Export") || !button->menu())
                continue;
            for (QAction* a : button->menu()->actions()) {
                if (a->text() == text)
                    return a;
            }
        }
        return nullptr;
    }
    // The one open conversation window, active as a window manager makes it.
    ConversationWindow* active() {
        ConversationWindow* conversation = only();
        if (conversation) {
            // activateWindow only requests activation; the wait below lasts until the window
            // system grants it, so keys and focus behave as for a user.
            conversation->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(conversation));
        }
        return conversation;
    }
};

TEST_F(ConversationWindowTest, OpensOncePerConversationFromGridTreeAndAddress) {
    make(5);
    // The grid's current message (row 3 of all: message 3 of thread 1).
    window->MainQuery().moveTo(2);
    window->MainDbGrid()->setFocus();
    window->ShowConversation();
    ConversationWindow* first = only();
    ASSERT_NE(first, nullptr);
    // The five messages of thread 1, opened at index 2: the grid's current message becomes the
    // view's current one.
    EXPECT_EQ(first->reader().count(), 5);
    EXPECT_EQ(first->view()->currentIndex(), 2);
    EXPECT_TRUE(first->windowTitle().startsWith("555"));

    // The same conversation through its address raises the same window.
    EXPECT_TRUE(window->ShowConversationOf("555"));
    EXPECT_EQ(only(), first);
    // The tree's node of the other one, with Ctrl+T while the tree has the keys.
    NavigationTree* tree = window->MainTree();
    // Walks the children of the Contacts node to find the one captioned 777.
    const QModelIndex contacts = tree->treeModel()->indexOf(tree->ContactsRoot());
    QModelIndex other;
    for (int i = 0; i < tree->treeModel()->rowCount(contacts); ++i) {
        const QModelIndex node = tree->treeModel()->index(i, 0, contacts);
        if (tree->treeModel()->nodeAt(node)->data.Caption == "777")
            other = node;
    }
    ASSERT_TRUE(other.isValid());
    tree->setCurrentIndex(other);
    tree->setFocus();
    // The key goes to the main window; with the tree focused, Ctrl+T opens the conversation of the
    // tree's current node.
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(window->conversations()->windows().size(), 2);
    ConversationWindow* second = window->conversations()->windows().last();
    EXPECT_EQ(second->reader().count(), 2);
    // Opened from the tree, it shows the last message.
    EXPECT_EQ(second->view()->currentIndex(), 1);

    // Cleared first, so shown() afterwards holds only the message about the unknown address.
    window->dialogs().clearShown();
    // 999 has no messages: the call returns false and shows exactly one dialog naming the address.
    EXPECT_FALSE(window->ShowConversationOf("999"));
    ASSERT_EQ(window->dialogs().shown().size(), 1);
    EXPECT_TRUE(window->dialogs().shown().last().text.contains("999"));

    // Opening another backup closes them: they read the old one.
    window->OpenFile(path);
    // Reopening even the same path closes every conversation window.
    EXPECT_TRUE(window->conversations()->windows().isEmpty());
}

TEST_F(ConversationWindowTest, FollowsEditsAndDeletesOfTheMainWindowAtOnce) {
    make(5);
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    EXPECT_EQ(view->contentAt(1).body, "message 2");

    // Row 1 of the main query is message 2. The view shows the new body with no reload call.
    window->MainQuery().setField(1, MessageQuery::Field::Body, QStringLiteral("changed"));
    EXPECT_EQ(view->contentAt(1).body, "changed");

    window->MainQuery().moveTo(0);
    // Queued before the click, since the scripted delete confirmation takes the next answer.
    window->dialogs().setNextAnswer(QMessageBox::Ok);
    window->DelBtn()->click();
    // Row 0, message 1, is gone: four remain, and the edited message is now at index 0.
    EXPECT_EQ(conversation->reader().count(), 4);
    EXPECT_EQ(view->contentAt(0).body, "changed");
    // The first message now starts the day.
    EXPECT_FALSE(view->contentAt(0).dayText.isEmpty());
    EXPECT_TRUE(view->contentAt(1).dayText.isEmpty());
}

TEST_F(ConversationWindowTest, KeysScrollFindAndClose) {
    // 300 messages are more than a viewport shows, so paging and find have somewhere to move.
    make(300);
    open555();
    ConversationWindow* conversation = active();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    view->setFocus();
    // A conversation opened by address starts scrolled to its end, at index 299.
    EXPECT_EQ(view->lastVisible(), 299);

    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(view->firstVisible(), 0);
    EXPECT_EQ(view->currentIndex(), 0);
    // PageDown must move by at most one page. The new first visible index must be above 0 and no
    // later than the last one shown before.
    const int shown = view->lastVisible();
    QTest::keyClick(view, Qt::Key_PageDown);
    EXPECT_GT(view->firstVisible(), 0);
    EXPECT_LE(view->firstVisible(), shown);
    QTest::keyClick(view, Qt::Key_PageUp);
    EXPECT_EQ(view->firstVisible(), 0);
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(view->lastVisible(), 299);
    EXPECT_EQ(view->currentIndex(), 299);
    // At the end the last bubble's bottom is the viewport's.
    const QRect last = view->itemRect(299);
    // QRect's bottom is inclusive, hence height - 1.
    EXPECT_EQ(last.bottom(), view->viewport()->height() - 1);

    // Find: Ctrl+F, then Enter for the next, Shift+Enter for the previous.
    QTest::keyClick(conversation, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(conversation->findBar()->isVisible());
    EXPECT_TRUE(conversation->findEdit()->hasFocus());
    // Typed in capitals against lower-case bodies, so the find is expected to ignore case.
    QTest::keyClicks(conversation->findEdit(), "MESSAGE 12");
    QLabel* status = conversation->findStatus();
    // The first Enter looks through every message before it moves, and
    // says so meanwhile; the count comes with the move.
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return);
    EXPECT_TRUE(status->text().startsWith("Searching")) << status->text().toStdString();
    // Right after Enter the search is still running, so the current message has not moved yet.
    EXPECT_EQ(view->currentIndex(), 299);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->text().startsWith("Searching"); }));
    // Among 300 messages, "message 12" matches message 12 and messages 120 to 129: eleven matches,
    // at index 11 and indexes 119 to 128. From 299 the next match wraps round to 11.
    EXPECT_EQ(view->currentIndex(), 11); // from the end it starts again at the top
    EXPECT_EQ(status->text(), "1 of 11");
    EXPECT_EQ(view->findCurrent(), 11);
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return);
    // The match after index 11 is index 119, the second of eleven.
    EXPECT_EQ(view->currentIndex(), 119); // "message 120"
    EXPECT_EQ(status->text(), "2 of 11");
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->currentIndex(), 11);
    EXPECT_EQ(status->text(), "1 of 11");
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return, Qt::ShiftModifier);
    // Shift+Enter from the first match wraps backward to the last one, index 128.
    EXPECT_EQ(view->currentIndex(), 128); // round past the start to "message 129"
    EXPECT_EQ(status->text(), "11 of 11");
    EXPECT_TRUE(view->itemRect(128).isValid());
    // Editing the text resets findCurrent to -1 at once, before any search runs.
    conversation->findEdit()->setText("nowhere");
    EXPECT_EQ(view->findCurrent(), -1);
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->text().startsWith("Searching"); }));
    EXPECT_EQ(status->text(), "Not found");
    // A failed search leaves the current message where it was.
    EXPECT_EQ(view->currentIndex(), 128);

    // Go to date: the first message on or after that day.
    conversation->goToDate(QDateTime::fromMSecsSinceEpoch(kStart + 100 * kHour).date());
    const int index = view->currentIndex();
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(*conversation->reader().dateAt(index)).date(),
              QDateTime::fromMSecsSinceEpoch(kStart + 100 * kHour).date());
    EXPECT_NE(QDateTime::fromMSecsSinceEpoch(*conversation->reader().dateAt(index - 1)).date(),
              QDateTime::fromMSecsSinceEpoch(kStart + 100 * kHour).date());

    // Esc in the find box closes the box; in the window, the window.
    conversation->findEdit()->setFocus();
    // Esc in the find box closes only the box, not the window.
    QTest::keyClick(conversation->findEdit(), Qt::Key_Escape);
    EXPECT_FALSE(conversation->findBar()->isVisible());
    // QPointer turns null when the window is deleted, which shows whether Esc closed it.
    QPointer<ConversationWindow> guard(conversation);
    QTest::keyClick(view, Qt::Key_Escape);
    // The window goes through deferred deletion; delivering the pending DeferredDelete events lets
    // the guard see it gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(window->conversations()->windows().isEmpty());
}

TEST_F(ConversationWindowTest, FindMarksItsCurrentMatchApartAndEscStopsIt) {
    // With 3000 messages, "message 129" has eleven matches: message 129 and messages 1290 to 1299,
    // at index 128 and indexes 1289 to 1298.
    make(3000);
    open555();
    ConversationWindow* conversation = active();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    QLabel* status = conversation->findStatus();
    QTest::keyClick(conversation, Qt::Key_F, Qt::ControlModifier);
    // "message 129" and "message 1290" to "message 1299".
    QTest::keyClicks(conversation->findEdit(), "message 129");
    // Shift+Enter from the end searches backward and lands on the last match, message 1299 at
    // index 1298, counted 11 of 11.
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "11 of 11"; }));
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(status->text(), "10 of 11");
    ASSERT_EQ(view->currentIndex(), 1297); // "message 1298", with "message 1299" below it

    // The current match in its own colour, the others in theirs.
    const QImage shown = view->viewport()->grab().toImage();
    // Counts pixels of one exact colour inside a bubble's text area, moved into viewport
    // coordinates, with rows clipped to the grabbed image.
    const auto pixels = [&](int index, const QColor& colour) {
        const QRect text = view->layoutAt(index).text.translated(view->itemRect(index).topLeft());
        int n = 0;
        for (int y = std::max(0, text.top()); y <= std::min(shown.height() - 1, text.bottom()); ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                n += shown.pixelColor(x, y) == colour;
        return n;
    };
    const ConversationStyle& style = view->style();
    // The current match at 1297 shows only currentHighlight and the match below it shows only
    // highlight, so the two colours have to differ.
    EXPECT_GT(pixels(1297, style.currentHighlight), 0);
    EXPECT_EQ(pixels(1297, style.highlight), 0);
    EXPECT_GT(pixels(1298, style.highlight), 0);
    EXPECT_EQ(pixels(1298, style.currentHighlight), 0);

    // A search under way stops with Esc, and moves nowhere; Esc again closes the box.
    conversation->findEdit()->setText("nowhere");
    // With 3000 messages and no match, the search is still running when Esc arrives.
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return);
    EXPECT_TRUE(status->text().startsWith("Searching")) << status->text().toStdString();
    QTest::keyClick(conversation->findEdit(), Qt::Key_Escape);
    // The first Esc stops the search but keeps the box. After a 100 ms wait the status still reads
    // Stopped, so no late result overwrote it, and the current message is still 1297.
    EXPECT_EQ(status->text(), "Stopped");
    EXPECT_TRUE(conversation->findBar()->isVisible());
    QTest::qWait(100);
    EXPECT_EQ(status->text(), "Stopped");
    EXPECT_EQ(view->currentIndex(), 1297);
    QTest::keyClick(conversation->findEdit(), Qt::Key_Escape);
    EXPECT_FALSE(conversation->findBar()->isVisible());
}

TEST_F(ConversationWindowTest, ScreenReadersHearEachBubble) {
    make(3);
    open555();
    ConversationWindow* conversation = active();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    view->setFocus();
    // The view is exposed to screen readers as a list with one item per message.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    const QString first = list->child(0)->text(QAccessible::Name);
    // Message 1 has type 1 and is announced as Received; message 2, type 2, as Sent.
    EXPECT_TRUE(first.startsWith("Received, ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith(": message 1")) << first.toStdString();
    EXPECT_TRUE(list->child(1)->text(QAccessible::Name).startsWith("Sent, "));
    EXPECT_EQ(list->child(1)->role(), QAccessible::ListItem);
    EXPECT_EQ(list->indexOfChild(list->child(2)), 2);
    // The focused item follows the current message, which is the last one, message 3, on opening.
    ASSERT_NE(list->focusChild(), nullptr);
    EXPECT_TRUE(list->focusChild()->text(QAccessible::Name).endsWith("message 3"));
}

TEST_F(ConversationWindowTest, ReactionsEditsNotesAndUnsentShowOnTheirBubbles) {
    {
        BackupFile out(path);
        // person() returns the id that the reactions below refer to.
        const std::int64_t ann = out.person("555", "Ann");
        BackupRow row;
        row.threadId = 1;
        row.address = "555";
        row.type = 2;
        row.date = kStart;
        row.body = "see you at noon";
        // This message gets an edit date, a note and all three reactions.
        const std::int64_t edited = out.append(row);
        MessageDetails details;
        details.dateEdited = kStart + kHour;
        details.note = "it was edited; this is its last text";
        out.addDetails(edited, details);
        row.date = kStart + 2 * kHour;
        // An empty body with a retraction date: this message is expected to show Unsent.
        row.body = "";
        row.type = 1;
        MessageDetails retracted;
        retracted.dateRetracted = kStart + 3 * kHour;
        out.addDetails(out.append(row), retracted);
        // Three reactions from one person, in order 0 to 2: loved, that love removed, then liked.
        // Only one is expected on the bubble, and the spoken text names only liked.
        out.addReaction(edited, 0, {.personId = ann, .kind = "loved"});
        out.addReaction(edited, 1, {.personId = ann, .kind = "loved", .removed = true});
        out.addReaction(edited, 2, {.personId = ann, .kind = "liked"});
        out.finish();
        out.commit();
    }
    openWindow();
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(conversation));
    ConversationView* view = conversation->view();
    const BubbleLayout& first = view->layoutAt(0);
    ASSERT_EQ(first.reactions.size(), 1u);
    EXPECT_FALSE(first.note.isEmpty());
    EXPECT_TRUE(first.unsent.isEmpty());
    // Under the bubble, on its side, above the time.
    EXPECT_GT(first.reactions[0].box.top(), first.bubble.bottom());
    EXPECT_LT(first.reactions[0].box.bottom(), first.time.top());
    EXPECT_EQ(first.reactions[0].box.right(), first.bubble.right());
    const BubbleLayout& second = view->layoutAt(1);
    EXPECT_FALSE(second.unsent.isEmpty());
    EXPECT_TRUE(second.reactions.empty());

    // The pill is painted where the layout has it.
    const QPoint pill = view->itemRect(0).topLeft() + first.reactions[0].box.topLeft() +
                        QPoint(1, first.reactions[0].box.height() / 2);
    const QImage shown = view->viewport()->grab().toImage();
    EXPECT_NE(shown.pixelColor(pill), shown.pixelColor(pill - QPoint(3, 0)));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 2);
    const QString said = list->child(0)->text(QAccessible::Name);
    // The spoken text runs: body, then (Edited), then the note in brackets, then the reactions.
    EXPECT_TRUE(
        said.endsWith(": see you at noon (Edited) (it was edited; this is its last text). Liked by Ann"))
        << said.toStdString();
    EXPECT_TRUE(list->child(1)->text(QAccessible::Name).endsWith(": Unsent"));
}

TEST_F(ConversationWindowTest, TextIsSelectableAndCopyable) {
    make(3);
    open555();
    ConversationWindow* conversation = active();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    view->setFocus();
    // Nothing selected: Ctrl+C copies the current message.
    view->setCurrentIndex(1);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "message 2");

    // A drag over the first bubble's text selects its start.
    const QRect text = view->layoutAt(0).text.translated(view->itemRect(0).topLeft());
    // The drag presses near the left of the text and releases at its centre. The selection is
    // therefore a prefix of "message 1", shorter than its 9 characters.
    const QPoint from(text.left() + 1, text.center().y());
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    // Built by hand so the move reports the left button as held during the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(text.center().x(), text.center().y()),
                     view->viewport()->mapToGlobal(QPointF(text.center())), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, text.center());
    const QString selected = view->selectedText();
    EXPECT_FALSE(selected.isEmpty());
    EXPECT_TRUE(QStringLiteral("message 1").startsWith(selected)) << selected.toStdString();
    EXPECT_LT(selected.size(), 9);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
}

TEST_F(ConversationWindowTest, AHugeMessageShowsItsStartAndShowAllOpensTheWholeText) {
    // hex() turns 10,000,000 zero bytes into 20,000,000 '0' digits, and replace makes each one an
    // 'x', giving a body of 20,000,000 characters.
    testdb::makeDb(path, QLatin1String(testdb::kSmsTable) +
                             "insert into sms(_id,thread_id,address,date,type,body) values"
                             "(1,1,'555',1709283600000,1,replace(hex(zeroblob(10000000)),'0','x'))");
    openWindow();
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    const BubbleLayout& layout = view->layoutAt(0);
    // The bubble keeps only the first kBubbleShownChars characters, plus a link to show
    // everything.
    EXPECT_EQ(layout.shownText.size(), kBubbleShownChars);
    ASSERT_FALSE(layout.showAll.isEmpty());
    // The link is at the bottom of a bubble far taller than the window:
    // scrolled into sight, the bubble's top is out of it.
    view->scrollToEnd();
    const QPoint link = view->itemRect(0).topLeft() + layout.showAll.center();
    ASSERT_TRUE(view->viewport()->rect().contains(link));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, link);
    // The whole text opens in a QPlainTextEdit filled lazily: some text is still unloaded, and
    // fewer than 20,000,000 characters are in the editor.
    QList<QPlainTextEdit*> wholes = conversation->findChildren<QPlainTextEdit*>();
    ASSERT_EQ(wholes.size(), 1);
    QPlainTextEdit* whole = wholes.first();
    ASSERT_NE(LazyPlainText::of(whole), nullptr);
    EXPECT_GT(LazyPlainText::of(whole)->remaining(), 0);
    EXPECT_LT(whole->toPlainText().size(), 20000000);

    // And from the keyboard: Enter on the message.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    // Enter opens a second viewer rather than reusing the first.
    EXPECT_EQ(conversation->findChildren<QPlainTextEdit*>().size(), 2);
}

TEST_F(ConversationWindowTest, AChipCutOffAtTheWindowsEdgeActsOnItself) {
    // 20 short messages, then one whose two body lines name its two parts; reader().count() is 21,
    // so the last index is 20.
    makeWithParts(20, "[attachment: application/pdf ticket.pdf]\n[attachment: text/x-vcard bob.vcf]",
                  {{"application/pdf", "ticket.pdf", QByteArray(84, 'p')},
                   {"text/x-vcard", "bob.vcf", QByteArray("BEGIN:VCARD\nEND:VCARD\n")}});
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(conversation));
    ConversationView* view = conversation->view();
    const int last = conversation->reader().count() - 1;
    // The chips show the attachments; the body's lines for them do not show again.
    EXPECT_EQ(view->contentAt(last).body, "");
    const BubbleLayout& layout = view->layoutAt(last);
    ASSERT_EQ(layout.attachments.size(), 2u);
    // Scrolled so that the window's edge runs just below the first chip.
    view->scrollByPixels(view->itemRect(last).top() + layout.attachments[0].bottom() -
                         (view->viewport()->height() - 5));
    const QRect ticket = layout.attachments[0].translated(view->itemRect(last).topLeft());
    ASSERT_TRUE(view->viewport()->rect().contains(ticket));
    ASSERT_GT(view->itemRect(last).bottom(), view->viewport()->height());

    // Its whole name and size in a tooltip.
    QHelpEvent help(QEvent::ToolTip, ticket.center(), view->viewport()->mapToGlobal(ticket.center()));
    QCoreApplication::sendEvent(view->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), view->contentAt(last).attachments[0].label);
    EXPECT_TRUE(QToolTip::text().startsWith("ticket.pdf (")) << QToolTip::text().toStdString();

    // The menu of the chip clicked: Save as proposes its name.
    window->dialogs().setNextSaveCancelled();
    // The chip's menu runs its own event loop once clicked. This zero-delay timer, queued before
    // the click, fires inside that loop, triggers Save and closes the menu.
    QTimer::singleShot(0, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                if (action->text().startsWith("&Save"))
                    action->trigger();
            menu->close();
        }
    });
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, ticket.center());
    EXPECT_EQ(window->dialogs().lastSaveProposal(), "ticket.pdf");
}

// Receives https links through QDesktopServices::setUrlHandler, which calls the open slot by name;
// each url is recorded rather than opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(ConversationWindowTest, PicturesShowAsThumbnailsAndLinksOpenByTheDesktop) {
    // A solid red picture, so any pixel of its thumbnail can be checked by colour alone.
    QImage red(800, 600, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    {
        BackupFile out(path);
        BackupRow row;
        row.threadId = 1;
        row.address = "555";
        row.type = 1;
        row.date = kStart;
        row.body = "see https://example.org/x";
        const std::int64_t id = out.append(row);
        BackupFile::Part part = out.beginPart(id, 0, {.contentType = "image/png", .name = "red.png"});
        part.write(png.constData(), png.size());
        part.finish();
        out.finish();
        out.commit();
    }
    openWindow();
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(conversation));
    const BubbleLayout& layout = view->layoutAt(0);
    ASSERT_EQ(layout.attachments.size(), 1u);
    const QPoint picture = view->itemRect(0).topLeft() + layout.attachments[0].center();

    // Decoded off the window's thread, then painted.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view->viewport()->grab().toImage().pixelColor(picture) == Qt::red; }));

    UrlCatcher catcher;
    // Registered only around the click and removed right after, so the handler never outlives
    // catcher.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    // A point 40 pixels into the first line of text, which the test takes to fall on the link
    // after "see ".
    const QPoint link = view->itemRect(0).topLeft() + layout.text.topLeft() + QPoint(40, 5);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, link);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.urls, (QList<QUrl>{QUrl("https://example.org/x")}));
}

TEST_F(ConversationWindowTest, APictureOpensFittedToItsWindowAndZooms) {
    const QColor orange(255, 128, 0);
    // 2400x1600, blue with its top-left 1200x800 quarter orange, so a fitted view can be checked
    // by sampling two quarters.
    QImage photo(2400, 1600, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    QPainter(&photo).fillRect(0, 0, 1200, 800, orange);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    makeWithParts(0, "[attachment: image/png photo.png]", {{"image/png", "photo.png", png}});
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(conversation));
    ConversationView* view = conversation->view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->itemRect(0).topLeft() + view->layoutAt(0).attachments[0].center());
    PictureWindow* picture = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<PictureWindow*>(top))
            picture = found;
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picture));
    PictureViewer* viewer = picture->viewer();

    // All of it in sight: the orange quarter and the blue rest.
    const double fitted = viewer->scale();
    EXPECT_LT(fitted, 1.0);
    const QRect rect = viewer->pictureRect();
    EXPECT_TRUE(viewer->viewport()->rect().contains(rect));
    const QImage shown = viewer->viewport()->grab().toImage();
    // topLeft + quarter is the centre of the orange top-left quarter, and center + quarter the
    // centre of the blue bottom-right one.
    const QPoint quarter(rect.width() / 4, rect.height() / 4);
    EXPECT_EQ(shown.pixelColor(rect.topLeft() + quarter), orange);
    EXPECT_EQ(shown.pixelColor(rect.center() + quarter), QColor(Qt::blue));

    // + zooms in, 1 shows actual size so the rect equals the picture's 2400x1600, and 0 returns to
    // the fitted scale.
    QTest::keyClick(viewer, Qt::Key_Plus);
    EXPECT_GT(viewer->scale(), fitted);
    QTest::keyClick(viewer, Qt::Key_1);
    EXPECT_EQ(viewer->scale(), 1.0);
    EXPECT_EQ(viewer->pictureRect().size(), photo.size());
    QTest::keyClick(viewer, Qt::Key_0);
    EXPECT_EQ(viewer->scale(), fitted);
    picture->close();
}

// Saving proposes the conversation's name as a file name, in the folder the
// last save went to.
TEST_F(ConversationWindowTest, SavingProposesTheConversationsNameInTheLastFolder) {
    {
        BackupFile out(path);
        // A contact name full of characters file names cannot hold; each of / : " ? is expected to
        // become '_' in the proposal below.
        out.person("555", "Ann/Bob: \"Co\"?", "test");
        BackupRow row;
        row.threadId = 1;
        row.address = "555";
        row.type = 1;
        row.date = kStart;
        row.body = "hello";
        out.append(row);
        out.finish();
        out.commit();
    }
    openWindow();
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    QAction* webPage = exportAction(conversation, QStringLiteral("Save as &web page..."));
    QAction* pdf = exportAction(conversation, QStringLiteral("Save as &PDF..."));
    ASSERT_TRUE(webPage && pdf);
    Dialogs& dialogs = window->dialogs();

    // The contact's name, with each reserved character replaced by '_', followed by the address in
    // brackets.
    const QString name = QStringLiteral("Ann_Bob_ _Co__ (555)");
    dialogs.setNextSaveCancelled();
    webPage->trigger();
    const QFileInfo first(dialogs.lastSaveProposal());
    EXPECT_EQ(first.fileName(), name + QStringLiteral(".html"));
    // Before any save, the proposal points into a folder that exists.
    EXPECT_TRUE(first.absoluteDir().exists());

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("chats")));
    const QString saved = dir.filePath(QStringLiteral("chats/mine.html"));
    dialogs.setNextSaveFile(saved, 1);
    // This Yes answers the question shown after the save, whose informative text carries the
    // checksum.
    dialogs.setNextAnswer(QMessageBox::Yes); // "Copy SHA-256"
    webPage->trigger();
    ASSERT_TRUE(QFileInfo::exists(saved));
    // The file's checksum is offered once it is saved, and copied when asked.
    QFile written(saved);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(written.readAll(), QCryptographicHash::Sha256).toHex());
    ASSERT_FALSE(dialogs.shown().isEmpty());
    EXPECT_EQ(dialogs.shown().last().informative, QStringLiteral("SHA-256: ") + sha256);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sha256);
    dialogs.setNextSaveCancelled();
    pdf->trigger();
    // Though cancelled, this PDF save proposes the folder of the last save, chats/, with the .pdf
    // name.
    EXPECT_EQ(dialogs.lastSaveProposal(),
              dir.filePath(QStringLiteral("chats/")) + name + QStringLiteral(".pdf"));
}

// Export > Period... chooses the days the exports keep: OK stays off while
// the first day is after the last; the save then proposes a name with the
// days and writes only their messages.
TEST_F(ConversationWindowTest, APeriodChosenKeepsOnlyItsDaysInTheExports) {
    make(30); // from 2024-03-01 10:00 UTC, hourly: two days or three, by the zone
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    QAction* choosePeriod = exportAction(conversation, QStringLiteral("Perio&d..."));
    QAction* webPage = exportAction(conversation, QStringLiteral("Save as &web page..."));
    ASSERT_TRUE(choosePeriod && webPage);
    // Day of a message in local time, matching how the dialog and the export count days.
    const auto localDay = [](int message) {
        return QDateTime::fromMSecsSinceEpoch(kStart + message * kHour).date();
    };
    // The period is set to this single day, the local day of message 20.
    const QDate day = localDay(20);
    Dialogs& dialogs = window->dialogs();

    // The handler runs when the Period dialog is shown, and its return value is taken as the
    // dialog's result.
    dialogs.setNextDialogHandler([&](QDialog& shown) {
        auto& dialog = static_cast<PeriodDialog&>(shown);
        // At first the whole conversation, its fields at its own first and last days.
        EXPECT_FALSE(dialog.fromBox()->isChecked() || dialog.toBox()->isChecked());
        EXPECT_FALSE(dialog.fromEdit()->isEnabled());
        EXPECT_EQ(dialog.fromEdit()->date(), localDay(1));
        EXPECT_EQ(dialog.toEdit()->date(), localDay(30));
        QPushButton* ok = dialog.buttons()->button(QDialogButtonBox::Ok);
        dialog.fromBox()->setChecked(true);
        dialog.toBox()->setChecked(true);
        // With From after To, OK is disabled and the problem label shows; setting From equal to To
        // clears both.
        dialog.fromEdit()->setDate(day.addDays(1));
        dialog.toEdit()->setDate(day);
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_FALSE(dialog.problem()->isHidden());
        dialog.fromEdit()->setDate(day);
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_TRUE(dialog.problem()->isHidden());
        return int(QDialog::Accepted);
    });
    choosePeriod->trigger();
    // The Period action stays checked while a period is in force.
    EXPECT_TRUE(choosePeriod->isChecked());

    const QString saved = dir.filePath(QStringLiteral("period.html"));
    dialogs.setNextSaveFile(saved, 1);
    webPage->trigger();
    // The proposed name is the address followed by the chosen day in ISO form.
    EXPECT_EQ(QFileInfo(dialogs.lastSaveProposal()).fileName(),
              QStringLiteral("555 %1.html").arg(day.toString(Qt::ISODate)));
    QFile page(saved);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    int kept = 0;
    for (int i = 1; i <= 30; ++i) {
        SCOPED_TRACE(i);
        const bool inPeriod = localDay(i) == day;
        // A body is expected in the HTML as ">message i<" only if its local day is the chosen one.
        // The > and < stop "message 1" from matching inside "message 12".
        EXPECT_EQ(html.contains(QStringLiteral(">message %1<").arg(i).toUtf8()), inPeriod);
        kept += inPeriod;
    }
    // At least one message must be kept, or the check above would prove nothing.
    EXPECT_GT(kept, 0);

    // Cancel keeps the period chosen.
    dialogs.setNextDialogHandler([](QDialog&) { return int(QDialog::Rejected); });
    // Rejecting the dialog leaves the earlier period, and the checked state, in place.
    choosePeriod->trigger();
    EXPECT_TRUE(choosePeriod->isChecked());
}

TEST(ConversationThumbnailTest, DecodesToFitTheBoxAndNeverEnlarges) {
    const auto encoded = [](QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // 4000x1000 into a 400x300 box: width is the limit, at scale 0.1, giving 400x100 with the
    // aspect ratio kept.
    EXPECT_EQ(ThumbnailLoader::decode(encoded({4000, 1000}), {400, 300}).size(), QSize(400, 100));
    // 50x40 already fits, so it comes back at its own size, not enlarged.
    EXPECT_EQ(ThumbnailLoader::decode(encoded({50, 40}), {400, 300}).size(), QSize(50, 40));
    // Bytes that are no picture decode to a null image.
    EXPECT_TRUE(ThumbnailLoader::decode("not a picture", {400, 300}).isNull());
    // A drawing may name any picture on the disk to draw: never decoded.
    EXPECT_TRUE(ThumbnailLoader::decode("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\">"
                                        "<rect width=\"9\" height=\"9\" fill=\"red\"/></svg>",
                                        {400, 300})
                    .isNull());
}

TEST(ConversationCommandLineTest, ConversationNeedsAFile) {
    // --conversation is accepted only with a file: given one, the request opens a window on that
    // file and conversation; without one, it is an error.
    const CommandLineRequest ok = parseCommandLine({"quillet", "b.db", "--conversation", "+44 7700"});
    EXPECT_EQ(ok.action, CommandLineRequest::Action::OpenWindow);
    EXPECT_EQ(ok.file, "b.db");
    EXPECT_EQ(ok.conversation, "+44 7700");
    const CommandLineRequest bad = parseCommandLine({"quillet", "--conversation", "555"});
    EXPECT_EQ(bad.action, CommandLineRequest::Action::Error);
}

TEST(ConversationKeyTest, KeysMatchByStorageClassAndValue) {
    using W = ConversationWindows;
    // An int64 7 and an int 7 match, but a string "7" does not. Two null variants match, while
    // null and an empty string do not.
    EXPECT_TRUE(W::sameKey(QVariant(qint64(7)), QVariant(7)));
    EXPECT_FALSE(W::sameKey(QVariant(qint64(7)), QVariant(QStringLiteral("7"))));
    EXPECT_TRUE(W::sameKey(QVariant(), QVariant()));
    EXPECT_FALSE(W::sameKey(QVariant(), QVariant(QStringLiteral(""))));
    EXPECT_TRUE(W::sameKey(QVariant(QStringLiteral("a")), QVariant(QStringLiteral("a"))));
}

} // namespace

#include "ConversationWindowTest.moc"
