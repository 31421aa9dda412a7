/*
 * A caller on its own thread asks block() for buffers, fills them and hands them over with
 * write(), create() and close(); each becomes a Job on one queue, guarded by m_mutex. run() takes
 * the jobs off in order and does them through perform() with the lock released, then puts the
 * job's buffer back on m_free. Buffers are made only while fewer than m_maxBlocks exist, so
 * block() waits for one to come back, and finish() waits on m_changed until the queue is empty and
 * no job is running.
 */
#include "output/WriteBehind.h"

#include "platform/NewFileSystem.h"

#include <QFile>

// m_thread is declared after every other member, so the thread starts only once the mutex, queues
// and counters it reads are made.
WriteBehind::WriteBehind(int maxBlocks) : m_maxBlocks(maxBlocks), m_thread([this] { run(); }) {}

WriteBehind::~WriteBehind() {
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock so that run() sees it in its wait; jobs still queued are then never
        // taken.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

WriteBehind::Block WriteBehind::block() {
    std::unique_lock lock(m_mutex);
    const auto available = [this] { return !m_free.empty() || m_blocks < m_maxBlocks; };
    if (!available()) {
        // The jobs queued hold every block, but may be too few bytes for push() to have woken the
        // thread, so without this the wait could last forever.
        wakeForQueued();
        m_changed.wait(lock, available);
    }
    Block block;
    if (m_free.empty()) {
        block.data = std::make_unique<char[]>(size_t(kBlockSize));
        // With 16 blocks at most, the 17th call finds none free and waits for run() to return one.
        ++m_blocks;
    } else {
        block.data = std::move(m_free.front());
        m_free.pop_front();
    }
    return block;
}

void WriteBehind::write(QIODevice& device, Block block) {
    push({Job::Kind::Device, &device, {}, std::move(block)});
}

void WriteBehind::create(const QString& path) {
    push({Job::Kind::Create, nullptr, path, {}});
}

void WriteBehind::write(Block block) {
    push({Job::Kind::File, nullptr, {}, std::move(block)});
}

void WriteBehind::close() {
    push({Job::Kind::Close, nullptr, {}, {}});
}

std::string WriteBehind::deviceSha256() {
    return m_deviceHash.hex();
}

QString WriteBehind::failure() const {
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

QString WriteBehind::finish() {
    std::unique_lock lock(m_mutex);
    wakeForQueued();
    // A job taken off the queue but still being done leaves m_jobs empty; m_busy covers it.
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    return m_failure;
}

void WriteBehind::push(Job job) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_queuedBytes += job.block.size;
        m_jobs.push_back(std::move(job));
        // A thread that waits for work is woken for a block's worth of it,
        // not for every small job: a folder of small files is three jobs a
        // file, and waking it for each cost more than writing them.
        wake = m_sleeping && (m_queuedBytes >= kBlockSize || m_jobs.size() >= kWakeForJobs);
    }
    if (wake)
        m_wake.notify_one();
}

void WriteBehind::wakeForQueued() {
    if (m_sleeping && !m_jobs.empty())
        m_wake.notify_one();
}

void WriteBehind::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_stop && m_jobs.empty()) {
            m_sleeping = true;
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // Cleared before the job is taken, so push() does not notify a thread that is already
            // working.
            m_sleeping = false;
        }
        if (m_stop)
            break;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_queuedBytes -= job.block.size;
        m_busy = true;
        // After a failure, jobs are still taken off and their blocks returned, so block() and
        // finish() never wait for work that will not be done.
        const bool failed = !m_failure.isEmpty();
        lock.unlock();
        const QString error = failed ? QString() : perform(job);
        lock.lock();
        if (m_failure.isEmpty())
            m_failure = error;
        if (job.block.data)
            m_free.push_back(std::move(job.block.data));
        m_busy = false;
        m_changed.notify_all();
    }
    lock.unlock();
    // Closes a file left open by a Create without its Close, after the lock is released.
    m_file.reset();
}

QString writeAll(QIODevice& device, const char* data, qint64 size) {
    // A write that takes only part goes on from where it stopped; one that takes nothing returns
    // the device's reason.
    while (size > 0) {
        const qint64 written = device.write(data, size);
        if (written <= 0)
            return device.errorString();
        data += written;
        size -= written;
    }
    return {};
}

void WriteBehind::syncWrittenFiles() {
    NewFileSystem::syncFiles(m_written);
}

QString WriteBehind::perform(Job& job) {
    switch (job.kind) {
    case Job::Kind::Device: {
        QString error = writeAll(*job.device, job.block.data.get(), job.block.size);
        m_deviceHash.add(job.block.data.get(), std::size_t(job.block.size));
        // A large file starts on its way to the disk as it is written, so that
        // the sync before it gets its name has little left to wait for.
        m_deviceBytes += job.block.size;
        if (error.isEmpty() && m_deviceBytes >= kStartWritingEvery) {
            // Every 16 MiB, that is every 64 full blocks of 256 KiB.
            m_deviceBytes = 0;
            // The flush moves what QFile still buffers to the handle first.
            if (auto* file = qobject_cast<QFileDevice*>(job.device); file && file->flush())
                NewFileSystem::startWriting(file->handle());
        }
        return error;
    }
    case Job::Kind::Create:
        m_file = std::make_unique<QFile>(job.path);
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return m_file->errorString();
        return {};
    case Job::Kind::File:
        // A File job before any Create, or after a Close, has no file.
        if (!m_file)
            return QStringLiteral("no file to write to");
        return writeAll(*m_file, job.block.data.get(), job.block.size);
    case Job::Kind::Close: {
        const bool flushed = m_file && m_file->flush();
        // Read before reset; a Close with no file open gives no error, as `error` is empty then.
        const QString error = m_file ? m_file->errorString() : QString();
        // On its way to the disk now; made durable, with the others, before
        // the folder it is in gets its name.
        if (flushed) {
            NewFileSystem::startWriting(m_file->handle());
            m_written << m_file->fileName();
        }
        m_file.reset();
        return flushed ? QString() : error;
    }
    }
    return {};
}
