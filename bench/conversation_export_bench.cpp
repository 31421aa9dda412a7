// Exports the conversation of 100,000 messages with 2,000 pictures in the
// 1,000,000-message sample (see ConversationSample.h) as a web page and
// compares the time with writing its texts and attachment bytes, read from
// the same backup, to a file, in the same run (median of 3 each). Prints:
//   conversation_html: <export seconds / plain write seconds>          (target <= 2)
//     as the program writes it: its 51 MB of pictures go to a folder
//   conversation_html_inline: <the same, every picture in the page>    (target <= 2)
// and each again as processor time (_cpu), which a busy machine disturbs less.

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

// The median of 3 runs, by the clock and in processor time (which a busy
// machine disturbs less).
template <class F> MeasuredSeconds median(F run) {
    std::vector<double> walls, cpus;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = cpuSeconds();
        run(round);
        walls.push_back(timer.nsecsElapsed() / 1e9);
        cpus.push_back(cpuSeconds() - cpu);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[1], cpus[1]};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        Database database;
        database.connect(bench::conversationBackup());
        QTemporaryDir dir;
        const MeasuredSeconds plain = median([&](int round) {
            writePlain(database.handle(), dir.filePath(QStringLiteral("plain-%1.txt").arg(round)));
        });
        for (const bool inlined : {false, true}) {
            const MeasuredSeconds html = median([&](int round) {
                ConversationExportOptions options;
                options.replace = false;
                if (inlined)
                    options.embedLimit = std::numeric_limits<std::int64_t>::max();
                const QString page = dir.filePath(
                    QStringLiteral("page-%1-%2.html").arg(inlined ? "inline" : "default").arg(round));
                const ConversationExportResult result =
                    exportConversationHtml(database.handle(), qint64(kThread), page, options);
                if (!result.ok() || result.messages != 100000)
                    throw std::runtime_error(("the export failed: " + result.error).toStdString());
            });
            const char* name = inlined ? "conversation_html_inline" : "conversation_html";
            std::printf("%s: %.2f  (export %.3f s, plain write %.3f s)\n", name, html.wall / plain.wall,
                        html.wall, plain.wall);
            std::printf("%s_cpu: %.2f  (export %.3f s, plain write %.3f s of processor time)\n", name,
                        html.cpu / plain.cpu, html.cpu, plain.cpu);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "conversation_export_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
