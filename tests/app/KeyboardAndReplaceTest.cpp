/*
 * Drives the main window through real key presses and the scripted dialogs. It checks that
 * shortcuts and Enter reach their commands, and that every save path asks before it replaces a
 * file. The fixture shows and activates the window so shortcuts are delivered, then imports a
 * two-row backup with Ctrl+O. Preview work goes through `inPreview`, which installs a handler that
 * runs inside the modal report preview once its pages are built.
 */
#include "app/TMainFrm.h"
#include "preview/PreviewWidget.h"
#include "preview/ReportPreview.h"
#include "support/TestDb.h"
#include "views/MessageGrid.h"
#include "views/TAddSmsFrm.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Polls with event processing up to 2000 times at 5 ms, about ten seconds. It then re-evaluates
// the condition, so a condition that became true on the last wait still counts.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000 && !condition(); ++i)
        QTest::qWait(5);
    return condition();
}

class KeyboardAndReplaceTest : public ::testing::Test {
public:
    void SetUp() override {
        window.dialogs().setScripted(true);
        testdb::makeDb(path(QStringLiteral("backup.db")),
                       QLatin1String(testdb::kSmsTable) +
                           QStringLiteral("insert into sms(thread_id,address,date_text,type,body) values"
                                          "(1,'111','d1',1,'first'),(1,'222','d2',2,'second');"));
        window.show();
        // Key clicks only reach shortcuts of an exposed, active window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        window.dialogs().setNextOpenFileName(path(QStringLiteral("backup.db")));
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        ASSERT_TRUE(window.MainQuery().isOpen());
        // Drops the boxes shown by the import, so each test sees only its own.
        window.dialogs().clearShown();
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList captionsShown() {
        QStringList captions;
        for (const Dialogs::Shown& shown : window.dialogs().shown())
            captions << shown.caption;
        return captions;
    }

    // Print, and once the preview has built its pages, `inside`.
    void inPreview(const std::function<void(PreviewWidget&)>& inside) {
        // The lambda captures `inside` by reference. This holds only because the handler runs
        // synchronously inside `PrintBtnClick`, before `inPreview` returns.
        window.dialogs().setNextDialogHandler([&](QDialog& dialog) {
            auto& preview = dynamic_cast<ReportPreview&>(dialog);
            preview.show();
            EXPECT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
            inside(*preview.widget());
            return int(QDialog::Accepted);
        });
        window.PrintBtnClick();
    }

    QTemporaryDir dir;
    TMainFrm window{MainFrmOptions{.startWebLookup = false}};
};

TEST_F(KeyboardAndReplaceTest, KeysReachTheCommands) {
    // Enter in the grid opens the editor, as a double click does.
    window.MainDbGrid()->setFocus();
    window.dialogs().setNextDialogHandler(
        [](QDialog& dialog) { return dynamic_cast<TAddSmsFrm*>(&dialog) ? 0 : 1; });
    QTest::keyClick(window.MainDbGrid(), Qt::Key_Return);
    EXPECT_EQ(captionsShown(), QStringList{"Editor"});

    // Ctrl+E exports, Ctrl+P prints: the preview opens and Esc closes it
    // once it has been built.
    window.dialogs().clearShown();
    window.dialogs().setNextSaveFile(path(QStringLiteral("keys.csv")), 1);
    // Ctrl+E with type 1 writes `keys.csv` synchronously, so the file can be checked at once.
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("keys.csv"))));

    bool closedByEscape = false;
    window.dialogs().setNextDialogHandler([&](QDialog& dialog) {
        auto& preview = dynamic_cast<ReportPreview&>(dialog);
        preview.show();
        EXPECT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
        QTest::keyClick(&preview, Qt::Key_Escape);
        closedByEscape = !preview.isVisible();
        return preview.result();
    });
    // A button's shortcut clicks it a moment later, as if pressed.
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    // The print shortcut clicks the button later, so the preview opens after this key click
    // returns. The test waits for the handler to report that Esc hid the preview.
    EXPECT_TRUE(waitFor([&] { return closedByEscape; }));
}

// Every save dialog asks before it replaces a file; No leaves the file whole.
TEST_F(KeyboardAndReplaceTest, SavingOverAFileAsksFirst) {
    struct Case {
        const char* name;
        QString chosen;  // what the user types in the save dialog
        QString written; // the file that is written
        std::function<void(KeyboardAndReplaceTest&)> save;
    };
    // Each case pairs the name typed with the file actually written. A bare name gains the
    // extension of its type: `.csv` for messages and `.fp3` for a saved report. A text export of
    // the report keeps the name as typed.
    const Case cases[] = {
        {"message export", path(QStringLiteral("messages")), path(QStringLiteral("messages.csv")),
         [](KeyboardAndReplaceTest& t) { t.window.ExprotBtnClick(); }},
        {"saved report", path(QStringLiteral("report")), path(QStringLiteral("report.fp3")),
         [](KeyboardAndReplaceTest& t) {
             t.inPreview([](PreviewWidget& preview) { preview.saveReport(); });
         }},
        {"report export", path(QStringLiteral("pages.txt")), path(QStringLiteral("pages.txt")),
         [](KeyboardAndReplaceTest& t) {
             t.inPreview([&t](PreviewWidget& preview) {
                 // Accepts the next dialog opened by the text export action, so the export goes on
                 // to the save step.
                 t.window.dialogs().setNextDialogHandler([](QDialog&) { return int(QDialog::Accepted); });
                 preview.textExportAction()->trigger();
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No runs before Yes, and the file is rewritten with "keep me" each round. Each answer is
        // therefore checked against the same old content.
        for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            QFile old(c.written);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("keep me");
            old.close();
            window.dialogs().clearShown();
            window.dialogs().setNextSaveFile(c.chosen, 1);
            window.dialogs().setNextAnswer(answer);
            c.save(*this);
            const QList<Dialogs::Shown>& shown = window.dialogs().shown();
            // Several boxes can be recorded in one round, so the replace question is found by its
            // closing text instead of by position.
            const auto question = std::find_if(shown.begin(), shown.end(), [](const Dialogs::Shown& s) {
                return s.text.endsWith(QLatin1String("already exists.\nDo you want to replace it?"));
            });
            ASSERT_NE(question, shown.end());
            EXPECT_TRUE(question->text.startsWith(QFileInfo(c.written).fileName()));
            EXPECT_EQ(question->icon, Dialogs::Icon::Warning);
            // The old content survives exactly when the answer is No. Yes must replace it with new
            // bytes.
            EXPECT_EQ(bytes(c.written) == "keep me", answer == QMessageBox::No);
        }
    }
}

} // namespace
