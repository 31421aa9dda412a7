/*
 * Moves asks for part files through one reading thread and brings the files back as pieces. ask()
 * gathers names, send() moves them under the mutex into m_queue, run() finds and reads each file
 * in turn into m_pieces, and next() takes pieces out on the caller's thread. m_bytes, guarded by
 * the same mutex, holds the thread back once enough waits, and each take wakes it again.
 */
#include "formats/android/PartFileReader.h"

#include "platform/LocalPath.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
// Files asked for that are handed to the thread at once.
constexpr std::size_t kAsksSent = 64;
} // namespace

std::string PartFileReader::unreadNote(const QFile& file) {
    return "its file could not be read to the end: " + file.errorString().toStdString();
}

PartFileReader::PartFileReader(const PartFiles& files, std::size_t bytesAhead)
    : m_files(files), m_bytesAhead(bytesAhead), m_thread([this] { run(); }) {}

PartFileReader::~PartFileReader() {
    {
        // The flag is set under the lock so that the thread cannot test it and then sleep past the
        // wake, and both its waits are woken, whichever one it is in.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_asked.notify_all();
    m_taken.notify_all();
    m_thread.join();
}

void PartFileReader::ask(std::string data) {
    m_unsent.push_back(std::move(data));
    if (m_unsent.size() >= kAsksSent)
        send();
}

void PartFileReader::send() {
    if (m_unsent.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        for (std::string& data : m_unsent)
            m_queue.push_back(std::move(data));
    }
    m_unsent.clear();
    m_asked.notify_one();
}

std::optional<PartFileReader::Piece> PartFileReader::next(bool wait) {
    // Asks short of kAsksSent reach the thread only here, so a caller that waits must send them
    // first, or it could wait on a file never handed over.
    if (wait)
        send();
    std::unique_lock lock(m_mutex);
    if (m_pieces.empty() && wait)
        m_read.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_pieces.empty(); });
    if (m_pieces.empty())
        return std::nullopt;
    Piece piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    m_bytes -= piece.bytes.size();
    lock.unlock();
    m_taken.notify_one();
    return piece;
}

void PartFileReader::run() {
    std::string data;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_asked.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            data = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Hands a piece over, waiting for room; false once stopped.
        const auto hand = [this](Piece piece) {
            std::unique_lock lock(m_mutex);
            // A piece goes in whenever the count is under the bound, so what waits can pass
            // `bytesAhead` by up to one piece: one byte under 16 MiB plus a full 256 KiB piece.
            m_taken.wait(lock, [this] { return m_stop || m_bytes < m_bytesAhead; });
            if (m_stop)
                return false;
            m_bytes += piece.bytes.size();
            m_pieces.push_back(std::move(piece));
            lock.unlock();
            m_read.notify_one();
            return true;
        };
        const QString path = m_files.find(data);
        QFile file;
        if (path.isEmpty() || !openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            // A name with no file still gives one piece, not found and last, so the taker moves on
            // to the next file in order.
            if (!hand({.last = true}))
                return;
            continue;
        }
        // Each piece is handed over once the next read has begun, so that the
        // last piece says it is the last.
        Piece piece{.found = true};
        const qint64 size = file.size();
        qint64 done = 0;
        for (;;) {
            // One byte more than the file should still hold is asked for, so the read after the
            // last byte asks for at least one and its 0 ends the file: 100 bytes are read as 101
            // asked, 100 got, then 1 asked, 0 got.
            std::string bytes(std::size_t(std::clamp<qint64>(size - done + 1, 1, kPiece)), '\0');
            const qint64 n = file.read(bytes.data(), qint64(bytes.size()));
            if (n > 0) {
                done += n;
                bytes.resize(std::size_t(n));
                if (!piece.bytes.empty() && !hand(std::exchange(piece, Piece{.found = true})))
                    return;
                piece.bytes = std::move(bytes);
                continue;
            }
            if (n < 0)
                piece.note = unreadNote(file);
            piece.last = true;
            if (!hand(std::move(piece)))
                return;
            break;
        }
    }
}
