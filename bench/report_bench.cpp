// The printed report over a 1,000,000-message backup: building every block
// against measuring every body once with the report's font (the reference,
// timed in the same run), how soon the preview shows its first page, and
// the peak memory against the size of the backup file. Then (alone with
// "--20mb") a backup whose second and third messages are 20 MB long,
// through the preview window: how soon its first page (the short message
// before them) shows, and how soon Cancel, Esc and closing the window
// answer when pressed at moments from half a second to six seconds into
// the build and while the long messages' pages are made.

#include "BenchSupport.h"

#include "app/PrintCommand.h"
#include "output/MessageReport.h"
#include "preview/PreviewView.h"
#include "preview/PreviewWidget.h"
#include "preview/ReportPreview.h"
#include "report/PreparedReport.h"
#include "report/ReportTextLayout.h"
#include "store/Database.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QToolButton>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace {

// A backup of a short message, two 20 MB ones (words of the usual chat, on
// one long line) and a few short ones; made once and kept in /tmp.
constexpr int kHugeMessages = 2;

QString hugeMessageBackup() {
    const QString path = QStringLiteral("/tmp/quillet-bench-20mb-x2.db");
    if (QFile::exists(path))
        return path;
    const QString temp = path + QStringLiteral(".making");
    QFile::remove(temp);
    sqlite3* db = nullptr;
    sqlite3_open(temp.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER, "
                 "date_text TEXT, read INTEGER, status INTEGER, type INTEGER, body TEXT);",
                 nullptr, nullptr, nullptr);
    // Each long message its own words, so none is measured for another.
    const auto huge = [](int i) {
        const QByteArray words = "Running " + QByteArray::number(10 + i) +
                                 " min late, sorry. Bring: bread, milk, eggs; and coffee! ";
        QByteArray text;
        text.reserve(20 * 1000 * 1000 + words.size());
        while (text.size() < 20 * 1000 * 1000)
            text += words;
        return text;
    };
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into sms(thread_id,address,date_text,type,body) values(1,'+44 7700 900123',"
                       "'2024-05-01 10:00',1,?)",
                       -1, &insert, nullptr);
    for (int i = 0; i < 20; ++i) {
        const QByteArray body = i == 0               ? QByteArray("See you at eight")
                                : i <= kHugeMessages ? huge(i)
                                                     : QByteArray("See you there :)");
        sqlite3_bind_text(insert, 1, body.constData(), int(body.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error("cannot write the 20 MB sample backup");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    QFile::remove(path);
    if (!QFile::rename(temp, path))
        throw std::runtime_error("cannot rename the 20 MB sample backup");
    return path;
}

// Times of one preview, in milliseconds: from Print to the window shown
// and to its first page painted, and from the moment a key or button was
// due to be pressed to the moment it took effect.
struct PreviewTimes {
    double shown = -1;
    double firstPage = -1;
    double answer = -1;
};

void processEventsWhile(const std::function<bool()>& condition) {
    while (condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// How the user stops the build: the Cancel button, Esc, or closing the
// window. The first two stop the building, the last closes the window too.
enum class Stop { Cancel, Esc, Close };

const char* stopName(Stop stop) {
    switch (stop) {
    case Stop::Cancel:
        return "cancel";
    case Stop::Esc:
        return "esc";
    case Stop::Close:
        return "close";
    }
    return "";
}

// When the user presses: that long after the window shows, or once the
// preview holds that many pages, or (neither) once its first page is painted.
struct Press {
    int atMs = -1;
    int atPages = 0;
};

// Prints: waits until the press is due, stops the build as `stop` says and
// waits for it to take effect, runs `thenOnPages` and closes the preview.
// The press is timed from when it was due, not from when the window's loop
// let this code run, so a step that keeps the loop waiting counts as the
// user would feel it.
PreviewTimes timePreview(PrintCommand& print, const PreparedReport& pages, Dialogs& dialogs, Press press,
                         Stop stop = Stop::Cancel,
                         const std::function<void(PreviewWidget&)>& thenOnPages = {}) {
    QElapsedTimer timer;
    PreviewTimes times;
    dialogs.setNextDialogHandler([&](QDialog& dialog) {
        auto& preview = dynamic_cast<ReportPreview&>(dialog);
        QObject::connect(preview.widget()->view(), &PreviewView::pagePainted, &preview, [&](int page) {
            if (page == 0 && times.firstPage < 0)
                times.firstPage = timer.nsecsElapsed() / 1e6;
        });
        preview.show();
        times.shown = timer.nsecsElapsed() / 1e6;
        double due = 0;
        if (press.atMs >= 0) {
            due = times.shown + press.atMs;
            processEventsWhile([&] { return timer.nsecsElapsed() / 1e6 < due; });
        } else {
            processEventsWhile([&] {
                return press.atPages > 0 ? pages.pageCount() < press.atPages && preview.widget()->isBuilding()
                                         : times.firstPage < 0;
            });
            due = timer.nsecsElapsed() / 1e6;
        }
        if (!preview.widget()->isBuilding()) {
            std::printf("# the build ended before the %s was pressed\n", stopName(stop));
            preview.widget()->closeButton()->click();
            return int(QDialog::Accepted);
        }
        switch (stop) {
        case Stop::Cancel:
            preview.widget()->closeButton()->click();
            break;
        case Stop::Esc: {
            // To the focused control, which passes it on as a key press is.
            QWidget* focused = QApplication::focusWidget();
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(focused && preview.isAncestorOf(focused) ? focused : &preview, &esc);
            break;
        }
        case Stop::Close:
            preview.close();
            break;
        }
        processEventsWhile(
            [&] { return stop == Stop::Close ? preview.isVisible() : preview.widget()->isBuilding(); });
        times.answer = timer.nsecsElapsed() / 1e6 - due;
        if (thenOnPages)
            thenOnPages(*preview.widget());
        if (preview.isVisible())
            preview.widget()->closeButton()->click();
        return preview.result();
    });
    timer.start();
    print.PrintBtnClick(nullptr);
    return times;
}

// Measures every body once, the way the height rule measures it, and
// returns the seconds spent measuring (reading the rows is not counted).
double measureEveryBody(const MessageQuery& query, const ReportTextObject& body) {
    std::vector<QString> chunk;
    chunk.reserve(512);
    qint64 nanos = 0;
    double sink = 0;
    auto measure = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const QString& text : chunk)
            sink += ReportTextLayout::neededHeight(text, body.style, body.geometry.width());
        nanos += timer.nsecsElapsed();
        chunk.clear();
    };
    query.scan(0, [&](int, const MessageRow& row) {
        chunk.push_back(row.body);
        if (chunk.size() == 512)
            measure();
        return true;
    });
    measure();
    if (sink < 0)
        std::printf("impossible\n");
    return nanos / 1e9;
}

// Builds the whole report without a preview; returns the seconds it took,
// or nothing (after saying why) when the build failed.
std::optional<double> buildAll(MessageReport& report) {
    QElapsedTimer timer;
    timer.start();
    const QStringList errors = report.PrepareReport();
    if (!errors.isEmpty()) {
        std::fprintf(stderr, "building failed: %s\n", qPrintable(errors.join(QLatin1Char('\n'))));
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

// The backup with two 20 MB messages after a short one, through the
// preview; returns the program's exit code.
int hugeMessages(Dialogs& dialogs) {
    Database hugeDb;
    hugeDb.connect(hugeMessageBackup());
    MessageQuery hugeQuery(hugeDb);
    ApplyFilter(hugeDb, hugeQuery, MessageFilter{});
    MessageReport hugeReport(hugeQuery);
    PrintCommand hugePrint(hugeReport, dialogs);
    // The first page holds the short message alone: it shows without waiting
    // for the long ones after it to be measured, or even read.
    bench::report("report_20mb_first_page_ms",
                  timePreview(hugePrint, hugeReport.preparedReport(), dialogs, {}).firstPage);
    // Each way of stopping, pressed from half a second to six seconds into
    // the build (while the first long body is measured, or its pages are
    // made, as fast as the machine is), and once the preview holds ten pages
    // (while the pages of a long message are made, however long measuring
    // took): the slowest answer of each.
    const Press presses[] = {{500, 0}, {3000, 0}, {4500, 0}, {6000, 0}, {-1, 10}};
    for (const Stop stop : {Stop::Cancel, Stop::Esc, Stop::Close}) {
        double slowest = -1;
        for (const Press& press : presses) {
            const double answer =
                timePreview(hugePrint, hugeReport.preparedReport(), dialogs, press, stop).answer;
            if (press.atMs >= 0)
                std::printf("# %s at %d ms answered in %.1f ms\n", stopName(stop), press.atMs, answer);
            else
                std::printf("# %s at page %d answered in %.1f ms\n", stopName(stop), press.atPages, answer);
            slowest = std::max(slowest, answer);
        }
        bench::report((std::string("report_20mb_") + stopName(stop) + "_ms").c_str(), slowest);
    }
    // All of it, without a preview: each page keeps only its own lines, so
    // the page file holds about one copy of the long body.
    const std::optional<double> hugeSeconds = buildAll(hugeReport);
    if (!hugeSeconds)
        return 1;
    const PreparedReport& hugePages = hugeReport.preparedReport();
    std::printf("# %d messages of 20 MB: %d pages built in %.1f s, page file %.1f MB\n", kHugeMessages,
                hugePages.pageCount(), *hugeSeconds, hugePages.pageFileBytes() / 1e6);
    bench::report("report_20mb_page_file_over_body", hugePages.pageFileBytes() / (kHugeMessages * 20e6));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Dialogs dialogs;
    dialogs.setScripted(true);
    // "--20mb" measures the long messages alone.
    if (argc > 1 && qstrcmp(argv[1], "--20mb") == 0)
        return hugeMessages(dialogs);

    const QString path = bench::largeBackup();
    const qint64 fileSize = QFileInfo(path).size();

    Database db;
    db.connect(path);
    MessageQuery query(db);
    ApplyFilter(db, query, MessageFilter{});
    if (!query.isOpen() || query.rowCount() != 1000000) {
        std::fprintf(stderr, "the sample backup did not open with 1,000,000 messages\n");
        return 1;
    }
    MessageReport report(query);
    PrintCommand print(report, dialogs);
    ReportBand band = report.definition().masterData;
    const ReportTextObject body = *band.object(QStringLiteral("frxDBDataset1body"));

    std::printf("peak memory after opening: %.1f MB\n", bench::peakRssBytes() / 1e6);

    // The preview of the whole set, first, as a user would open it: time from
    // Print to the first page on the screen, then cancel and close.
    double pageTurnMs = -1;
    const PreviewTimes preview =
        timePreview(print, report.preparedReport(), dialogs, {}, Stop::Cancel, [&](PreviewWidget& widget) {
            // Paging through what was made stays instant.
            QElapsedTimer turn;
            turn.start();
            const int made = report.preparedReport().pageCount();
            for (int i = 0; i < 50; ++i) {
                widget.view()->goToPage((i * 7919) % made);
                widget.view()->viewport()->repaint();
            }
            pageTurnMs = turn.nsecsElapsed() / 1e6 / 50;
        });
    std::printf("peak memory after the preview: %.1f MB\n", bench::peakRssBytes() / 1e6);

    const double measureSeconds = measureEveryBody(query, body);
    std::printf("peak memory after measuring: %.1f MB\n", bench::peakRssBytes() / 1e6);

    const std::optional<double> built = buildAll(report);
    if (!built)
        return 1;
    const double buildSeconds = *built;
    const int pages = report.preparedReport().pageCount();
    std::printf("peak memory after building: %.1f MB\n", bench::peakRssBytes() / 1e6);
    std::printf("measure all bodies: %.2f s, build all: %.2f s, %d pages\n", measureSeconds, buildSeconds,
                pages);

    const double onePageMs = buildSeconds * 1000 / pages;
    std::printf("one page builds in %.3f ms; first page budget %.1f ms; preview shown after %.1f ms, first "
                "page %.1f ms "
                "later; cancel took %.1f ms; page turn %.2f ms\n",
                onePageMs, onePageMs + 50, preview.shown, preview.firstPage - preview.shown, preview.answer,
                pageTurnMs);
    bench::report("report_build_all", buildSeconds / measureSeconds);
    bench::report("report_first_page_ms", preview.firstPage);
    bench::report("report_peak_rss_over_file", double(bench::peakRssBytes()) / double(fileSize));

    return hugeMessages(dialogs);
}
