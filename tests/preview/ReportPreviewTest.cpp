/*
 * Tests the modal report preview, which opens at once and builds its pages inside its own event
 * loop. It offers page navigation, zoom, full screen and printing, and stops building on Cancel,
 * Esc, closing the window or a data source error. The Print command runs the preview as a scripted
 * dialog, so withPreview puts the checks inside that dialog's handler: the preview and its pages
 * exist only there. waitFor pumps events so the building timer keeps running while a test polls.
 * NumbersPreview wires a definition, builder and preview directly over hand-made sources to force
 * endless or failing data.
 */
#include "PrintTestDb.h"

#include "preview/PreviewView.h"
#include "preview/PreviewWidget.h"
#include "preview/ReportPreview.h"
#include "report/PreparedReport.h"
#include "report/ReportBuilder.h"
#include "report/ReportDataSource.h"
#include "report/ReportDefinition.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// Each round processes events for up to 5 ms, so timers that drive the building can fire. After
// timeoutMs (60 s by default) it returns false, so a stalled build fails its ASSERT instead of
// hanging the test.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts "Date:" labels over all pages, which the tests use as the number of message blocks made.
int blocksOn(const PreparedReport& report) {
    int blocks = 0;
    for (int p = 0; p < report.pageCount(); ++p) {
        for (const PreparedObject& o : report.page(p)->objects)
            blocks += o.text == QLatin1String("Date:");
    }
    return blocks;
}

// Types alternate 2 and 1 starting at 1 for i = 0. For example, i = 3 gives type 2, number "+443"
// and body "Message number 3".
std::vector<ReportMessage> messages(int count) {
    std::vector<ReportMessage> result;
    for (int i = 0; i < count; ++i)
        result.push_back(
            {1 + i % 2, QStringLiteral("+44%1").arg(i), QStringLiteral("Message number %1").arg(i)});
    return result;
}

// Runs `inside` while the preview of a Print is open; the preview is shown
// as its modal loop would show it.
void withPreview(PrintTestDb& fixture, const std::function<void(ReportPreview&)>& inside) {
    // The handler runs inside PrintBtnClick. Its return value, the preview's result, is what Print
    // receives as the dialog's outcome.
    fixture.dialogs.setNextDialogHandler([&](QDialog& dialog) {
        auto& preview = dynamic_cast<ReportPreview&>(dialog);
        preview.show();
        inside(preview);
        return preview.result();
    });
    fixture.print.PrintBtnClick(nullptr);
}

// With the result set closed, Print shows nothing at all: no preview and no error box.
TEST(ReportPreview, ClosedResultSetShowsNothing) {
    PrintTestDb fixture(messages(3));
    fixture.query.close();
    fixture.print.PrintBtnClick(nullptr);
    EXPECT_TRUE(fixture.dialogs.shown().isEmpty());
}

