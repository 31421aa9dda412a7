/*
 * Tests the export filter, which asks for settings in an ExportSettingsDialog, then for a file
 * name in a save dialog, writes the report and may hand the written name to an open callback. The
 * fixture records what each step saw. `opened` collects names passed to the callback, `offered`
 * and `offeredCaption` hold what the settings dialog showed before any edit, and `boxes()` lists
 * the message boxes raised. Each test arms the scripted dialogs in the order exportReport shows
 * them: answerSettings or a custom handler for the settings dialog, then setNextSaveFile or
 * setNextSaveCancelled for the save dialog.
 */
#include "support/ReportFixture.h"

#include "preview/ExportSettingsDialog.h"
#include "preview/ReportExportFilter.h"
#include "ui/Dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ReportExportFilterTest : public ::testing::Test {
protected:
    ReportExportFilterTest() { dialogs.setScripted(true); }

    // The callback appends the file name to `opened` rather than opening the file, so tests can
    // check whether an open was asked for, and with which name.
    ReportExportFilter csvFilter() {
        return ReportExportFilter(ReportExportSettings::csvDefaults(),
                                  [this](const QString& name) { opened.append(name); });
    }
    // Returns "<missing>" when the file cannot be opened, so a comparison against expected
    // contents fails visibly instead of matching an empty read.
    QByteArray contents(const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Message boxes only; the scripted dialogs are listed in shown() too.
    QList<Dialogs::Shown> boxes() const {
        QList<Dialogs::Shown> result;
        for (const Dialogs::Shown& s : dialogs.shown()) {
            // Entries with Icon::None are the scripted dialogs themselves, such as the settings
            // and save dialogs, so only message boxes pass.
            if (s.icon != Dialogs::Icon::None)
                result.append(s);
        }
        return result;
    }
    // Confirms the settings dialog after `edit` changed it, and notes what it offered.
    void answerSettings(std::function<void(ExportSettingsDialog&)> edit = {}) {
        // Title and settings are read before `edit` runs, so `offered` holds what the filter
        // brought into the dialog, not what the test typed. The dynamic_cast throws if the next
        // dialog is not an ExportSettingsDialog. The handler always accepts.
        dialogs.setNextDialogHandler([this, edit](QDialog& d) {
            auto& dialog = dynamic_cast<ExportSettingsDialog&>(d);
            offeredCaption = dialog.windowTitle();
            offered = dialog.settings();
            if (edit)
                edit(dialog);
            return int(QDialog::Accepted);
        });
    }

    Dialogs dialogs;
    QStringList opened;
    QTemporaryDir dir;
    std::unique_ptr<PreparedReport> report = ReportFixture::messages();
    QString offeredCaption;
    ReportExportSettings offered;
};

// The first export changes the separator to ",", turns off opening and picks the current page. The
// dialog still offered the CSV defaults (";" and open-after-export), and the bare name gains
// ".csv". The second export is cancelled at the save dialog, yet its settings dialog already
// offers the edited values kept from the first run.
TEST_F(ReportExportFilterTest, SettingsAndFileNameStayForTheNextExportOfTheRun) {
    ReportExportFilter filter = csvFilter();
    EXPECT_EQ(filter.menuText(), QStringLiteral("CSV file..."));
    const QString bare = dir.filePath(QStringLiteral("out"));
    answerSettings([](ExportSettingsDialog& d) {
        d.separatorEdit()->setText(QStringLiteral(","));
        d.openAfterExportBox()->setChecked(false);
        d.currentPageButton()->setChecked(true);
    });
    dialogs.setNextSaveFile(bare, 1);
    ASSERT_TRUE(filter.exportReport(*report, 1, dialogs, nullptr));
    EXPECT_EQ(offeredCaption, QStringLiteral("Export to CSV"));
    EXPECT_EQ(offered.separator, QStringLiteral(";"));
    EXPECT_TRUE(offered.openAfterExport);
    // With "," as separator, "a;b" needs no quotes, while a field holding quotes is wrapped in
    // quotes with each inner quote doubled.
    EXPECT_EQ(contents(bare + QStringLiteral(".csv")), QByteArray("To:,a;b\n,\"say \"\"hi\"\"nowthen\"\n"));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(boxes().isEmpty());

    answerSettings();
    dialogs.setNextSaveCancelled();
    EXPECT_FALSE(filter.exportReport(*report, 0, dialogs, nullptr));
    EXPECT_EQ(offered.separator, QStringLiteral(","));
    EXPECT_FALSE(offered.openAfterExport);
    EXPECT_EQ(offered.range, ReportExportSettings::Range::CurrentPage);
    EXPECT_EQ(filter.lastFileName(), bare + QStringLiteral(".csv"));
}

