// View > Show names: the tree and the list read the names the backup knows.
#include "support/NavigationFixture.h"

#include "views/MessageGridModel.h"

#include <QAction>

namespace {

// Ann is +111's contact; conversation 2 is a group of Bob (+222) and +223,
// whom no contact names; +555 is no one's.
const QString kNames =
    QLatin1String(NavigationFixture::kRows) +
    "create table person(id INTEGER PRIMARY KEY, address TEXT, normalized TEXT, name TEXT);"
    "create table conversation_member(thread_id, seq, person_id);"
    "insert into person values(1,'+111','+111','Ann'),(2,'+222','+222','Bob'),"
    "(3,'+223','+223',null);"
    "insert into conversation_member values(2,0,2),(2,1,3);";

class ShowNamesTest : public NavigationFixture {
protected:
    // A window that keeps its settings in a file of the test's own.
    void openWindow() {
        m_window.reset();
        MainFrmOptions options;
        options.startWebLookup = false;
        options.settingsFile = m_dir.filePath(QStringLiteral("settings.ini"));
        m_window = std::make_unique<TMainFrm>(options);
        m_window->dialogs().setScripted(true);
        m_window->show();
        importBackup(kNames);
    }
    QString number(int row) const {
        const QAbstractItemModel* grid = m_window->MainDbGrid()->gridModel();
        return grid->index(row, MessageGridModel::Number).data().toString();
    }
};

TEST_F(ShowNamesTest, NamesReplaceNumbersOnlyWhileChosenAndTheChoiceIsKept) {
    openWindow();
    QAction* showNames = m_window->showNamesAction();
    EXPECT_FALSE(showNames->isChecked());
    const QStringList numbers = {"+444(1)", "+111(3)", "+223(2)", "(1)", "+555(1)"};
    EXPECT_EQ(captions(contactsRoot()), numbers);
    EXPECT_EQ(number(0), "+111");

    showNames->trigger();
    const QStringList names = {"+444(1)", "Ann(3)", "Bob, +223(2)", "(1)", "+555(1)"};
    EXPECT_EQ(captions(contactsRoot()), names);
    EXPECT_EQ(conversation(1).data(Qt::ToolTipRole).toString(), "+111");
    EXPECT_EQ(conversation(2).data(Qt::ToolTipRole).toString(), "+223");
    EXPECT_FALSE(conversation(4).data(Qt::ToolTipRole).isValid());
    // The rows in _id order: +111 three times, +222, +223, ...
    EXPECT_EQ(QStringList({number(0), number(3), number(4), number(7)}),
              QStringList({"Ann (+111)", "Bob (+222)", "+223", "+555"}));

    // The next window starts with names, and names a backup as it opens it.
    openWindow();
    EXPECT_TRUE(m_window->showNamesAction()->isChecked());
    EXPECT_EQ(captions(contactsRoot()), names);
    EXPECT_EQ(number(0), "Ann (+111)");

    m_window->showNamesAction()->trigger();
    EXPECT_EQ(captions(contactsRoot()), numbers);
    EXPECT_EQ(number(0), "+111");
    openWindow();
    EXPECT_FALSE(m_window->showNamesAction()->isChecked());
}

// A caption that runs past the tree's edge is read whole in its tooltip,
// with the number a name stands for; one that fits shows no tooltip.
TEST_F(ShowNamesTest, ACaptionCutShortShowsWholeInItsTooltip) {
    openWindow();
    if (!m_window->showNamesAction()->isChecked())
        m_window->showNamesAction()->trigger();
    const auto tipAt = [this](const QModelIndex& index) { return tree()->toolTipAt(onCaption(index)); };
    tree()->resize(600, tree()->height());
    EXPECT_EQ(tipAt(conversation(2)), "+223");
    EXPECT_EQ(tipAt(conversation(4)), "");
    // Narrower than "Bob, +223(2)" from where it starts.
    tree()->resize(tree()->visualRect(conversation(2)).left() + 40, tree()->height());
    EXPECT_EQ(tipAt(conversation(2)), "Bob, +223(2)\n+223");
    EXPECT_EQ(tipAt(conversation(4)), "+555(1)");
}

} // namespace
