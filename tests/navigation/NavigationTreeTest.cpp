/*
 * Tests the navigation tree on its own: the skeleton before any import, the folder and
 * conversation counts an import builds, which click areas and keys move focus or selection, and
 * what a second import or a failing count query leaves behind. The tests check captions, focus and
 * selection, selectionChangedTo signals, node records and the grid's row count, and one test runs
 * a QAbstractItemModelTester over the tree model. Steps within a test build on each other, because
 * focus, selection and signal counts carry over from one step to the next.
 */
#include "support/NavigationFixture.h"

#include "navigation/NavigationIcons.h"
#include "store/MessageQuery.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QSignalSpy>

namespace {

// Folder captions in type order 1 to 6 while no folder has a count.
const QStringList kEmptyFolders = {"Inbox", "Sentbox", "Drafts", "Outbox", "Failed", "Queued"};

} // namespace

TEST_F(NavigationFixture, SkeletonAfterStartUpHasNoCountsAndNoChoice) {
    EXPECT_EQ(captions(), QStringList({"Folders", "Contacts"}));
    EXPECT_EQ(captions(foldersRoot()), kEmptyFolders);
    EXPECT_FALSE(tree()->model()->hasChildren(contactsRoot()));
    EXPECT_TRUE(tree()->isExpanded(foldersRoot()));
    EXPECT_EQ(focusedCaption(), "<none>");
    EXPECT_EQ(selectedCaption(), "<none>");

    // The records the filter reads: kind and key of every skeleton node.
    const auto* folders = tree()->FolderNodes();
    ASSERT_NE(folders, nullptr);
    ASSERT_EQ(folders->size(), 6u);
    // The folder at position t-1 is keyed by the type number t as text.
    for (int t = 1; t <= 6; ++t) {
        EXPECT_EQ((*folders)[size_t(t - 1)]->Kind, 9 + t);
        EXPECT_EQ((*folders)[size_t(t - 1)]->Key, QString::number(t));
    }
    EXPECT_EQ(tree()->FoldersRoot()->data.Kind, NodeKind::FoldersRoot);
    EXPECT_EQ(tree()->ContactsRoot()->data.Kind, NodeKind::ContactsRoot);

    // Choosing a folder before any import leaves the grid empty.
    click(onCaption(folder(1)));
    EXPECT_EQ(selectedCaption(), "Inbox");
    EXPECT_FALSE(m_window->MainQuery().isOpen());
    EXPECT_EQ(m_window->MainDbGrid()->model()->rowCount(), 0);
}