// Before the first timer tick the zoom is still 1.0 and the button reads Cancel; once building
// ends it reads Close. currentPage is zero-based while the page box is one-based, so the last page
// of four is 3 in the view and "4" in the box. Zoom in from 100% gives 125%, and two zoom-outs
// from there give 75%.
TEST(ReportPreview, OpensAtOnceAndBuildsInsideItsLoop) {
    PrintTestDb fixture(messages(40));
    bool ran = false;
    withPreview(fixture, [&](ReportPreview& preview) {
        ran = true;
        EXPECT_EQ(preview.windowTitle(), QStringLiteral("Preview"));
        EXPECT_TRUE(preview.windowState() & Qt::WindowMaximized);
        EXPECT_TRUE(preview.isModal());
        EXPECT_EQ(preview.widget()->zoomBox()->currentText(), QStringLiteral("100%"));
        // Nothing is built before the timer fires inside the window's loop.
        EXPECT_EQ(preview.widget()->view()->zoom(), 1.0);
        EXPECT_TRUE(preview.widget()->isBuilding());
        EXPECT_EQ(preview.widget()->closeButton()->text(), QStringLiteral("Cancel"));

        ASSERT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
        EXPECT_EQ(preview.widget()->closeButton()->text(), QStringLiteral("Close"));
        EXPECT_EQ(preview.widget()->pageNumberBox()->text(), QStringLiteral("1"));

        // Page navigation.
        preview.widget()->lastPageAction()->trigger();
        EXPECT_EQ(preview.widget()->view()->currentPage(), 3);
        EXPECT_EQ(preview.widget()->pageNumberBox()->text(), QStringLiteral("4"));
        preview.widget()->priorPageAction()->trigger();
        EXPECT_EQ(preview.widget()->view()->currentPage(), 2);
        preview.widget()->firstPageAction()->trigger();
        EXPECT_EQ(preview.widget()->view()->currentPage(), 0);
        preview.widget()->nextPageAction()->trigger();
        EXPECT_EQ(preview.widget()->view()->currentPage(), 1);
        preview.widget()->pageNumberBox()->setText(QStringLiteral("3"));
        QTest::keyClick(preview.widget()->pageNumberBox(), Qt::Key_Return);
        EXPECT_EQ(preview.widget()->view()->currentPage(), 2);

        // Zoom.
        preview.widget()->zoomInAction()->trigger();
        EXPECT_EQ(preview.widget()->zoomBox()->currentText(), QStringLiteral("125%"));
        preview.widget()->zoomOutAction()->trigger();
        preview.widget()->zoomOutAction()->trigger();
        EXPECT_EQ(preview.widget()->zoomBox()->currentText(), QStringLiteral("75%"));
        preview.widget()->zoomBox()->textActivated(QStringLiteral("Whole page"));
        EXPECT_EQ(preview.widget()->view()->zoomMode(), PreviewView::ZoomMode::WholePage);
        EXPECT_LT(preview.widget()->view()->zoom(), 1.0);
        preview.widget()->zoomBox()->textActivated(QStringLiteral("200%"));
        EXPECT_DOUBLE_EQ(preview.widget()->view()->zoom(), 2.0);

        preview.widget()->fullScreenAction()->trigger();
        EXPECT_TRUE(preview.windowState() & Qt::WindowFullScreen);
        preview.widget()->fullScreenAction()->trigger();
        EXPECT_FALSE(preview.windowState() & Qt::WindowFullScreen);

        // 40 blocks at 11 a page need four pages: 11 + 11 + 11 + 7.
        EXPECT_EQ(fixture.report.preparedReport().pageCount(), 4); // 40 blocks, 11 a page
        preview.widget()->closeButton()->click();
        EXPECT_FALSE(preview.isVisible());
    });
    EXPECT_TRUE(ran);
    // The prepared pages are cleared once the preview closes, and the query is left on its last
    // row, 39 of 40.
    EXPECT_EQ(fixture.report.preparedReport().pageCount(), 0); // dropped with the preview
    EXPECT_EQ(fixture.query.currentRow(), 39);
    EXPECT_EQ(fixture.dialogs.shown().size(), 1); // the preview itself, no error
}

// The hint for each toolbar item is taken as the close button's text, else the widget's tooltip,
// else the action's tooltip, and labels are skipped. An action without a widget must carry an
// icon, since it shows as a plain tool button.
TEST(ReportPreview, ToolbarCommandsInOrderWithTheirHints) {
    PrintTestDb fixture(messages(1));
    withPreview(fixture, [&](ReportPreview& preview) {
        ASSERT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
        QStringList hints;
        for (QAction* action : preview.widget()->toolBar()->actions()) {
            if (action->isSeparator())
                continue;
            QWidget* widget = preview.widget()->toolBar()->widgetForAction(action);
            if (auto* button = qobject_cast<QToolButton*>(widget);
                button && button == preview.widget()->closeButton())
                hints << button->text();
            else if (widget && !widget->toolTip().isEmpty())
                hints << widget->toolTip();
            else if (!qobject_cast<QLabel*>(widget))
                hints << action->toolTip();
            if (!widget) {
                EXPECT_FALSE(action->icon().isNull()) << action->toolTip().toStdString();
            }
        }
        EXPECT_EQ(hints,
                  (QStringList{"Print", "Open", "Save", "Export", "Find", "Zoom In", "Zoom", "Zoom Out",
                               "Full Screen", "Report outline", "Thumbnails", "Page Settings", "First Page",
                               "Prior Page", "Page Number", "Next Page", "Last Page", "Close"}));
        QStringList zoomItems;
        for (int i = 0; i < preview.widget()->zoomBox()->count(); ++i)
            zoomItems << preview.widget()->zoomBox()->itemText(i);
        EXPECT_EQ(zoomItems,
                  (QStringList{"25%", "50%", "75%", "100%", "150%", "200%", "Page width", "Whole page"}));
        preview.widget()->closeButton()->click();
    });
}

