#pragma once

#include "backup/FileHash.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class QFile;
class QIODevice;

// Writes on a thread of its own while the caller goes on making what comes
// next: blocks into a device, or into new files one after another, in the
// order they are handed over. A few megabytes at most wait to be written
// (`maxBlocks` blocks): asking for an empty block waits while all are taken.
//
// A failure stops the writing; the caller sees it in failure() (and in
// finish()), and whatever it hands over afterwards is dropped.
// Writes all of `size` bytes to `device`; empty, or why not. A write that
// takes only part of them (a disk that fills up) is tried again for the
// rest, so that the system says why.
QString writeAll(QIODevice& device, const char* data, qint64 size);

class WriteBehind {
public:
    static constexpr qsizetype kBlockSize = 256 * 1024;
    // The most blocks there are, filled, waiting or being written, unless
    // the writer is made with another bound.
    static constexpr int kMaxBlocks = 16;
    struct Block {
        std::unique_ptr<char[]> data; // kBlockSize bytes
        qsizetype size = 0;           // of them filled
    };

    explicit WriteBehind(int maxBlocks = kMaxBlocks);
    // Stops the thread; what is not written by then is dropped.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // An empty block to fill.
    Block block();
    // Writes the block to `device`, which no one else may use before finish().
    void write(QIODevice& device, Block block);
    // The SHA-256, in lower-case hex, of every byte written to devices, after
    // finish(); call once. The hash is made as the bytes are written, so the
    // file need not be read again for it.
    std::string deviceSha256();
    // Creates the file `path` (it must not exist yet) for the blocks that follow.
    void create(const QString& path);
    // Writes the block to the file created last.
    void write(Block block);
    // Ends the file created last. Its bytes start on their way to the disk;
    // syncWrittenFiles() waits for them.
    void close();

    // Why writing failed, for a person; empty while all is well.
    QString failure() const;
    // Waits until everything handed over is written; returns failure().
    QString finish();
    // Makes the files created and closed durable, after finish(): at once,
    // where the system can, rather than one by one.
    void syncWrittenFiles();

private:
    struct Job {
        enum class Kind { Device, Create, File, Close } kind;
        QIODevice* device = nullptr;
        QString path;
        Block block;
    };
    void push(Job job);
    // Wakes the thread, if it waits, for the jobs queued; under m_mutex.
    void wakeForQueued();
    void run();
    QString perform(Job& job);

    static constexpr qint64 kStartWritingEvery = 16 << 20;
    static constexpr std::size_t kWakeForJobs = 32;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;    // to the thread: work, or stop
    std::condition_variable m_changed; // to the caller: a block back, or a job done
    std::deque<Job> m_jobs;
    std::deque<std::unique_ptr<char[]>> m_free;
    const int m_maxBlocks;
    int m_blocks = 0; // made so far
    bool m_busy = false;
    bool m_sleeping = false;     // the thread waits for work
    qsizetype m_queuedBytes = 0; // in the jobs queued
    bool m_stop = false;
    QString m_failure;
    std::unique_ptr<QFile> m_file; // the thread's own
    QStringList m_written;         // the files closed, the thread's own until finish()
    qint64 m_deviceBytes = 0;      // written to devices since their last start to the disk
    Sha256 m_deviceHash;           // of every byte written to devices, the thread's own until finish()
    std::thread m_thread;
};
