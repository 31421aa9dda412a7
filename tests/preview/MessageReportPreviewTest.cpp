/*
 * These tests run the Print command of a PrintTestDb fixture built from a list of messages and
 * look at the report from inside its preview dialog. print installs a handler for the next dialog
 * before clicking Print. The handler shows the preview, pumps events until the pages are built,
 * runs the test body and then accepts, which closes the dialog. One test checks that paper chosen
 * for all pages is still used by a later Print. The other checks that pages opened from a file
 * replace the shown ones, and that the next Print builds from the messages again.
 */
#include "PrintTestDb.h"

#include "preview/PageSettingsDialog.h"
#include "preview/PreviewWidget.h"
#include "preview/ReportPreview.h"
#include "report/PreparedReport.h"
#include "report/PreparedReportFile.h"
#include "report/ReportUnits.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Pumps events in 5 ms slices until the build has ended and a view exists, giving up after 60 s.
// The do-while processes events at least once, so a build that has only been queued gets to start
// before isBuilding is read.
bool finishBuilding(ReportPreview& preview) {
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > 60000)
            return false;
    } while (preview.widget()->isBuilding() || preview.widget()->view() == nullptr);
    return true;
}

// Runs `inside` in the preview of a Print once its pages are built.
void print(PrintTestDb& fixture, const std::function<void(ReportPreview&)>& inside) {
    // Set before the click because the click opens the preview as a dialog; returning Accepted
    // ends it.
    fixture.dialogs.setNextDialogHandler([&](QDialog& dialog) {
        auto& preview = dynamic_cast<ReportPreview&>(dialog);
        preview.show();
        EXPECT_TRUE(finishBuilding(preview));
        inside(preview);
        return int(QDialog::Accepted);
    });
    fixture.print.PrintBtnClick(nullptr);
}

std::vector<ReportMessage> messages(int count) {
    std::vector<ReportMessage> result;
    for (int i = 0; i < count; ++i)
        result.push_back({1, QStringLiteral("+44%1").arg(i), QStringLiteral("Message %1").arg(i)});
    return result;
}

TEST(MessageReportPreview, PageSettingsForAllPagesStayForLaterPrints) {
    PrintTestDb fixture(messages(12));
    const QSizeF a5Landscape(ReportUnits::fromMm(210), ReportUnits::fromMm(148));
    print(fixture, [&](ReportPreview& preview) {
        // Twelve messages make two pages on the default paper.
        ASSERT_EQ(fixture.report.preparedReport().pageCount(), 2);
        fixture.dialogs.setNextDialogHandler([](QDialog& d) {
            auto& dialog = dynamic_cast<PageSettingsDialog&>(d);
            dialog.paperBox()->setCurrentIndex(dialog.paperBox()->findText(QStringLiteral("A5")));
            dialog.landscapeButton()->setChecked(true);
            return int(QDialog::Accepted);
        });
        preview.widget()->pageSettingsAction()->trigger();
        ASSERT_TRUE(finishBuilding(preview));
        // Five 24 mm blocks fit the 128 mm between the margins of A5 landscape.
        EXPECT_EQ(fixture.report.preparedReport().pageCount(), 3);
        EXPECT_NEAR(fixture.report.preparedReport().pageSize(2).width(), a5Landscape.width(), 1e-6);
    });
    // Changing the paper keeps the page's name in the stored definition.
    EXPECT_EQ(fixture.report.definition().page.name, QStringLiteral("Page1"));
    print(fixture, [&](ReportPreview&) {
        // A new Print builds again and still uses A5 landscape, so the same three pages come back.
        ASSERT_EQ(fixture.report.preparedReport().pageCount(), 3);
        EXPECT_NEAR(fixture.report.preparedReport().pageSize(0).height(), a5Landscape.height(), 1e-6);
    });
}

TEST(MessageReportPreview, OpenShowsTheSavedPagesAndTheNextPrintBuildsFromTheMessagesAgain) {
    PrintTestDb fixture(messages(3));
    const QString saved = fixture.dir.filePath(QStringLiteral("three.fp3"));
    QString error;
    print(fixture, [&](ReportPreview&) {
        // Three messages fit on one page, so the saved file holds a single page.
        ASSERT_TRUE(PreparedReportFile::save(fixture.report.preparedReport(), saved, &error));
    });
    PrintTestDb other(messages(30));
    print(other, [&](ReportPreview& preview) {
        // Thirty messages on the default paper give three pages.
        ASSERT_EQ(other.report.preparedReport().pageCount(), 3);
        other.dialogs.setNextOpenFileName(saved);
        preview.widget()->openAction()->trigger();
        // The opened file's single page replaces the three built ones; the page box and the "of 1"
        // label follow it.
        EXPECT_EQ(other.report.preparedReport().pageCount(), 1);
        EXPECT_EQ(preview.widget()->pageNumberBox()->text(), QStringLiteral("1"));
        QStringList labels;
        for (const QLabel* label : preview.widget()->toolBar()->findChildren<QLabel*>())
            labels << label->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("of 1"))) << labels.join(QLatin1Char(',')).toStdString();
    });
    // Opening a file only changes the shown pages: the next Print builds the 30 messages into
    // three pages again.
    print(other, [&](ReportPreview&) { EXPECT_EQ(other.report.preparedReport().pageCount(), 3); });
}

} // namespace
