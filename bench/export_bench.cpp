// Exports the million-message sample backup to CSV and compares the time with
// the sqlite3 shell writing the same three columns as CSV, in the same run.
// Prints:
//   export_csv: <our seconds / shell seconds>            (target <= 1)
//   export_peak_rss_over_file: <peak RSS / backup size>  (target <= 0.5)

#include "output/MessageExport.h"
#include "samplegen/SampleGenerator.h"
#include "store/Database.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace {

const QString kBackupPath = QStringLiteral("/tmp/quillet-bench-1m.db");
constexpr int kRounds = 7;

// Other benches share the file: it is generated under a private name and
// renamed into place, so nobody ever opens a half-written backup.
void ensureBackup() {
    if (QFileInfo::exists(kBackupPath))
        return;
    std::printf("generating %s ...\n", qPrintable(kBackupPath));
    std::fflush(stdout);
    const QString temp = kBackupPath + QStringLiteral(".tmp-%1").arg(QCoreApplication::applicationPid());
    samplegen::writeSampleBackup(temp.toStdString(), {20240601, 1000000, 50000});
    if (!QFile::rename(temp, kBackupPath)) {
        QFile::remove(temp);
        if (!QFileInfo::exists(kBackupPath))
            throw std::runtime_error("cannot move the generated backup into place");
    }
}

// Peak resident size in bytes (VmHWM), or -1 when the kernel does not say.
long long peakRssBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

// Starts a new peak from the present resident size, so the figure belongs to
// the export alone and not to opening the result set.
bool resetPeakRss() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return bool(clearRefs);
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double shellSeconds(const QString& outPath) {
    QProcess shell;
    shell.setStandardOutputFile(outPath);
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), kBackupPath,
                                            QStringLiteral("select address,date_text,body from sms")});
    if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        throw std::runtime_error("the sqlite3 shell failed: " + shell.readAllStandardError().toStdString());
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        ensureBackup();
        const double fileSize = double(QFileInfo(kBackupPath).size());
        QTemporaryDir dir;
        const QString shellOut = dir.filePath(QStringLiteral("shell.csv"));
        const QString ourOut = dir.filePath(QStringLiteral("quillet.csv"));

        Database db;
        db.connect(kBackupPath);
        MessageQuery query(db);
        ApplyFilter(db, query, MessageFilter{});
        if (!query.isOpen())
            throw std::runtime_error("the sample backup did not open");

        double bestShell = 1e300;
        double bestOurs = 1e300;
        double bestShellCpu = 1e300;
        double bestOursCpu = 1e300;
        long long peak = 0;
        bool peakIsExportOnly = true;
        for (int round = 0; round < kRounds; ++round) {
            const double shellCpu = cpuSeconds(RUSAGE_CHILDREN);
            bestShell = std::min(bestShell, shellSeconds(shellOut));
            bestShellCpu = std::min(bestShellCpu, cpuSeconds(RUSAGE_CHILDREN) - shellCpu);
            QFile::remove(ourOut);
            peakIsExportOnly = resetPeakRss() && peakIsExportOnly;
            const double ourCpu = cpuSeconds(RUSAGE_SELF);
            QElapsedTimer timer;
            timer.start();
            ExportMessages(query, ourOut, 1);
            bestOurs = std::min(bestOurs, double(timer.nsecsElapsed()) / 1e9);
            bestOursCpu = std::min(bestOursCpu, cpuSeconds(RUSAGE_SELF) - ourCpu);
            peak = std::max(peak, peakRssBytes());
        }

        std::printf("rows: %d, backup: %.0f MB, shell csv: %.1f MB, our csv: %.1f MB\n", query.rowCount(),
                    fileSize / 1e6, double(QFileInfo(shellOut).size()) / 1e6,
                    double(QFileInfo(ourOut).size()) / 1e6);
        std::printf("shell: %.3f s (cpu %.3f s), quillet: %.3f s (cpu %.3f s), best of %d\n", bestShell,
                    bestShellCpu, bestOurs, bestOursCpu, kRounds);
        std::printf("peak rss: %.1f MB%s\n", double(peak) / 1e6,
                    peakIsExportOnly ? "" : " (includes opening: peak reset unavailable)");
        std::printf("export_csv: %.3f\n", bestOurs / bestShell);
        std::printf("export_peak_rss_over_file: %.3f\n", double(peak) / fileSize);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export_bench: %s\n", e.what());
        return 1;
    }
}
