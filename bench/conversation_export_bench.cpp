// Exports a conversation of 100,000 messages with 2,000 pictures as a web
// page and compares the time with writing its texts and attachment bytes,
// read from the same backup, to a file, in the same run (median of 3 each).
// Prints:
//   conversation_html: <export seconds / plain write seconds>          (target <= 2)
//   conversation_html_folder: <the same, attachments in a folder>      (target <= 2)
// and each again as processor time (_cpu), which a busy machine disturbs less.

#include "formats/BackupFile.h"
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
#include <string>
#include <vector>

namespace {

const QString kBackupPath = QStringLiteral("/tmp/quillet-bench-conversation-100k.db");
constexpr int kMessages = 100000;
constexpr int kPictures = 2000;
constexpr int kPictureBytes = 20000; // 40 MB in all: they stay in the page
constexpr std::int64_t kThread = 42;

// Written under a private name and renamed into place, so a run that stops
// half-way leaves no half file.
void ensureBackup() {
    if (QFileInfo::exists(kBackupPath))
        return;
    std::printf("generating %s ...\n", qPrintable(kBackupPath));
    std::fflush(stdout);
    const QString temp = kBackupPath + QStringLiteral(".tmp-%1").arg(QCoreApplication::applicationPid());
    {
        BackupFile out(temp);
        std::string picture(kPictureBytes, '\0');
        std::uint32_t x = 1;
        for (char& c : picture) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        const std::int64_t start = 1'600'000'000'000;
        for (int i = 0; i < kMessages; ++i) {
            const std::string body = "Message " + std::to_string(i) + ": see you at the station at " +
                                     std::to_string(i % 24) +
                                     " o'clock, bring the <map> & the tickets \"please\"";
            BackupRow row;
            row.threadId = kThread;
            row.address = "+44 7700 900123";
            row.date = start + std::int64_t(i) * 600'000;
            row.type = 1 + i % 2;
            row.body = body;
            const std::int64_t id = out.append(row);
            if (i % (kMessages / kPictures) == 0) {
                BackupFile::Part part = out.beginPart(
                    id, 0, {.contentType = "image/jpeg", .name = "IMG_" + std::to_string(i) + ".jpg"});
                part.write(picture.data(), std::int64_t(picture.size()));
                part.finish();
            }
        }
        out.finish();
        out.commit();
    }
    if (!QFile::rename(temp, kBackupPath))
        throw std::runtime_error("cannot move the generated backup into place");
}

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
        ensureBackup();
        Database database;
        database.connect(kBackupPath);
        QTemporaryDir dir;
        const MeasuredSeconds plain = median([&](int round) {
            writePlain(database.handle(), dir.filePath(QStringLiteral("plain-%1.txt").arg(round)));
        });
        for (const bool folder : {false, true}) {
            const MeasuredSeconds html = median([&](int round) {
                ConversationExportOptions options;
                options.replace = false;
                if (folder)
                    options.embedLimit = 0;
                const QString page = dir.filePath(
                    QStringLiteral("page-%1-%2.html").arg(folder ? "folder" : "inline").arg(round));
                const ConversationExportResult result =
                    exportConversationHtml(database.handle(), qint64(kThread), page, options);
                if (!result.ok() || result.messages != kMessages)
                    throw std::runtime_error(("the export failed: " + result.error).toStdString());
            });
            const char* name = folder ? "conversation_html_folder" : "conversation_html";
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
