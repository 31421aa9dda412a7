#include "support/NavigationFixture.h"

#include "store/MessageQuery.h"
#include "views/MessageGridModel.h"
#include "views/TAddSmsFrm.h"

#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>

#include <functional>

namespace {

// Messages with colour emoji among plain text: flags (pairs of regional
// indicators), a family joined by ZWJs, a single family emoji.
const char* const kTexts[] = {
    "Photos from the trip \U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EE\U0001F1F9",
    "Back in London \U0001F1EC\U0001F1E7 tomorrow",
    "Family dinner on Sunday \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
    "The \U0001F46A and \U0001F1EC\U0001F1E7",
    "Plain words only",
};

QString emojiRows(int count) {
    QStringList rows;
    for (int i = 1; i <= count; ++i) {
        rows << QStringLiteral("(%1,%2,'+44%1','d%1',%3,'%4 %1')")
                    .arg(i)
                    .arg(i % 5)
                    .arg(1 + i % 3)
                    .arg(QString::fromUtf8(kTexts[i % std::size(kTexts)]));
    }
    return QStringLiteral("insert into sms(_id,thread_id,address,date_text,type,body) values") +
           rows.join(QLatin1Char(',')) + QLatin1Char(';');
}

} // namespace

// What the X server shows of the grid and the editor, compared before and
// after the user scrolls and edits: colour emoji are drawn from cached
// bitmaps of a fallback font, and the first paint must not be the only
// right one.
class EmojiPaintTest : public NavigationFixture {
public:
    static constexpr int kRows = 10;

    MessageGrid* grid() const { return m_window->MainDbGrid(); }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }
    // The pixels on the screen under a widget's rectangle.
    static QImage onScreen(const QWidget* widget, const QRect& rect) {
        settle();
        const QPoint global = widget->mapToGlobal(rect.topLeft());
        return widget->screen()->grabWindow(0, global.x(), global.y(), rect.width(), rect.height()).toImage();
    }
    std::vector<QImage> contentCells() const {
        std::vector<QImage> cells;
        for (int row = 0; row < kRows; ++row) {
            const QModelIndex index = grid()->model()->index(row, MessageGridModel::Content);
            cells.push_back(onScreen(grid()->viewport(), grid()->visualRect(index)));
        }
        return cells;
    }
    // Opens the editor on `row`, lets `user` act on it, and presses OK or
    // Cancel; returns what its text box showed when it opened.
    QImage throughEditor(int row, bool ok, const std::function<void(TAddSmsFrm&)>& user = {}) {
        grid()->setCurrentIndex(grid()->model()->index(row, MessageGridModel::Content));
        QImage shown;
        m_window->dialogs().setNextDialogHandler([&](QDialog& dialog) {
            auto& editor = static_cast<TAddSmsFrm&>(dialog);
            editor.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&editor));
            QWidget* box = editor.smsMemo()->viewport();
            shown = onScreen(box, box->rect());
            if (user)
                user(editor);
            settle();
            return int(ok ? QDialog::Accepted : QDialog::Rejected);
        });
        m_window->MainDbGridDblClick();
        settle();
        return shown;
    }
    void scrollThrough() {
        QScrollBar* bar = grid()->verticalScrollBar();
        for (int value = 0; value <= bar->maximum(); value += 9) {
            bar->setValue(value);
            settle();
        }
        bar->setValue(0);
        settle();
    }
};

TEST_F(EmojiPaintTest, GridAndEditorDrawTheSameAfterScrollingAndEdits) {
    importBackup(emojiRows(200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const std::vector<QImage> firstCells = contentCells();
    const QImage firstEditor = throughEditor(0, false);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        scrollThrough();
        // An edit of a row below the compared ones, typed as a user would.
        throughEditor(kRows + 1 + round, true, [](TAddSmsFrm& editor) {
            editor.smsMemo()->moveCursor(QTextCursor::End);
            QTest::keyClicks(editor.smsMemo(), QStringLiteral(" edited"));
        });
        const std::vector<QImage> cells = contentCells();
        for (int row = 0; row < kRows; ++row)
            EXPECT_EQ(cells[size_t(row)], firstCells[size_t(row)]) << "row " << row;
        EXPECT_EQ(throughEditor(0, false), firstEditor);
    }
}
