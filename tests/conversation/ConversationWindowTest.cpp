// The conversation window over a real main window: how it opens, what it
// shows, how it follows the main window, and its keys, find and readers.

#include "conversation/ConversationWindow.h"
#include "app/CommandLine.h"
#include "app/TMainFrm.h"
#include "conversation/ConversationView.h"
#include "conversation/ConversationWindows.h"
#include "conversation/ThumbnailLoader.h"
#include "formats/BackupFile.h"
#include "navigation/NavigationTree.h"
#include "store/ConversationReader.h"
#include "support/QtPrinters.h"
#include "support/TestDb.h"
#include "ui/Dialogs.h"
#include "views/LazyPlainText.h"
#include "views/MessageGrid.h"

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// 2024-03-01 09:00 UTC; each message one hour after the one before.
constexpr qint64 kStart = 1709283600000LL;
constexpr qint64 kHour = 3600000LL;

class ConversationWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("backup.db"));
    std::unique_ptr<TMainFrm> window;

    // Thread 1: `count` messages with 555, alternating received and sent;
    // thread 2: two messages with 777.
    void make(int count) {
        QString sql =
            QStringLiteral("insert into sms(_id,thread_id,address,date,date_text,type,body) values");
        for (int i = 1; i <= count; ++i)
            sql += QStringLiteral("(%1,1,'555',%2,'d',%3,'message %1'),")
                       .arg(i)
                       .arg(kStart + i * kHour)
                       .arg(i % 2 ? 1 : 2);
        sql += QStringLiteral("(%1,2,'777',%2,'d',1,'Ça va?'),(%3,2,'777',%4,'d',2,'ça va')")
                   .arg(count + 1)
                   .arg(kStart)
                   .arg(count + 2)
                   .arg(kStart + kHour);
        testdb::makeDb(path, QLatin1String(testdb::kSmsTable) + sql);
        openWindow();
    }

    void openWindow() {
        window = std::make_unique<TMainFrm>(MainFrmOptions{.startWebLookup = false});
        window->dialogs().setScripted(true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->OpenFile(path);
        ASSERT_TRUE(window->DbConnecttion().isConnected());
    }

    ConversationWindow* only() {
        const QList<ConversationWindow*> open = window->conversations()->windows();
        return open.size() == 1 ? open.first() : nullptr;
    }

    // The conversation with 555, in the one window open.
    ConversationWindow* open555() {
        window->ShowConversationOf("555");
        return only();
    }

    // The one open conversation window, active as a window manager makes it.
    ConversationWindow* active() {
        ConversationWindow* conversation = only();
        if (conversation) {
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
    EXPECT_EQ(first->reader().count(), 5);
    EXPECT_EQ(first->view()->currentIndex(), 2);
    EXPECT_TRUE(first->windowTitle().startsWith("555"));

    // The same conversation through its address raises the same window.
    EXPECT_TRUE(window->ShowConversationOf("555"));
    EXPECT_EQ(only(), first);
    // The tree's node of the other one, with Ctrl+T while the tree has the keys.
    NavigationTree* tree = window->MainTree();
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
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(window->conversations()->windows().size(), 2);
    ConversationWindow* second = window->conversations()->windows().last();
    EXPECT_EQ(second->reader().count(), 2);
    // Opened from the tree, it shows the last message.
    EXPECT_EQ(second->view()->currentIndex(), 1);

    window->dialogs().clearShown();
    EXPECT_FALSE(window->ShowConversationOf("999"));
    ASSERT_EQ(window->dialogs().shown().size(), 1);
    EXPECT_TRUE(window->dialogs().shown().last().text.contains("999"));

    // Opening another backup closes them: they read the old one.
    window->OpenFile(path);
    EXPECT_TRUE(window->conversations()->windows().isEmpty());
}

TEST_F(ConversationWindowTest, FollowsEditsAndDeletesOfTheMainWindowAtOnce) {
    make(5);
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    EXPECT_EQ(view->contentAt(1).body, "message 2");

    window->MainQuery().setField(1, MessageQuery::Field::Body, QStringLiteral("changed"));
    EXPECT_EQ(view->contentAt(1).body, "changed");

    window->MainQuery().moveTo(0);
    window->dialogs().setNextAnswer(QMessageBox::Ok);
    window->DelBtn()->click();
    EXPECT_EQ(conversation->reader().count(), 4);
    EXPECT_EQ(view->contentAt(0).body, "changed");
    // The first message now starts the day.
    EXPECT_FALSE(view->contentAt(0).dayText.isEmpty());
    EXPECT_TRUE(view->contentAt(1).dayText.isEmpty());
}

TEST_F(ConversationWindowTest, KeysScrollFindAndClose) {
    make(300);
    open555();
    ConversationWindow* conversation = active();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    view->setFocus();
    EXPECT_EQ(view->lastVisible(), 299);

    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(view->firstVisible(), 0);
    EXPECT_EQ(view->currentIndex(), 0);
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
    EXPECT_EQ(last.bottom(), view->viewport()->height() - 1);

    // Find: Ctrl+F, then Enter for the next, Shift+Enter for the previous.
    QTest::keyClick(conversation, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(conversation->findBar()->isVisible());
    EXPECT_TRUE(conversation->findEdit()->hasFocus());
    QTest::keyClicks(conversation->findEdit(), "MESSAGE 12");
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return);
    EXPECT_EQ(view->currentIndex(), 11); // from the end it starts again at the top
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return);
    EXPECT_EQ(view->currentIndex(), 119); // "message 120"
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->currentIndex(), 11);
    EXPECT_TRUE(view->itemRect(11).isValid());
    conversation->findEdit()->setText("nowhere");
    QTest::keyClick(conversation->findEdit(), Qt::Key_Return);
    EXPECT_EQ(conversation->findStatus()->text(), "Not found");
    EXPECT_EQ(view->currentIndex(), 11);

    // Go to date: the first message on or after that day.
    conversation->goToDate(QDateTime::fromMSecsSinceEpoch(kStart + 100 * kHour).date());
    const int index = view->currentIndex();
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(*conversation->reader().dateAt(index)).date(),
              QDateTime::fromMSecsSinceEpoch(kStart + 100 * kHour).date());
    EXPECT_NE(QDateTime::fromMSecsSinceEpoch(*conversation->reader().dateAt(index - 1)).date(),
              QDateTime::fromMSecsSinceEpoch(kStart + 100 * kHour).date());

    // Esc in the find box closes the box; in the window, the window.
    conversation->findEdit()->setFocus();
    QTest::keyClick(conversation->findEdit(), Qt::Key_Escape);
    EXPECT_FALSE(conversation->findBar()->isVisible());
    QPointer<ConversationWindow> guard(conversation);
    QTest::keyClick(view, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(window->conversations()->windows().isEmpty());
}

