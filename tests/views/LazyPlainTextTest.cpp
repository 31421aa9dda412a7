#include "support/NavigationFixture.h"

#include "store/MessageQuery.h"
#include "views/LazyPlainText.h"
#include "views/MessageGridModel.h"

#include <QPlainTextEdit>
#include <QScrollBar>

namespace {

// Scrolls the edit to the end of what it shows, as a reader would.
void scrollToEnd(QPlainTextEdit& edit) {
    QCoreApplication::processEvents();
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
}

const QString kFlag = QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7");

// A text of several parts: lines, one paragraph longer than a part, and a
// flag (two characters of two code units each) where the first part would
// end.
QString longText() {
    QString text = QStringLiteral("a line of text\n").repeated(600);
    text.insert(LazyPlainText::kPart - 3, kFlag);
    return text + QStringLiteral("words ").repeated(10000) + QStringLiteral("\nthe end");
}

TEST(LazyPlainText, ALongTextComesInPartsAsTheReaderScrollsAndOrdinaryOnesWhole) {
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(300, 120);
    edit.show();
    const QString ordinary = QStringLiteral("a line\n").repeated(LazyPlainText::kPart / 7);
    LazyPlainText::show(&edit, ordinary);
    EXPECT_EQ(edit.toPlainText(), ordinary);

    const QString text = longText();
    LazyPlainText::show(&edit, text);
    EXPECT_EQ(edit.toPlainText(), text.left(LazyPlainText::kPart - 3)); // the flag stays whole
    int parts = 1;
    while (edit.toPlainText().size() < text.size() && parts < 100) {
        const qsizetype before = edit.toPlainText().size();
        scrollToEnd(edit);
        ASSERT_GT(edit.toPlainText().size(), before);
        EXPECT_LE(edit.toPlainText().size() - before, LazyPlainText::kPart);
        EXPECT_TRUE(text.startsWith(edit.toPlainText()));
        ++parts;
    }
    EXPECT_EQ(edit.toPlainText(), text);
    EXPECT_GT(parts, 3);

    // A text put in by other hands is not followed by the rest of this one.
    LazyPlainText::show(&edit, text);
    edit.setPlainText(QStringLiteral("other"));
    scrollToEnd(edit);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("other"));
    // And an ordinary text after a long one is shown whole.
    LazyPlainText::show(&edit, ordinary);
    scrollToEnd(edit);
    EXPECT_EQ(edit.toPlainText(), ordinary);
}

class LongMessageTest : public NavigationFixture {};

// Selecting a message of megabytes shows the start of it in the pane and in
// the grid's cell, where it used to stop the window while the whole text
// was laid out.
TEST_F(LongMessageTest, ThePaneAndTheGridShowTheStartOfAHugeBody) {
    // A flag across the place where the grid's cell cuts the text.
    const QString body = QStringLiteral("Running late, sorry ").repeated(100000).insert(998, kFlag);
    importBackup(QStringLiteral("insert into sms(_id,thread_id,address,date_text,type,body) values"
                                "(1,1,'+111','d1',1,'short'),(2,1,'+111','d2',1,'%1');")
                     .arg(body));
    QTableView* grid = m_window->MainDbGrid();
    const QModelIndex content = grid->model()->index(1, MessageGridModel::Content);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(content).center());
    ASSERT_EQ(m_window->MainQuery().currentRow(), 1);
    const QString pane = m_window->smsMemo()->toPlainText();
    const QString whole = TMainFrm::detailText(m_window->MainQuery().current());
    EXPECT_LE(pane.size(), LazyPlainText::kPart);
    EXPECT_TRUE(whole.startsWith(pane));
    EXPECT_TRUE(pane.contains(QStringLiteral(" Content:Running late")));
    EXPECT_EQ(content.data().toString(), body.left(998));
}

} // namespace
