#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

class BackupConversion;

// What joining backups did.
struct MergeResult {
    enum class Status {
        Done,      // the new backup is complete and has its name (or, in a dry run, would have)
        Cancelled, // cancel() was called; nothing is left behind
        Failed,    // `error` says why, naming the source when one failed; nothing is left behind
    };
    Status status = Status::Failed;
    QString error;

    std::int64_t sources = 0;
    std::int64_t messages = 0;    // read from all the sources
    std::int64_t kept = 0;        // in the new backup, each once
    std::int64_t copies = 0;      // messages - kept: copies of one kept
    std::int64_t exactCopies = 0; // of those, rows that were exact copies of another row of their source
    std::int64_t conversations = 0;

    // "5 messages from 2 sources: 3 kept, 2 copies (1 an exact copy inside one source)"
    QString summary() const;
};

// Joins any number of sources of the kinds Quillet reads into one new
// Quillet backup, each message once (formats/merge/SameMessage says when two
// are one). Sources are read one after another, in the order given. An XML
// backup is read as it streams; any other source that is not a Quillet
// backup is first converted by its own reader into a temporary one beside
// the new backup, which is read and removed.
// Copies are found through an index on disk, so memory does not grow with
// the number of messages.
//
// run() works on the calling thread, as BackupConversion::run() does: the
// progress callback is called on it, and cancel() may be called from any
// thread. The destination must not exist: it is never replaced.
class BackupMerge {
public:
    BackupMerge(QStringList sources, QString destination);

    void setProgressCallback(std::function<void(double)> callback) { m_progress = std::move(callback); }
    // Does everything but give the new backup its name: it is removed at the end.
    void setDryRun(bool dryRun) { m_dryRun = dryRun; }

    MergeResult run();
    // From any thread, and from a signal handler: it only sets atomics.
    void cancel();

private:
    void report(double fraction);
    // The conversion of a source running now, which cancel() stops too.
    void converting(BackupConversion* conversion);

    QStringList m_sources;
    QString m_destination;
    std::function<void(double)> m_progress;
    bool m_dryRun = false;
    std::atomic<bool> m_cancel{false};
    std::atomic<BackupConversion*> m_converting{nullptr};
    std::atomic<int> m_cancelling{0}; // cancel() calls under way, which may use m_converting
    double m_reported = -1;
};