TEST_F(ConversationWindowTest, ScreenReadersHearEachBubble) {
    make(3);
    open555();
    ConversationWindow* conversation = active();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    view->setFocus();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    const QString first = list->child(0)->text(QAccessible::Name);
    EXPECT_TRUE(first.startsWith("Received, ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith(": message 1")) << first.toStdString();
    EXPECT_TRUE(list->child(1)->text(QAccessible::Name).startsWith("Sent, "));
    EXPECT_EQ(list->child(1)->role(), QAccessible::ListItem);
    EXPECT_EQ(list->indexOfChild(list->child(2)), 2);
    ASSERT_NE(list->focusChild(), nullptr);
    EXPECT_TRUE(list->focusChild()->text(QAccessible::Name).endsWith("message 3"));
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
    const QPoint from(text.left() + 1, text.center().y());
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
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
    testdb::makeDb(path, QLatin1String(testdb::kSmsTable) +
                             "insert into sms(_id,thread_id,address,date,type,body) values"
                             "(1,1,'555',1709283600000,1,replace(hex(zeroblob(10000000)),'0','x'))");
    openWindow();
    ConversationWindow* conversation = open555();
    ASSERT_NE(conversation, nullptr);
    ConversationView* view = conversation->view();
    const BubbleLayout& layout = view->layoutAt(0);
    EXPECT_EQ(layout.shownText.size(), kBubbleShownChars);
    ASSERT_FALSE(layout.showAll.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->itemRect(0).topLeft() + layout.showAll.center());
    QPlainTextEdit* whole = conversation->findChild<QPlainTextEdit*>();
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(LazyPlainText::of(whole), nullptr);
    EXPECT_GT(LazyPlainText::of(whole)->remaining(), 0);
    EXPECT_LT(whole->toPlainText().size(), 20000000);
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(ConversationWindowTest, PicturesShowAsThumbnailsAndLinksOpenByTheDesktop) {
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
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    const QPoint link = view->itemRect(0).topLeft() + layout.text.topLeft() + QPoint(40, 5);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, link);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.urls, (QList<QUrl>{QUrl("https://example.org/x")}));
}

// Saving proposes the conversation's name as a file name, in the folder the
// last save went to.
TEST_F(ConversationWindowTest, SavingProposesTheConversationsNameInTheLastFolder) {
    {
        BackupFile out(path);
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
    QToolButton* exportButton = nullptr;
    for (QToolButton* button : conversation->findChildren<QToolButton*>()) {
        if (button->text() == QLatin1String("Export"))
            exportButton = button;
    }
    ASSERT_NE(exportButton, nullptr);
    const auto action = [&](const QString& text) {
        for (QAction* a : exportButton->menu()->actions()) {
            if (a->text() == text)
                return a;
        }
        return static_cast<QAction*>(nullptr);
    };
    QAction* webPage = action(QStringLiteral("Save as &web page..."));
    QAction* pdf = action(QStringLiteral("Save as &PDF..."));
    ASSERT_TRUE(webPage && pdf);
    Dialogs& dialogs = window->dialogs();

    const QString name = QStringLiteral("Ann_Bob_ _Co__ (555)");
    dialogs.setNextSaveCancelled();
    webPage->trigger();
    const QFileInfo first(dialogs.lastSaveProposal());
    EXPECT_EQ(first.fileName(), name + QStringLiteral(".html"));
    EXPECT_TRUE(first.absoluteDir().exists());

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("chats")));
    const QString saved = dir.filePath(QStringLiteral("chats/mine.html"));
    dialogs.setNextSaveFile(saved, 1);
    webPage->trigger();
    ASSERT_TRUE(QFileInfo::exists(saved));
    dialogs.setNextSaveCancelled();
    pdf->trigger();
    EXPECT_EQ(dialogs.lastSaveProposal(),
              dir.filePath(QStringLiteral("chats/")) + name + QStringLiteral(".pdf"));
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
    EXPECT_EQ(ThumbnailLoader::decode(encoded({4000, 1000}), {400, 300}).size(), QSize(400, 100));
    EXPECT_EQ(ThumbnailLoader::decode(encoded({50, 40}), {400, 300}).size(), QSize(50, 40));
    EXPECT_TRUE(ThumbnailLoader::decode("not a picture", {400, 300}).isNull());
    // A drawing may name any picture on the disk to draw: never decoded.
    EXPECT_TRUE(ThumbnailLoader::decode("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\">"
                                        "<rect width=\"9\" height=\"9\" fill=\"red\"/></svg>",
                                        {400, 300})
                    .isNull());
}