// 6000 rows take long enough that Cancel lands while building. The pages made stay, the window
// stays open, and the query stops on the row after the last block made. For example, 22 blocks
// leave it on row 22 (rows are zero-based).
TEST(ReportPreview, CancelKeepsThePagesMadeAndTheRowItStoppedAt) {
    PrintTestDb fixture(messages(6000));
    int blocks = 0;
    withPreview(fixture, [&](ReportPreview& preview) {
        ASSERT_TRUE(waitFor([&] { return fixture.report.preparedReport().pageCount() > 0; }));
        ASSERT_TRUE(preview.widget()->isBuilding());
        preview.widget()->closeButton()->click(); // Cancel
        ASSERT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
        EXPECT_TRUE(preview.isVisible());
        EXPECT_EQ(preview.widget()->closeButton()->text(), QStringLiteral("Close"));
        blocks = blocksOn(fixture.report.preparedReport());
        preview.widget()->closeButton()->click();
    });
    EXPECT_GE(blocks, 11);
    EXPECT_LT(blocks, 6000);
    EXPECT_EQ(fixture.query.currentRow(), blocks); // the row building stopped at
}

// A source of numbered rows that fails at a chosen row.
class FailingSource : public ReportDataSource {
public:
    // Rows count up from 0, and next() throws on reaching m_failAt, so rows 0 to failAt-1 are
    // built. eof() ends the data at 1000 when failAt is not reached first.
    explicit FailingSource(int failAt) : m_failAt(failAt) {}
    QString name() const override { return QStringLiteral("numbers"); }
    // Only field "n" exists, at index 0. displayText ignores the index and returns the current row
    // number.
    int fieldIndex(const QString& field) const override { return field == QLatin1String("n") ? 0 : -1; }
    void first() override { m_row = 0; }
    void next() override {
        if (++m_row == m_failAt)
            throw std::runtime_error("The disk went away");
    }
    bool eof() const override { return m_row >= 1000; }
    QString displayText(int) const override { return QString::number(m_row); }

private:
    int m_failAt;
    int m_row = 0;
};

// A report of one number per block of 100 units, ten blocks a page, over
// `source`, in a preview of its own with scripted dialogs.
struct NumbersPreview {
    // One text object bound to field "n" fills a master band 100 units high. The builder is
    // attached to the preview widget, so showing the preview starts the building. The members rely
    // on declaration order: builder takes definition and prepared, and preview takes prepared and
    // dialogs, so each must be declared after what it is given.
    explicit NumbersPreview(ReportDataSource& source) {
        definition.masterData.height = 100;
        definition.masterData.dataSource = &source;
        ReportTextObject number;
        number.geometry = QRectF(0, 0, 200, 20);
        number.dataField = QStringLiteral("n");
        definition.masterData.objects.push_back(number);
        dialogs.setScripted(true);
        preview.widget()->setBuilder(&builder);
    }

    ReportDefinition definition;
    PreparedReport prepared;
    ReportBuilder builder{definition, prepared};
    Dialogs dialogs;
    ReportPreview preview{prepared, dialogs};
};

// Numbered rows without end: only the user stops a report of them.
class EndlessSource : public ReportDataSource {
public:
    QString name() const override { return QStringLiteral("numbers"); }
    int fieldIndex(const QString& field) const override { return field == QLatin1String("n") ? 0 : -1; }
    void first() override { m_row = 0; }
    void next() override { ++m_row; }
    // eof() is never true, so building ends only when it is stopped.
    bool eof() const override { return false; }
    QString displayText(int) const override { return QString::number(m_row); }

private:
    int m_row = 0;
};

