/*
 * Runs the main window on a small backup and gives tests positional access to its navigation tree.
 * SetUp builds the window without web lookup and with scripted dialogs, so reimport can hand
 * MenuImportClick the backup's path. importBackup writes the table plus the given rows, then
 * imports. The index helpers address the tree model by position: row 0 is the folders root, row 1
 * the contacts root, and a folder of type t sits at row t-1. The point helpers turn a shown node's
 * visual rectangle into viewport points for click.
 */
#include "support/NavigationFixture.h"

void NavigationFixture::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("backup.db"));
    MainFrmOptions options;
    options.startWebLookup = false;
    m_window = std::make_unique<TMainFrm>(options);
    m_window->dialogs().setScripted(true);
    m_window->show();
}

void NavigationFixture::TearDown() {
    m_window.reset();
}

void NavigationFixture::importBackup(const QString& sql) {
    // The backup is the shared sms table followed by the test's own statements.
    testdb::makeDb(m_path, QLatin1String(testdb::kSmsTable) + sql);
    reimport();
    // From the second import on "Contacts" comes back closed; open it as a
    // user would, so every node can be clicked.
    tree()->expand(contactsRoot());
}

void NavigationFixture::reimport() {
    m_window->dialogs().setNextOpenFileName(m_path);
    m_window->MenuImportClick();
}

QModelIndex NavigationFixture::foldersRoot() const {
    return tree()->model()->index(0, 0);
}

QModelIndex NavigationFixture::contactsRoot() const {
    return tree()->model()->index(1, 0);
}

QModelIndex NavigationFixture::folder(int type) const {
    // Type 1 is the first folder, so type 3 is row 2.
    return tree()->model()->index(type - 1, 0, foldersRoot());
}

QModelIndex NavigationFixture::conversation(int row) const {
    return tree()->model()->index(row, 0, contactsRoot());
}

// Searches the conversations in order; when none matches, the test records a failure and gets an
// invalid index.
QModelIndex NavigationFixture::conversationByCaption(const QString& caption) const {
    const QAbstractItemModel* model = tree()->model();
    for (int row = 0; row < model->rowCount(contactsRoot()); ++row) {
        const QModelIndex at = conversation(row);
        if (at.data().toString() == caption)
            return at;
    }
    ADD_FAILURE() << "no conversation " << caption.toStdString();
    return {};
}

QStringList NavigationFixture::captions(const QModelIndex& parent) const {
    QStringList texts;
    const QAbstractItemModel* model = tree()->model();
    for (int row = 0; row < model->rowCount(parent); ++row)
        texts << model->index(row, 0, parent).data().toString();
    return texts;
}

QStringList NavigationFixture::allCaptions() const {
    // The roots come first, then the folders, then the conversations.
    return captions() + captions(foldersRoot()) + captions(contactsRoot());
}

QRect NavigationFixture::shownRect(const QModelIndex& index) const {
    const QRect item = tree()->visualRect(index);
    // An empty rectangle means the node is not on screen, for example under a collapsed parent.
    if (item.isEmpty())
        ADD_FAILURE() << "node not shown: " << index.data().toString().toStdString();
    return item;
}

QPoint NavigationFixture::onCaption(const QModelIndex& index) const {
    // Past the 4-pixel margin, the 32-pixel icon and the next margin.
    const QRect item = shownRect(index);
    // 4 + 32 + 4 + 6 puts the point 46 pixels in, inside the text; an item whose left edge is at
    // 20 is clicked at x 66.
    return QPoint(item.left() + 4 + 32 + 4 + 6, item.center().y());
}

QPoint NavigationFixture::rightOfCaption(const QModelIndex& index) const {
    const QRect item = shownRect(index);
    // 4 pixels inside the row's right edge, past the caption.
    return QPoint(item.right() - 4, item.center().y());
}

QPoint NavigationFixture::onIcon(const QModelIndex& index) const {
    const QRect item = shownRect(index);
    // 4 + 16 is the middle of the 32-pixel icon.
    return QPoint(item.left() + 4 + 16, item.center().y());
}

QPoint NavigationFixture::onIndentation(const QModelIndex& index) const {
    const QRect item = shownRect(index);
    // 3 pixels left of the item's rectangle, in the tree's indentation.
    return QPoint(item.left() - 3, item.center().y());
}

void NavigationFixture::click(const QPoint& pos) {
    // The points are in viewport coordinates, so the click goes to the viewport.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, pos);
}

QString NavigationFixture::focusedCaption() const {
    const TreeNodeData* node = tree()->focusedNodeData();
    return node ? node->Caption : QStringLiteral("<none>");
}

QString NavigationFixture::selectedCaption() const {
    const TreeNodeData* node = tree()->selectedNodeData();
    return node ? node->Caption : QStringLiteral("<none>");
}