// The CSV defaults open the written file and the text defaults do not, so `opened` still holds
// only the CSV name after the text export.
TEST_F(ReportExportFilterTest, CsvOpensTheFileAfterwardsByDefaultAndTextDoesNot) {
    ReportExportFilter csv = csvFilter();
    const QString csvName = dir.filePath(QStringLiteral("a.csv"));
    answerSettings();
    dialogs.setNextSaveFile(csvName, 1);
    ASSERT_TRUE(csv.exportReport(*report, 0, dialogs, nullptr));
    EXPECT_EQ(opened, QStringList{csvName});

    ReportExportFilter text(ReportExportSettings::textDefaults(),
                            [this](const QString& name) { opened.append(name); });
    const QString textName = dir.filePath(QStringLiteral("a.txt"));
    answerSettings();
    dialogs.setNextSaveFile(textName, 1);
    ASSERT_TRUE(text.exportReport(*report, 0, dialogs, nullptr));
    EXPECT_EQ(offeredCaption, QStringLiteral("Export to Text"));
    EXPECT_EQ(opened.size(), 1);
    // Counts the form feeds the text export writes into the file.
    EXPECT_EQ(contents(textName).count('\f'), 2);
}

// Rejecting the settings dialog throws away the "|" typed into it. Accepting "|" and then
// cancelling the save dialog keeps nothing either: no settings, no last file name, no file in the
// folder and no open request.
TEST_F(ReportExportFilterTest, CancellingAnyDialogChangesNothing) {
    ReportExportFilter filter = csvFilter();
    dialogs.setNextDialogHandler([](QDialog& d) {
        dynamic_cast<ExportSettingsDialog&>(d).separatorEdit()->setText(QStringLiteral("|"));
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(filter.exportReport(*report, 0, dialogs, nullptr));
    EXPECT_EQ(filter.settings().separator, QStringLiteral(";"));
    EXPECT_TRUE(filter.lastFileName().isEmpty());

    // Confirmed settings followed by a cancelled save dialog are not kept either.
    answerSettings([](ExportSettingsDialog& d) { d.separatorEdit()->setText(QStringLiteral("|")); });
    dialogs.setNextSaveCancelled();
    EXPECT_FALSE(filter.exportReport(*report, 0, dialogs, nullptr));
    EXPECT_EQ(filter.settings().separator, QStringLiteral(";"));
    EXPECT_TRUE(filter.lastFileName().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

// The folder in the chosen path does not exist, so writing fails and one critical box reports it.
// Only the start of its text is matched, because the reason that follows comes from the failed
// write.
TEST_F(ReportExportFilterTest, AFileThatCannotBeWrittenIsReportedWithTheReason) {
    ReportExportFilter filter = csvFilter();
    answerSettings();
    dialogs.setNextSaveFile(dir.filePath(QStringLiteral("missing-folder/x.csv")), 1);
    EXPECT_FALSE(filter.exportReport(*report, 0, dialogs, nullptr));
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes()[0].icon, Dialogs::Icon::Critical);
    EXPECT_TRUE(
        boxes()[0].text.startsWith(QStringLiteral("The following error(s) have occured:\nCannot write ")))
        << boxes()[0].text.toStdString();
    EXPECT_TRUE(opened.isEmpty());
}

// Choosing a page list with the edit still empty disables OK, and a readable list such as "1-3,5"
// enables it again. The text settings have no separator field, so separatorEdit() returns null.
TEST_F(ReportExportFilterTest, OkWaitsForAPageListThatCanBeRead) {
    ExportSettingsDialog dialog(ReportExportSettings::textDefaults());
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_TRUE(ok->isEnabled());
    dialog.pagesButton()->setChecked(true);
    EXPECT_FALSE(ok->isEnabled());
    dialog.pagesEdit()->setText(QStringLiteral("1-3,5"));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.separatorEdit(), nullptr);
}

} // namespace
