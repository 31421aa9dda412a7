/*
 * These tests drive the preview's commands the way a user would: open, save, find, page settings,
 * panels, export, and the keyboard and accessibility paths through them. The fixture builds a
 * one-band report from 30 in-memory rows, shows the preview, and waits until its pages are built.
 * Dialogs are scripted, so each command's dialog is answered by a handler installed just before
 * the command runs, and message boxes are recorded in dialogs.shown(). Page settings that apply to
 * all pages go through the callback given to enableReportCommands, which counts rebuilds, stores
 * the page and rebuilds. PreviewKeysTest reuses the same fixture with the window active, so key
 * clicks and focus reach it.
 */
#include "support/QtPrinters.h"
#include "support/ReportFixture.h"

#include "preview/FindTextDialog.h"
#include "preview/PageSettingsDialog.h"
#include "preview/PreviewView.h"
#include "preview/PreviewWidget.h"
#include "preview/ReportExportFilter.h"
#include "preview/ReportPreview.h"
#include "preview/ThumbnailPanel.h"
#include "report/PreparedReportFile.h"
#include "report/ReportBuilder.h"
#include "report/ReportDataSource.h"
#include "report/ReportDefinition.h"
#include "ui/Dialogs.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Rows held in memory, one field "body".
class ListSource : public ReportDataSource {
public:
    // Serves the rows in order; the only field, "body", is at index 0, and any other name gives
    // -1.
    explicit ListSource(QStringList rows) : m_rows(std::move(rows)) {}
    QString name() const override { return QStringLiteral("list"); }
    int fieldIndex(const QString& field) const override { return field == QLatin1String("body") ? 0 : -1; }
    void first() override { m_row = 0; }
    void next() override { ++m_row; }
    bool eof() const override { return m_row >= m_rows.size(); }
    // The field index is not used: the current row is the only field there is. It is only valid
    // while eof() is false.
    QString displayText(int) const override { return m_rows.at(m_row); }
    int walks = 0;

private:
    QStringList m_rows;
    qsizetype m_row = 0;
};

// Tests done() before pumping events, so a condition already met returns at once; gives up after
// 60 s and returns false.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A preview of a built report with the commands on it, as Print makes it.
class PreviewCommandsTest : public ::testing::Test {
protected:
    // Members are built before this body runs, in declaration order, so the commands are enabled
    // on the preview before the band is filled in here and before show starts the build.
    PreviewCommandsTest() {
        dialogs.setScripted(true);
        definition.page.name = QStringLiteral("Page1");
        definition.masterData.name = QStringLiteral("MasterData1");
        // With 90-unit blocks, 11 fit on a default page: the 30 rows make pages of 11, 11 and 8.
        definition.masterData.width = 718;
        definition.masterData.height = 90;
        definition.masterData.dataSource = &source;
        ReportTextObject body;
        body.name = QStringLiteral("body");
        body.geometry = QRectF(0, 0, 400, 20);
        body.dataField = QStringLiteral("body");
        definition.masterData.objects.push_back(body);
        preview.widget()->setBuilder(&builder);
        preview.resize(900, 700);
        preview.show();
        // Showing starts the build, as Print does.
        EXPECT_TRUE(waitFor([this] { return !preview.widget()->isBuilding(); }));
    }

    std::vector<QSizeF> pageSizes() const {
        std::vector<QSizeF> sizes;
        for (int i = 0; i < report.pageCount(); ++i)
            sizes.push_back(report.pageSize(i));
        return sizes;
    }

    QTemporaryDir dir;
    Dialogs dialogs;
    // Rows 3, 20 and 25 hold "hello" in three cases. At 11 rows a page they fall on pages 0, 1 and
    // 2, and only row 20 matches a case-sensitive search.
    ListSource source{[] {
        QStringList rows;
        for (int i = 0; i < 30; ++i)
            rows << QStringLiteral("Message %1").arg(i);
        rows[3] = QStringLiteral("Hello there");
        rows[20] = QStringLiteral("well, hello again");
        rows[25] = QStringLiteral("HELLO, loud");
        return rows;
    }()};
    ReportDefinition definition;
    PreparedReport report;
    // Declared after definition and report because it is built from them; preview likewise comes
    // after report and dialogs.
    ReportBuilder builder{definition, report};
    ReportPreview preview{report, dialogs};
    // Export filters with default settings and callbacks that do nothing, offered by the preview
    // in this order.
    ReportExportFilter csv{ReportExportSettings::csvDefaults(), [](const QString&) {}};
    ReportExportFilter text{ReportExportSettings::textDefaults(), [](const QString&) {}};
    int rebuilds = 0;
    ReportSettingsLocation location{QStringLiteral("QuilletTest"), QStringLiteral("ReportPreviewTest")};
    // The callback for settings meant for all pages: it counts the call, stores the new page in
    // the definition and builds the report again.
    PreviewWidget* commands = [this] {
        preview.widget()->enableReportCommands({csv, text, definition.page,
                                                [this](const ReportPage& page) {
                                                    ++rebuilds;
                                                    definition.page = page;
                                                    preview.widget()->rebuild();
                                                },
                                                location});
        return preview.widget();
    }();
};