TEST_F(NavigationFixture, ModelStaysConsistentThroughImportsAndDeletes) {
    // The tester lives for the whole test, and Fatal mode aborts at the first model inconsistency
    // during the imports and the delete.
    QAbstractItemModelTester tester(tree()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    importBackup();
    click(onCaption(conversation(1)));
    reimport();
    m_window->dialogs().setNextAnswer(QMessageBox::Ok);
    m_window->DelBtnClick();
    // With nothing focused after the reimport, rowid 1 is deleted. +111 drops from 3 to 2 but
    // remains, so 5 conversations are left.
    EXPECT_EQ(tree()->model()->rowCount(contactsRoot()), 5);
}

TEST_F(NavigationFixture, CountsAfterImport) {
    struct Case {
        const char* name;
        const char* rows;
        QStringList folders;
        QStringList conversations;
    };
    // The empty case imports no rows: the folders stay bare and Contacts gets no children.
    const Case cases[] = {
        {"empty table", "", kEmptyFolders, {}},
        {"nulls and odd types",
         kRows,
         // Type NULL and 9 count in no folder, but in their conversations;
         // a NULL number leaves the bare count, a NULL thread its own node.
         {"Inbox(3)", "Sentbox(2)", "Drafts(1)", "Outbox", "Failed", "Queued"},
         {"+444(1)", "+111(3)", "+223(2)", "(1)", "+555(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importBackup(QLatin1String(c.rows));
        EXPECT_EQ(captions(), QStringList({"Folders", "Contacts"}));
        EXPECT_EQ(captions(foldersRoot()), c.folders);
        EXPECT_EQ(captions(contactsRoot()), c.conversations);
    }
    // The conversation records carry what the filter needs.
    const TreeNodeData* nullThread =
        static_cast<NavigationTree::Node*>(conversation(0).internalPointer()) != nullptr
            ? &static_cast<NavigationTree::Node*>(conversation(0).internalPointer())->data
            : nullptr;
    ASSERT_NE(nullThread, nullptr);
    EXPECT_EQ(nullThread->Key, QString());
    EXPECT_EQ(nullThread->Kind, NodeKind::FirstConversation);
    click(onCaption(conversationByCaption("+223(2)")));
    EXPECT_EQ(tree()->focusedNodeData()->Key, "2");
    // +223 sits at row 2 and its kind is FirstConversation + 2, just as the null thread at row 0
    // has FirstConversation.
    EXPECT_EQ(tree()->focusedNodeData()->Kind, NodeKind::FirstConversation + 2);
    EXPECT_EQ(m_window->MainQuery().rowCount(), 2);
}

TEST_F(NavigationFixture, ClicksFocusAndSelectByWhereTheyLand) {
    importBackup();
    QSignalSpy changes(tree(), &NavigationTree::selectionChangedTo);
    enum Where { Caption, Right, Icon, Indentation };
    struct Step {
        const char* name;
        Where where;
        QModelIndex (NavigationFixture::*node)(int) const;
        int arg;
        const char* focused;
        const char* selected;
        // Emissions of selectionChangedTo counted since the spy was made.
        int changes;  // notifications so far
        int gridRows; // messages the grid shows afterwards
    };
    // Steps are cumulative. The Sentbox caption gives 1 change and 2 rows. The right side of Inbox
    // selects it, giving 2 changes and 3 rows. Clicking that right side again, the icon or the
    // indentation adds nothing. The Inbox caption only moves the focus, and the +111 caption gives
    // the third change.
    const Step steps[] = {
        {"caption focuses and selects", Caption, &NavigationFixture::folder, 2, "Sentbox", "Sentbox", 1, 2},
        {"right of a caption only selects", Right, &NavigationFixture::folder, 1, "Sentbox", "Inbox", 2, 3},
        {"re-selecting by its right side", Right, &NavigationFixture::folder, 1, "Sentbox", "Inbox", 2, 3},
        {"icon does nothing", Icon, &NavigationFixture::folder, 3, "Sentbox", "Inbox", 2, 3},
        {"indentation does nothing", Indentation, &NavigationFixture::conversation, 1, "Sentbox", "Inbox", 2,
         3},
        {"caption of the selected node moves only the focus", Caption, &NavigationFixture::folder, 1, "Inbox",
         "Inbox", 2, 3},
        {"caption of a conversation", Caption, &NavigationFixture::conversation, 1, "+111", "+111", 3, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QModelIndex node = (this->*step.node)(step.arg);
        switch (step.where) {
        case Caption:
            click(onCaption(node));
            break;
        case Right:
            click(rightOfCaption(node));
            break;
        case Icon:
            click(onIcon(node));
            break;
        case Indentation:
            click(onIndentation(node));
            break;
        }
        EXPECT_EQ(focusedCaption(), step.focused);
        EXPECT_EQ(selectedCaption(), step.selected);
        EXPECT_EQ(changes.count(), step.changes);
        EXPECT_EQ(m_window->MainQuery().rowCount(), step.gridRows);
    }
    // The icon marks the focused node only.
    EXPECT_EQ(tree()->MainTreeGetImageIndex(conversation(1)), NavigationIcons::ConversationFocused);
    EXPECT_EQ(tree()->MainTreeGetImageIndex(conversation(0)), NavigationIcons::Conversation);
    EXPECT_EQ(tree()->MainTreeGetImageIndex(folder(1)), NavigationIcons::Folder);
    EXPECT_EQ(tree()->MainTreeGetImageIndex(foldersRoot()), NavigationIcons::FoldersRoot);

    // A root opens and closes by its button and by a double click on its caption.
    click(onIndentation(contactsRoot()));
    EXPECT_FALSE(tree()->isExpanded(contactsRoot()));
    // Double clicking the Folders caption both collapses it and focuses it, and the grid then
    // lists all 8 messages.
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, onCaption(foldersRoot()));
    EXPECT_FALSE(tree()->isExpanded(foldersRoot()));
    EXPECT_EQ(focusedCaption(), "Folders");
    EXPECT_EQ(m_window->MainQuery().rowCount(), 8);
    click(onIndentation(contactsRoot()));
    EXPECT_TRUE(tree()->isExpanded(contactsRoot()));
}

TEST_F(NavigationFixture, RightClickSelectionLeavesSearchOnTheFocusedNode) {
    importBackup();
    click(onCaption(folder(2)));
    click(rightOfCaption(folder(1)));
    // The grid follows the selection and lists the Inbox's 3 messages, while the focus stays on
    // Sentbox.
    EXPECT_EQ(m_window->MainQuery().rowCount(), 3);
    m_window->KeywordEdit()->setText(QStringLiteral("one"));
    m_window->QueryBtnClick();
    // Sentbox (focused) holds one message with "one" in it; the Inbox two.
    EXPECT_EQ(m_window->MainQuery().rowCount(), 1);
}

TEST_F(NavigationFixture, KeysMoveTheFocusAndSelectIt) {
    importBackup();
    QSignalSpy changes(tree(), &NavigationTree::selectionChangedTo);
    // Gaining the keyboard focus focuses no node by itself.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    tree()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tree()->hasFocus());
    EXPECT_EQ(focusedCaption(), "<none>");
    click(onCaption(foldersRoot()));
    // The click on Folders makes one change. Each Down then moves focus and selection together, so
    // two Downs give 3 changes, ending on Sentbox's 2 rows.
    ASSERT_EQ(changes.count(), 1);
    QTest::keyClick(tree(), Qt::Key_Down);
    EXPECT_EQ(focusedCaption(), "Inbox");
    EXPECT_EQ(selectedCaption(), "Inbox");
    QTest::keyClick(tree(), Qt::Key_Down);
    EXPECT_EQ(focusedCaption(), "Sentbox");
    EXPECT_EQ(selectedCaption(), "Sentbox");
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(m_window->MainQuery().rowCount(), 2);
}

TEST_F(NavigationFixture, SecondImportReplacesConversations) {
    importBackup();
    // After the first import "Contacts" shows its new conversations.
    EXPECT_TRUE(tree()->isExpanded(contactsRoot()));
    // A valid visual rect means the conversation node is on screen, not just present in the model.
    EXPECT_TRUE(tree()->visualRect(conversation(0)).isValid());

    click(onCaption(conversation(1)));
    ASSERT_EQ(focusedCaption(), "+111");
    QSignalSpy changes(tree(), &NavigationTree::selectionChangedTo);
    // Focus on a conversation is dropped without any selectionChangedTo signal, Contacts is
    // collapsed, and the grid lists all 8 messages.
    reimport();
    EXPECT_EQ(focusedCaption(), "<none>");
    EXPECT_EQ(selectedCaption(), "<none>");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(tree()->isExpanded(contactsRoot()));
    EXPECT_EQ(captions(contactsRoot()).size(), 5);
    EXPECT_EQ(m_window->MainQuery().rowCount(), 8);

    // A focused folder keeps focus and selection over an import.
    click(onCaption(folder(3)));
    // A focused folder, unlike a conversation, keeps its focus and selection over a reimport.
    reimport();
    EXPECT_EQ(focusedCaption(), "Drafts");
    EXPECT_EQ(selectedCaption(), "Drafts");
}

TEST_F(NavigationFixture, FailingCountQueriesKeepWhatWasThere) {
    struct Case {
        const char* name;
        const char* table;
        QStringList conversations;
    };
    // Without thread_id the conversation query fails: the old conversations
    // are gone and nothing more happens. Without type only the folder
    // query fails: the conversations are rebuilt. Either way the folder
    // counts keep their values.
    const Case cases[] = {
        {"no thread_id",
         "create table sms(_id INTEGER PRIMARY KEY, address TEXT, type INTEGER);"
         "insert into sms(address,type) values ('+9',2);",
         {}},
        {"no type",
         "create table sms(_id INTEGER PRIMARY KEY, address TEXT, thread_id INTEGER);"
         "insert into sms(address,thread_id) values ('+9',5);",
         {"+9(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importBackup();
        // A second database is built in the test's directory and connected directly, then reloaded
        // without an import.
        const QString other = m_dir.filePath(QStringLiteral("other.db"));
        testdb::makeDb(other, QLatin1String(c.table));
        m_window->DbConnecttion().connect(other);
        m_window->ReloadData();
        EXPECT_EQ(captions(contactsRoot()), c.conversations);
        // These are the first import's folder counts, left standing because the failing query did
        // not replace them.
        EXPECT_EQ(captions(foldersRoot()),
                  QStringList({"Inbox(3)", "Sentbox(2)", "Drafts(1)", "Outbox", "Failed", "Queued"}));
    }
}
