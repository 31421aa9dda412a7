// Exports the conversation of 100,000 messages with 2,000 pictures in the
// 1,000,000-message sample (see ConversationSample.h) as a web page and as a
// PDF, and compares the web page's time with writing its texts and attachment
// bytes, read from the same backup, to a file, in the same run, and the PDF's
// with the web page's. The export makes its files durable before they get
// their names, so the plain write syncs its file too; one untimed round of
// each first brings the backup into the page cache for all, and the rounds
// then take turns, so that neither side has the cold cache or the quieter
// minute. A web page's figure is the median, over seven rounds, of each
// round's ratio of the export to the plain write just before it: a minute in
// which the machine is slower slows both sides of the same round. The PDF is
// written in the first three rounds, and its figure is its median against the
// web page's. Prints:
//   conversation_html: <export seconds / plain write seconds, median of the rounds> (target <= 2)
//     as the program writes it: its 51 MB of pictures go to a folder
//   conversation_html_inline: <the same, every picture in the page>    (target <= 2)
//   conversation_pdf: <PDF seconds / web page seconds>                 (target <= 3)
//     with the pictures; and the PDF's peak memory in MB (pdf_peak_mb)
// and each again as processor time (_cpu), which a busy machine disturbs less.
// With --html it runs the web pages alone (no PDF, no conversation_pdf).

#include "ConversationSample.h"
#include "output/ConversationExport.h"
#include "store/Database.h"
#include "store/Statement.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kThread = bench::kConversationThread;

// The reference: the conversation's texts and its attachments' bytes, read
// from the backup and written to a file as they are.
void writePlain(sqlite3* db, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the reference file");
    Statement bodies(db,
                     QStringLiteral("select body from sms where thread_id=%1 order by date").arg(kThread));
    while (bodies.step()) {
        const std::string_view body = bodies.utf8(0);
        file.write(body.data(), qint64(body.size()));
        file.write("\n", 1);
    }
    Statement parts(db, QStringLiteral("select d.data from message_part_data d join message_part p on "
                                       "p.id=d.part_id join sms s on s._id=p.message_id where s.thread_id=%1 "
                                       "order by d.part_id, d.seq")
                            .arg(kThread));
    while (parts.step()) {
        const std::string_view data = parts.utf8(0);
        file.write(data.data(), qint64(data.size()));
    }
    // Durable, as the export's files are before they get their names.
    if (!file.flush() || ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot write the reference file");
    file.close();
}

// Seconds of processor time this process has used, user and system.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct MeasuredSeconds {
    double wall;
    double cpu;
};

// One run of `run`, by the clock and in processor time (which a busy machine
// disturbs less).
template <class F> MeasuredSeconds measure(F run) {
    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds();
    run();
    return {timer.nsecsElapsed() / 1e9, cpuSeconds() - cpu};
}

MeasuredSeconds median(std::vector<MeasuredSeconds> runs) {
    std::vector<double> walls, cpus;
    for (const MeasuredSeconds& run : runs) {
        walls.push_back(run.wall);
        cpus.push_back(run.cpu);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// The median over the rounds of each round's ratio `runs[i] / references[i]`.
MeasuredSeconds medianRatio(const std::vector<MeasuredSeconds>& runs,
                            const std::vector<MeasuredSeconds>& references) {
    std::vector<MeasuredSeconds> ratios;
    for (std::size_t i = 0; i < runs.size(); ++i)
        ratios.push_back({runs[i].wall / references[i].wall, runs[i].cpu / references[i].cpu});
    return median(std::move(ratios));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        Database database;
        database.connect(bench::conversationBackup());
        QTemporaryDir dir;
        // Each run writes files of its own names, and none is removed before
        // the end: the file system skips over the places of files deleted a
        // moment ago when it makes new ones, which would slow the next run's
        // two thousand pictures down.
        const auto plain = [&](const QString& run) {
            writePlain(database.handle(), dir.filePath(QStringLiteral("plain-%1.txt").arg(run)));
        };
        const auto html = [&](bool inlined, const QString& run) {
            ConversationExportOptions options;
            options.replace = false;
            if (inlined)
                options.embedLimit = std::numeric_limits<std::int64_t>::max();
            const QString page =
                dir.filePath(QStringLiteral("page-%1-%2.html").arg(inlined ? "inline" : "default", run));
            const ConversationExportResult result =
                exportConversationHtml(database.handle(), qint64(kThread), page, options);
            if (!result.ok() || result.messages != bench::conversationMessages())
                throw std::runtime_error(("the export failed: " + result.error).toStdString());
        };
        const auto pdf = [&](const QString& run) {
            ConversationExportOptions options;
            options.replace = false;
            const ConversationExportResult result =
                exportConversationPdf(database.handle(), qint64(kThread),
                                      dir.filePath(QStringLiteral("pages-%1.pdf").arg(run)), options);
            if (!result.ok() || result.messages != bench::conversationMessages())
                throw std::runtime_error(("the PDF failed: " + result.error).toStdString());
        };
        const bool htmlOnly = app.arguments().contains(QStringLiteral("--html"));
        plain(QStringLiteral("warm"));
        html(false, QStringLiteral("warm"));
        std::vector<MeasuredSeconds> plainRuns, htmlRuns[2], pdfRuns;
        double pdfPeakMb = 0;
        constexpr int kRounds = 7;
        constexpr int kPdfRounds = 3;
        for (int round = 0; round < kRounds; ++round) {
            const QString run = QString::number(round);
            plainRuns.push_back(measure([&] { plain(run); }));
            for (const bool inlined : {false, true})
                htmlRuns[inlined].push_back(measure([&] { html(inlined, run); }));
            if (htmlOnly || round >= kPdfRounds)
                continue;
            const bool peakKnown = bench::resetPeakRss();
            pdfRuns.push_back(measure([&] { pdf(run); }));
            if (peakKnown)
                pdfPeakMb = std::max(pdfPeakMb, double(bench::peakRssBytes()) / (1024.0 * 1024.0));
        }
        const MeasuredSeconds reference = median(plainRuns);
        for (const bool inlined : {false, true}) {
            const MeasuredSeconds exported = median(htmlRuns[inlined]);
            const MeasuredSeconds ratio = medianRatio(htmlRuns[inlined], plainRuns);
            const char* name = inlined ? "conversation_html_inline" : "conversation_html";
            std::printf("%s: %.2f  (medians: export %.3f s, plain write %.3f s)\n", name, ratio.wall,
                        exported.wall, reference.wall);
            std::printf("%s_cpu: %.2f  (medians: export %.3f s, plain write %.3f s of processor time)\n",
                        name, ratio.cpu, exported.cpu, reference.cpu);
        }
        if (htmlOnly)
            return 0;
        const MeasuredSeconds page = median(htmlRuns[false]);
        const MeasuredSeconds pages = median(pdfRuns);
        std::printf("conversation_pdf: %.2f  (PDF %.3f s, web page %.3f s)\n", pages.wall / page.wall,
                    pages.wall, page.wall);
        std::printf("conversation_pdf_cpu: %.2f  (PDF %.3f s, web page %.3f s of processor time)\n",
                    pages.cpu / page.cpu, pages.cpu, page.cpu);
        if (pdfPeakMb > 0)
            std::printf("pdf_peak_mb: %.0f  (the process's peak while writing the PDF)\n", pdfPeakMb);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "conversation_export_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
