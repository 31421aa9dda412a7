// The printed report over a 1,000,000-message backup: building every block
// against measuring every body once with the report's font (the reference,
// timed in the same run), how soon the preview shows its first page, and
// the peak memory against the size of the backup file.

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

#include <cstdio>

namespace {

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
    QElapsedTimer timer;
    double firstPageMs = -1;
    double shownMs = -1;
    double cancelMs = -1;
    double pageTurnMs = -1;
    dialogs.setNextDialogHandler([&](QDialog& dialog) {
        auto& preview = dynamic_cast<ReportPreview&>(dialog);
        QObject::connect(preview.widget()->view(), &PreviewView::pagePainted, &preview, [&](int page) {
            if (page == 0 && firstPageMs < 0)
                firstPageMs = timer.nsecsElapsed() / 1e6;
        });
        preview.show();
        shownMs = timer.nsecsElapsed() / 1e6;
        while (firstPageMs < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QElapsedTimer cancel;
        cancel.start();
        preview.widget()->closeButton()->click();
        while (preview.widget()->isBuilding())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        cancelMs = cancel.nsecsElapsed() / 1e6;
        // Paging through what was made stays instant.
        QElapsedTimer turn;
        turn.start();
        const int made = report.preparedReport().pageCount();
        for (int i = 0; i < 50; ++i) {
            preview.widget()->view()->goToPage((i * 7919) % made);
            preview.widget()->view()->viewport()->repaint();
        }
        pageTurnMs = turn.nsecsElapsed() / 1e6 / 50;
        preview.widget()->closeButton()->click();
        return int(QDialog::Accepted);
    });
    timer.start();
    print.PrintBtnClick(nullptr);
    std::printf("peak memory after the preview: %.1f MB\n", bench::peakRssBytes() / 1e6);

    const double measureSeconds = measureEveryBody(query, body);
    std::printf("peak memory after measuring: %.1f MB\n", bench::peakRssBytes() / 1e6);

    timer.restart();
    const QStringList errors = report.PrepareReport();
    const double buildSeconds = timer.nsecsElapsed() / 1e9;
    if (!errors.isEmpty()) {
        std::fprintf(stderr, "building failed: %s\n", qPrintable(errors.join(QLatin1Char('\n'))));
        return 1;
    }
    const int pages = report.preparedReport().pageCount();
    std::printf("peak memory after building: %.1f MB\n", bench::peakRssBytes() / 1e6);
    std::printf("measure all bodies: %.2f s, build all: %.2f s, %d pages\n", measureSeconds, buildSeconds,
                pages);

    const double onePageMs = buildSeconds * 1000 / pages;
    std::printf("one page builds in %.3f ms; first page budget %.1f ms; preview shown after %.1f ms, first "
                "page %.1f ms "
                "later; cancel took %.1f ms; page turn %.2f ms\n",
                onePageMs, onePageMs + 50, shownMs, firstPageMs - shownMs, cancelMs, pageTurnMs);
    bench::report("report_build_all", buildSeconds / measureSeconds);
    bench::report("report_first_page_ms", firstPageMs);
    bench::report("report_peak_rss_over_file", double(bench::peakRssBytes()) / double(fileSize));
    return 0;
}