TEST_F(PreviewCommandsTest, SavedPagesOpenAgainInPlaceOfTheShownOnes) {
    ASSERT_EQ(report.pageCount(), 3); // 11 blocks of 90 units a page
    // The chosen name ends in .txt, yet the file checked for below is first.fp3.
    dialogs.setNextSaveFile(dir.filePath(QStringLiteral("first.txt")), 1);
    preview.widget()->saveAction()->trigger();
    const QString saved = dir.filePath(QStringLiteral("first.fp3"));
    ASSERT_TRUE(QFile::exists(saved));

    auto other = ReportFixture::messages();
    QString error;
    ASSERT_TRUE(PreparedReportFile::save(*other, dir.filePath(QStringLiteral("other.fp3")), &error));
    dialogs.setNextOpenFileName(dir.filePath(QStringLiteral("other.fp3")));
    preview.widget()->openAction()->trigger();
    ASSERT_EQ(report.pageCount(), 2);
    // The other report's first page starts with its "From:" object.
    EXPECT_EQ(report.page(0)->objects[0].text, QStringLiteral("From:"));

    dialogs.setNextOpenFileName(saved);
    preview.widget()->openAction()->trigger();
    ASSERT_EQ(report.pageCount(), 3);
    // One object per block, so object 3 on page 0 is row 3.
    EXPECT_EQ(report.page(0)->objects[3].text, QStringLiteral("Hello there"));
    // No message box was shown by saving or by either open.
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

TEST_F(PreviewCommandsTest, ADamagedFileIsReportedAndTheShownPagesStay) {
    const QString damaged = dir.filePath(QStringLiteral("damaged.fp3"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because the literal holds zero bytes; a length taken from the string
    // would stop at the first of them.
    file.write("QLTR\r\n\x1a\n\x01\0\0\0\xff\xff\xff\xff", 16);
    file.close();
    dialogs.setNextOpenFileName(damaged);
    preview.widget()->openAction()->trigger();
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(dialogs.shown()[0].text.contains(QStringLiteral("damaged")))
        << dialogs.shown()[0].text.toStdString();
    // The built pages stay: page 3 still has its 8 blocks, rows 22 to 29.
    EXPECT_EQ(report.pageCount(), 3);
    EXPECT_EQ(report.page(2)->objects.size(), 8u);
}

TEST_F(PreviewCommandsTest, FindShowsThePageMarksTheTextAndGoesOnFromThere) {
    // Each call installs the answer for the Find dialog and then runs Find.
    auto find = [&](const QString& what, bool caseSensitive, bool fromBeginning) {
        dialogs.setNextDialogHandler([=](QDialog& d) {
            auto& dialog = dynamic_cast<FindTextDialog&>(d);
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Find Text"));
            dialog.textEdit()->setText(what);
            dialog.caseSensitiveBox()->setChecked(caseSensitive);
            dialog.fromBeginningBox()->setChecked(fromBeginning);
            return int(QDialog::Accepted);
        });
        preview.widget()->findAction()->trigger();
    };
    PreviewView* view = preview.widget()->view();
    find(QStringLiteral("hello"), false, false);
    // The first match, case-insensitive and from the current position, is row 3 on page 0.
    EXPECT_EQ(view->markedPage(), 0);
    EXPECT_EQ(view->currentPage(), 0);

    commands->findNextAction()->trigger(); // "well, hello again", block 20 on page 2
    EXPECT_EQ(view->markedPage(), 1);
    EXPECT_EQ(view->currentPage(), 1);
    commands->findNextAction()->trigger(); // "HELLO, loud", block 25 on page 3
    EXPECT_EQ(view->markedPage(), 2);
    EXPECT_EQ(view->currentPage(), 2);
    commands->findNextAction()->trigger();
    // With no match left, nothing is marked and a message box captioned "Find Text" is shown.
    EXPECT_EQ(view->markedPage(), -1);
    ASSERT_EQ(dialogs.shown().last().caption, QStringLiteral("Find Text"));

    // Case-sensitive and from the beginning: only row 20, on page 1, matches, so the next search
    // finds nothing.
    find(QStringLiteral("hello"), true, true);
    EXPECT_EQ(view->markedPage(), 1);
    commands->findNextAction()->trigger();
    EXPECT_EQ(view->markedPage(), -1);
}

TEST_F(PreviewCommandsTest, PageSettingsForAllPagesBuildTheReportAgainOnTheNewPaper) {
    dialogs.setNextDialogHandler([](QDialog& d) {
        auto& dialog = dynamic_cast<PageSettingsDialog&>(d);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Page Settings"));
        dialog.paperBox()->setCurrentIndex(dialog.paperBox()->findText(QStringLiteral("A5")));
        dialog.landscapeButton()->setChecked(true);
        dialog.allPagesButton()->setChecked(true);
        return int(QDialog::Accepted);
    });
    preview.widget()->pageSettingsAction()->trigger();
    // Settings for all pages go through the callback exactly once.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(definition.page.name, QStringLiteral("Page1"));
    EXPECT_EQ(definition.page.paperSize, QPageSize::A5);
    EXPECT_EQ(definition.page.orientation, QPageLayout::Landscape);
    // Untouched margins keep their 10 mm.
    EXPECT_EQ(definition.page.marginsMm, QMarginsF(10, 10, 10, 10));
    // The callback starts a new build, so its pages are counted only once it has ended.
    ASSERT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
    // A5 landscape holds five 90-unit blocks in its 483.8 units: 30 blocks make 6 pages.
    const QSizeF a5Landscape(ReportUnits::fromMm(210), ReportUnits::fromMm(148));
    ASSERT_EQ(report.pageCount(), 6);
    for (const QSizeF& size : pageSizes()) {
        EXPECT_NEAR(size.width(), a5Landscape.width(), 1e-6);
        EXPECT_NEAR(size.height(), a5Landscape.height(), 1e-6);
    }
}

TEST_F(PreviewCommandsTest, PageSettingsForTheCurrentPageChangeThatPageOnly) {
    // Makes page 1 current, the page that a current-page-only change applies to.
    preview.widget()->view()->goToPage(1);
    const auto before = report.page(1);
    dialogs.setNextDialogHandler([](QDialog& d) {
        auto& dialog = dynamic_cast<PageSettingsDialog&>(d);
        dialog.landscapeButton()->setChecked(true);
        dialog.marginBox(Qt::LeftEdge)->setValue(2.5); // centimetres
        dialog.currentPageButton()->setChecked(true);
        return int(QDialog::Accepted);
    });
    preview.widget()->pageSettingsAction()->trigger();
    // A change to one page neither calls the callback nor changes the definition, which stays
    // portrait.
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(definition.page.orientation, QPageLayout::Portrait);
    ASSERT_EQ(report.pageCount(), 3);
    const auto after = report.page(1);
    // A4 turned to landscape is 297 mm wide.
    EXPECT_NEAR(after->size.width(), ReportUnits::fromMm(297), 1e-6);
    EXPECT_NEAR(after->margins.left(), ReportUnits::fromMm(25), 1e-6);
    ASSERT_EQ(after->objects.size(), before->objects.size());
    // The left margin goes from 10 mm to 25 mm, so the page's objects move 15 mm to the right and
    // keep their text.
    EXPECT_NEAR(after->objects[0].rect.left() - before->objects[0].rect.left(), ReportUnits::fromMm(15),
                1e-6);
    EXPECT_EQ(after->objects[0].text, before->objects[0].text);
    // The pages on either side keep portrait A4's 210 mm width.
    EXPECT_NEAR(report.pageSize(0).width(), ReportUnits::fromMm(210), 1e-6);
    EXPECT_NEAR(report.pageSize(2).width(), ReportUnits::fromMm(210), 1e-6);

    // The dialog opened on that page again starts from its own settings.
    dialogs.setNextDialogHandler([](QDialog& d) {
        auto& dialog = dynamic_cast<PageSettingsDialog&>(d);
        EXPECT_TRUE(dialog.landscapeButton()->isChecked());
        EXPECT_DOUBLE_EQ(dialog.marginBox(Qt::LeftEdge)->value(), 2.5);
        return int(QDialog::Rejected);
    });
    preview.widget()->pageSettingsAction()->trigger();
}

TEST_F(PreviewCommandsTest, PageSettingsShowInchesOnlyWhenTheUnitsValueIsOne) {
    QTemporaryDir settingsDir;
    // Sends native user settings into a temporary folder, so the cases neither read nor change the
    // real ones.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    const struct {
        QVariant units;
        const char* suffix;
        double width;
    } cases[] = {{QVariant(), "cm", 21.0},
                 {1, "in", 8.27},
                 {QStringLiteral("1"), "in", 8.27},
                 {2, "cm", 21.0},
                 {QStringLiteral("x"), "cm", 21.0}};
    // Only the integer 1 or the string "1" selects inches. Then A4's 210 mm shows as 8.27, which
    // is 210 / 25.4 to two places; any other value, or none, shows 21.0 cm.
    for (const auto& c : cases) {
        {
            // The inner scope destroys the QSettings, which writes it out before the dialog reads
            // the value.
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, location.organization,
                               location.application);
            settings.clear();
            if (c.units.isValid())
                settings.setValue(QStringLiteral("Form.TfrxDesignerForm/Units"), c.units);
        }
        QString suffix;
        double width = 0;
        dialogs.setNextDialogHandler([&](QDialog& d) {
            auto& dialog = dynamic_cast<PageSettingsDialog&>(d);
            suffix = dialog.unitSuffix();
            width = dialog.widthBox()->value();
            return int(QDialog::Accepted); // untouched values come back exact
        });
        preview.widget()->pageSettingsAction()->trigger();
        EXPECT_EQ(suffix, QString::fromUtf8(c.suffix)) << c.units.toString().toStdString();
        EXPECT_DOUBLE_EQ(width, c.width);
        // Accepting the shown values unchanged leaves the stored paper and margins exactly as they
        // were.
        EXPECT_EQ(definition.page.paperMm, QSizeF(210, 297));
        EXPECT_EQ(definition.page.marginsMm, QMarginsF(10, 10, 10, 10));
        // Accepting rebuilds the report, so each case waits for the build to end before the next
        // one starts.
        ASSERT_TRUE(waitFor([&] { return !preview.widget()->isBuilding(); }));
    }
}

TEST_F(PreviewCommandsTest, PanelsStartHiddenAndThumbnailsDrawOnlyWhatIsSeen) {
    QTreeWidget* outline = commands->outlinePanel();
    ThumbnailPanel* thumbnails = commands->thumbnailPanel();
    EXPECT_FALSE(outline->isVisible());
    EXPECT_FALSE(thumbnails->isVisible());
    preview.widget()->outlineAction()->trigger();
    EXPECT_TRUE(outline->isVisible());
    // The outline opens empty for this report.
    EXPECT_EQ(outline->topLevelItemCount(), 0);

    for (int i = 0; i < 3000; ++i)
        report.appendPage(*report.page(0));
    preview.widget()->view()->pagesChanged();
    preview.widget()->thumbnailsAction()->trigger();
    ASSERT_TRUE(thumbnails->isVisible());
    EXPECT_EQ(thumbnails->model()->rowCount(), 3003);
    // One paint of the panel. Fewer than 20 thumbnails drawn out of 3,003 shows that only those in
    // sight are drawn.
    thumbnails->grab();
    EXPECT_GT(thumbnails->thumbnailsDrawn(), 0);
    EXPECT_LT(thumbnails->thumbnailsDrawn(), 20);

    const QModelIndex third = thumbnails->model()->index(2, 0);
    thumbnails->scrollTo(third);
    // Clicking the third thumbnail makes page index 2 current.
    QTest::mouseClick(thumbnails->viewport(), Qt::LeftButton, {}, thumbnails->visualRect(third).center());
    EXPECT_EQ(preview.widget()->view()->currentPage(), 2);
}

TEST_F(PreviewCommandsTest, ExportOffersCsvThenText) {
    QMenu* menu = preview.widget()->exportAction()->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("CSV file..."));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Text file..."));

    dialogs.setNextDialogHandler([](QDialog&) { return int(QDialog::Accepted); });
    // Paired with the handler above, which accepts the text export's own dialog before the file is
    // named.
    dialogs.setNextSaveFile(dir.filePath(QStringLiteral("pages")), 1);
    menu->actions()[1]->trigger();
    QFile file(dir.filePath(QStringLiteral("pages.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Three form feeds for the three pages, and a row's text ends its line.
    EXPECT_EQ(written.count('\f'), 3);
    EXPECT_TRUE(written.contains("well, hello again\n"));
}

} // namespace

namespace {

// From the keyboard alone: every command has its key, Tab walks the whole
// toolbar and then the pages, and a screen reader hears each part by name.
class PreviewKeysTest : public PreviewCommandsTest {
protected:
    PreviewKeysTest() {
        // Key clicks and focus changes only reach an active window, so the tests wait for it to
        // become active.
        preview.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&preview));
    }
    QString focusedName() const {
        QWidget* focused = QApplication::focusWidget();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focused);
        // Empty when the focused widget has no accessible interface, or when nothing has focus.
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
};

TEST_F(PreviewKeysTest, EveryCommandHasItsKey) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QAction* action;
    };
    const Case cases[] = {
        {"Ctrl+P", Qt::Key_P, Qt::ControlModifier, commands->printAction()},
        {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, commands->openAction()},
        {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, commands->saveAction()},
        {"Ctrl+F", Qt::Key_F, Qt::ControlModifier, commands->findAction()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy triggered(c.action, &QAction::triggered);
        // Each shortcut is sent to the page view and must fire its action exactly once.
        QTest::keyClick(commands->view(), c.key, c.modifiers);
        EXPECT_EQ(triggered.count(), 1);
    }
    ASSERT_FALSE(dialogs.shown().isEmpty());
    // Ctrl+P ran first, so the first dialog recorded is Print.
    EXPECT_EQ(dialogs.shown().constFirst().caption, QStringLiteral("Print"));

    const std::pair<Qt::Key, int> pages[] = {
        {Qt::Key_PageDown, 1}, {Qt::Key_End, 2}, {Qt::Key_PageUp, 1}, {Qt::Key_Home, 0}};
    for (const auto& [key, page] : pages) {
        QTest::keyClick(commands->view(), key);
        EXPECT_EQ(commands->view()->currentPage(), page) << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(PreviewKeysTest, TabWalksTheToolbarThenThePages) {
    // The walk starts on the Print button; the first name comes back when Tab wraps around.
    commands->toolBar()->widgetForAction(commands->printAction())->setFocus();
    QStringList names{focusedName()};
    // At most 30 Tabs and 40 names, so a walk that never wraps still ends.
    for (int i = 0; i < 30 && names.size() < 2 * 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (focusedName() == names.constFirst())
            break;
        names << focusedName();
    }
    // First Page and Prior Page are off on the first page. The zoom box is
    // named by its value, its hint is its description.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(commands->zoomBox())->text(QAccessible::Description),
              QStringLiteral("Zoom"));
    // The walk ends on the page view, named by the page it shows.
    EXPECT_EQ(names, (QStringList{"Print", "Open", "Save", "Export", "Find", "Zoom In", "100%", "Zoom Out",
                                  "Full Screen", "Report outline", "Thumbnails", "Page Settings",
                                  "Page Number", "Next Page", "Last Page", "Close", "Page 1 of 3"}));
}

TEST_F(PreviewKeysTest, ThePageInSightIsReadWithItsText) {
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(commands->view());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->textInterface(), nullptr);
    // The page view is read as a read-only document whose text is the page in sight.
    EXPECT_EQ(page->role(), QAccessible::Document);
    EXPECT_TRUE(page->state().readOnly);
    struct Case {
        Qt::Key key;
        const char* name;
        const char* first; // the page's first line
        const char* last;
    };
    const Case cases[] = {
        {Qt::Key_Home, "Page 1 of 3", "Message 0", "Message 10"},
        {Qt::Key_PageDown, "Page 2 of 3", "Message 11", "Message 21"},
        {Qt::Key_End, "Page 3 of 3", "Message 22", "Message 29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(commands->view(), c.key);
        EXPECT_EQ(page->text(QAccessible::Name), QString::fromLatin1(c.name));
        QAccessibleTextInterface* text = page->textInterface();
        const QStringList lines = text->text(0, text->characterCount()).split(QLatin1Char('\n'));
        // Pages 1 and 2 hold 11 rows each and page 3 holds the last 8, one line per row.
        ASSERT_EQ(lines.size(), c.key == Qt::Key_End ? 8 : 11);
        EXPECT_EQ(lines.constFirst(), QString::fromLatin1(c.first));
        EXPECT_EQ(lines.constLast(), QString::fromLatin1(c.last));
    }
}

} // namespace
