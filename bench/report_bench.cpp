// The printed report over a 1,000,000-message backup: building every block
// against measuring every body once with the report's font (the reference,
// timed in the same run), how soon the preview shows its first page, and
// the peak memory against the size of the backup file. Then a backup whose
// first message is 20 MB long: how soon its first page shows, and how soon
// Cancel ends the build while that body is being measured.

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
#include <QToolButton>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

// A backup of one 20 MB message (words of the usual chat, on one long
// line) followed by a few short ones; made once and kept in /tmp.
QString hugeMessageBackup() {
    const QString path = QStringLiteral("/tmp/quillet-bench-20mb.db");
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
    const QByteArray words = "Running 10 min late, sorry. Bring: bread, milk, eggs; and coffee! ";
    QByteArray huge;
    huge.reserve(20 * 1000 * 1000 + words.size());
    while (huge.size() < 20 * 1000 * 1000)
        huge += words;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into sms(thread_id,address,date_text,type,body) values(1,'+44 7700 900123',"
                       "'2024-05-01 10:00',1,?)",
                       -1, &insert, nullptr);
    for (int i = 0; i < 20; ++i) {
        const QByteArray body = i == 0 ? huge : QByteArray("See you there :)");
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
// and to its first page painted, and from pressing Cancel to the end of the
// build.
struct PreviewTimes {
    double shown = -1;
    double firstPage = -1;
    double cancel = -1;
};

void processEventsWhile(const std::function<bool()>& condition) {
    while (condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Prints: waits for the preview's first page (or, with `cancelAfterMs` >= 0,
// that long after the window shows), presses Cancel, waits for the build to
// stop, runs `thenOnPages` and closes the preview.
PreviewTimes timePreview(PrintCommand& print, Dialogs& dialogs, int cancelAfterMs,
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
        if (cancelAfterMs >= 0)
            processEventsWhile([&] { return timer.nsecsElapsed() / 1e6 < times.shown + cancelAfterMs; });
        else
            processEventsWhile([&] { return times.firstPage < 0; });
        QElapsedTimer cancel;
        cancel.start();
        preview.widget()->closeButton()->click();
        processEventsWhile([&] { return preview.widget()->isBuilding(); });
        times.cancel = cancel.nsecsElapsed() / 1e6;
        if (thenOnPages)
            thenOnPages(*preview.widget());
        preview.widget()->closeButton()->click();
        return int(QDialog::Accepted);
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
    Dialogs dialogs;
    dialogs.setScripted(true);
    MessageReport report(query);
    PrintCommand print(report, dialogs);
    ReportBand band = report.definition().masterData;
    const ReportTextObject body = *band.object(QStringLiteral("frxDBDataset1body"));

    std::printf("peak memory after opening: %.1f MB\n", bench::peakRssBytes() / 1e6);

    // The preview of the whole set, first, as a user would open it: time from
    // Print to the first page on the screen, then cancel and close.
    double pageTurnMs = -1;
    const PreviewTimes preview = timePreview(print, dialogs, -1, [&](PreviewWidget& widget) {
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
                onePageMs, onePageMs + 50, preview.shown, preview.firstPage - preview.shown, preview.cancel,
                pageTurnMs);
    bench::report("report_build_all", buildSeconds / measureSeconds);
    bench::report("report_first_page_ms", preview.firstPage);
    bench::report("report_peak_rss_over_file", double(bench::peakRssBytes()) / double(fileSize));

    Database hugeDb;
    hugeDb.connect(hugeMessageBackup());
    MessageQuery hugeQuery(hugeDb);
    ApplyFilter(hugeDb, hugeQuery, MessageFilter{});
    MessageReport hugeReport(hugeQuery);
    PrintCommand hugePrint(hugeReport, dialogs);
    bench::report("report_20mb_first_page_ms", timePreview(hugePrint, dialogs, -1).firstPage);
    // Pressed while the long body is being measured, before any page exists.
    bench::report("report_20mb_cancel_ms", timePreview(hugePrint, dialogs, 500).cancel);
    // All of it, without a preview: each page keeps only its own lines, so
    // the page file holds about one copy of the long body.
    const std::optional<double> hugeSeconds = buildAll(hugeReport);
    if (!hugeSeconds)
        return 1;
    const PreparedReport& hugePages = hugeReport.preparedReport();
    std::printf("# 20 MB message: %d pages built in %.1f s, page file %.1f MB\n", hugePages.pageCount(),
                *hugeSeconds, hugePages.pageFileBytes() / 1e6);
    bench::report("report_20mb_page_file_over_body", hugePages.pageFileBytes() / 20e6);
    return 0;
}
