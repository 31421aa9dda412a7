#pragma once

// Shared pieces of the benchmarks: the large sample backup, the sqlite3
// shell as the reference, and the process's peak memory.

#include "formats/BackupConversion.h"
#include "samplegen/SampleGenerator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace bench {

// Makes the file `path` once, by `make(temporary path)`, and keeps it for
// later runs: written under another name and renamed, so a run that stops
// half-way leaves no half file. It is made in a child process, so the
// memory of making it neither raises this process's peak nor stays behind
// in its heap for what is measured next. Best called before the
// application object, while the process has one thread.
template <class F> void madeOnce(const QString& path, F make) {
    if (QFile::exists(path))
        return;
    const QString temp = path + QStringLiteral(".making");
    QFile::remove(temp);
#if defined(__unix__)
    const pid_t child = fork();
    if (child == 0) {
        try {
            make(temp);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot make " + path.toStdString());
#else
    make(temp);
#endif
    QFile::remove(path);
    if (!QFile::rename(temp, path))
        throw std::runtime_error("cannot rename " + temp.toStdString());
}

// The sample backup of `messages` messages, 20 to a conversation (the
// 1,000,000 of the benchmarks in 50,000 conversations), made once and kept
// in /tmp.
inline QString largeBackup(int messages = 1000000) {
    const QString path = messages == 1000000 ? QStringLiteral("/tmp/quillet-bench-1m.db")
                                             : QStringLiteral("/tmp/quillet-bench-%1.db").arg(messages);
    madeOnce(path, [&](const QString& temp) {
        samplegen::writeSampleBackup(temp.toStdString(), {7, messages, std::max(1, messages / 20)});
    });
    return path;
}

// Seconds the sqlite3 shell takes to run `statements` on `file` with its
// output discarded (or written to `outputFile`). The best of `runs`.
inline double shellSeconds(const QString& file, const QStringList& statements, int runs = 3,
                           const QString& outputFile = QProcess::nullDevice(),
                           const QStringList& options = {}) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QProcess shell;
        shell.setStandardOutputFile(outputFile);
        QElapsedTimer timer;
        timer.start();
        shell.start(QStringLiteral("sqlite3"), options + QStringList{file} + statements);
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
            throw std::runtime_error("the sqlite3 shell failed");
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// A memory figure of this process from /proc/self/status ("VmHWM:",
// "VmRSS:"), in bytes; 0 when the kernel does not say.
inline qint64 statusBytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Peak resident memory of this process so far (or since resetPeakRss()),
// in bytes.
inline qint64 peakRssBytes() {
    return statusBytes("VmHWM:");
}

// Starts the peak over from the memory resident now, so that peakRssBytes()
// afterwards is the peak of what follows. False where the kernel cannot.
inline bool resetPeakRss() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The median seconds of three runs of `run`.
template <class F> double medianSeconds(F run) {
    std::vector<double> seconds;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[1];
}

// For a benchmark that runs each conversion in a child process of its own:
// converts `source` and prints the seconds it took, the process's peak memory
// and the messages written, on one line. The exit status says whether it worked.
inline int convertAndPrint(const QString& source, const QString& destination) {
    QElapsedTimer timer;
    timer.start();
    BackupConversion conversion(source, destination);
    const ConversionResult result = conversion.run();
    if (result.status != ConversionResult::Status::Done) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return 1;
    }
    std::printf("%.4f %lld %lld\n", timer.nsecsElapsed() / 1e9, static_cast<long long>(peakRssBytes()),
                static_cast<long long>(result.messages));
    return 0;
}

inline void report(const char* name, double value) {
    std::printf("%s: %.3f\n", name, value);
    std::fflush(stdout);
}

} // namespace bench