TEST(ConversationCommandLineTest, ConversationNeedsAFile) {
    const CommandLineRequest ok = parseCommandLine({"quillet", "b.db", "--conversation", "+44 7700"});
    EXPECT_EQ(ok.action, CommandLineRequest::Action::OpenWindow);
    EXPECT_EQ(ok.file, "b.db");
    EXPECT_EQ(ok.conversation, "+44 7700");
    const CommandLineRequest bad = parseCommandLine({"quillet", "--conversation", "555"});
    EXPECT_EQ(bad.action, CommandLineRequest::Action::Error);
}

TEST(ConversationKeyTest, KeysMatchByStorageClassAndValue) {
    using W = ConversationWindows;
    EXPECT_TRUE(W::sameKey(QVariant(qint64(7)), QVariant(7)));
    EXPECT_FALSE(W::sameKey(QVariant(qint64(7)), QVariant(QStringLiteral("7"))));
    EXPECT_TRUE(W::sameKey(QVariant(), QVariant()));
    EXPECT_FALSE(W::sameKey(QVariant(), QVariant(QStringLiteral(""))));
    EXPECT_TRUE(W::sameKey(QVariant(QStringLiteral("a")), QVariant(QStringLiteral("a"))));
}

} // namespace

#include "ConversationWindowTest.moc"