// Cancel, Esc and closing the window each stop the building at its next
// step, with the pages made so far kept: Cancel and Esc leave the window
// open with Close on the button, and Esc then closes it; closing the window
// closes it once the building has stopped.
TEST(ReportPreview, CancelEscAndClosingTheWindowStopTheBuilding) {
    // Esc goes to the focused widget when it lies inside the preview, else to the preview itself,
    // so the key takes the path a real keypress would.
    const auto escape = [](ReportPreview& preview) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused && preview.isAncestorOf(focused) ? focused : &preview, Qt::Key_Escape);
    };
    struct Case {
        const char* name;
        std::function<void(ReportPreview&)> press;
        bool staysOpen;
    };
    const Case cases[] = {
        {"Cancel", [](ReportPreview& p) { QTest::mouseClick(p.widget()->closeButton(), Qt::LeftButton); },
         true},
        {"Esc", escape, true},
        {"closing the window", [](ReportPreview& p) { p.close(); }, false},
    };
    // Each case gets a new source and fixture. Waiting for more than one page ensures the stop
    // comes in the middle of building, and buildingFinished must fire exactly once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessSource source;
        NumbersPreview fixture(source);
        ReportPreview& preview = fixture.preview;
        const PreparedReport& prepared = fixture.prepared;
        const ReportBuilder& builder = fixture.builder;
        QSignalSpy finished(preview.widget(), &PreviewWidget::buildingFinished);
        preview.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&preview));
        ASSERT_TRUE(waitFor([&] { return prepared.pageCount() > 1; }));
        ASSERT_TRUE(preview.widget()->isBuilding());

        c.press(preview);
        ASSERT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }, 10000));
        EXPECT_TRUE(builder.wasCancelled());
        EXPECT_TRUE(builder.errors().isEmpty());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_GT(prepared.pageCount(), 1);
        // Lets a close that is held back until building stops take effect before visibility is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(preview.isVisible(), c.staysOpen);
        if (c.staysOpen) {
            EXPECT_EQ(preview.widget()->closeButton()->text(), QStringLiteral("Close"));
            escape(preview);
            EXPECT_FALSE(preview.isVisible());
        } else {
            // Closing the window ends the dialog as rejected.
            EXPECT_EQ(preview.result(), QDialog::Rejected);
        }
    }
}

// The source throws on row 30, so rows 0 to 29 make 30 blocks, and at ten a page that fills 3
// pages. The exception text appears under the fixed heading in a single critical box.
TEST(ReportPreview, ErrorStopsBuildingKeepsThePagesAndIsShown) {
    FailingSource source(30);
    NumbersPreview fixture(source);
    ReportPreview& preview = fixture.preview;
    const PreparedReport& prepared = fixture.prepared;
    const ReportBuilder& builder = fixture.builder;
    const Dialogs& dialogs = fixture.dialogs;
    preview.show();
    ASSERT_TRUE(waitFor([&] { return builder.isFinished(); }));
    EXPECT_TRUE(preview.isVisible());
    EXPECT_FALSE(preview.widget()->isBuilding());
    EXPECT_EQ(builder.blocksMade(), 30);
    EXPECT_EQ(prepared.pageCount(), 3); // ten blocks of 100 units a page
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.shown()[0].icon, Dialogs::Icon::Critical);
    EXPECT_EQ(dialogs.shown()[0].text,
              QStringLiteral("The following error(s) have occured:\nThe disk went away"));
}

// Returns an empty string when the program does not finish within 60 s or never starts, so the
// checks that follow fail and print what was read.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Twelve messages at 11 a page make two pages, with 11 blocks on the first and 1 on the second.
// Type 3 on row 0 gives "Number: +440", row 1 (type 2) gives "To: +441" and row 2 (type 1) gives
// "From: +442". The two-line body must come out as both of its lines.
TEST(ReportPreview, PrintsThePagesAsTextToPdf) {
    std::vector<ReportMessage> list = messages(12);
    list[0].type = 3;
    list[5].body = QStringLiteral("Tea at five?\nBring the cake");
    PrintTestDb fixture(list);
    const QString pdf = fixture.dir.filePath(QStringLiteral("report.pdf"));
    withPreview(fixture, [&](ReportPreview& preview) {
        ASSERT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
        // Checks the print dialog's defaults, then sends the output to a PDF file before
        // accepting, so the printed pages can be read back.
        fixture.dialogs.setNextDialogHandler([&](QDialog& dialog) {
            auto& printDialog = dynamic_cast<QPrintDialog&>(dialog);
            QPrinter* printer = printDialog.printer();
            EXPECT_EQ(printer->copyCount(), 1);
            EXPECT_TRUE(printer->collateCopies());
            EXPECT_EQ(printer->printRange(), QPrinter::AllPages);
            EXPECT_EQ(printer->pageOrder(), QPrinter::FirstPageFirst);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return int(QDialog::Accepted);
        });
        preview.widget()->printAction()->trigger();
        preview.widget()->closeButton()->click();
    });
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();

    const QString text =
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // pdftotext separates pages with form feeds, so part 0 is page one.
    const QStringList pages = text.split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), 2);
    EXPECT_EQ(pages[0].count(QStringLiteral("Content:")), 11);
    EXPECT_EQ(pages[1].count(QStringLiteral("Content:")), 1);
    EXPECT_EQ(pages[0].count(QStringLiteral("Date:")), 11);
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("Number:\\s+\\+440\\n"))));
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("To:\\s+\\+441\\n"))));
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("From:\\s+\\+442\\n"))));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Tea at five?")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Bring the cake")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Message number 11")));
}

} // namespace
