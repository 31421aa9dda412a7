/*
 * Computes a file's SHA-256 as hex, reading unbuffered 1 MiB chunks. It returns empty when the
 * path is not an openable regular file, a read fails, or either flag is set. BackgroundFileHash
 * starts the hash on its own thread at construction, result() waits for it, and destruction sets
 * m_stop so an unfinished hash is abandoned.
 */
#include "formats/FileHash.h"

#include "text/LocalPath.h"

#include <QCryptographicHash>
#include <QFile>

#include <vector>

std::string fileSha256(const QString& path, const std::atomic<bool>* cancel, const std::atomic<bool>* stop) {
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // The flags are checked before each chunk, so stopping waits for at most one read.
        if ((cancel && cancel->load(std::memory_order_relaxed)) ||
            (stop && stop->load(std::memory_order_relaxed)))
            return {};
        const qint64 read = file.read(buffer.data(), qint64(buffer.size()));
        if (read < 0)
            return {};
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), read));
    }
    return hash.result().toHex().toStdString();
}

BackgroundFileHash::BackgroundFileHash(const QString& path, const std::atomic<bool>* cancel)
    : m_thread([this, path, cancel] { m_hash = fileSha256(path, cancel, &m_stop); }) {}

// A conversion that failed does not wait for the hash of a large source.
BackgroundFileHash::~BackgroundFileHash() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

// A later call finds the thread already joined and returns the stored hash, which is empty if the
// hash was cancelled.
std::string BackgroundFileHash::result() {
    if (m_thread.joinable())
        m_thread.join();
    return m_hash;
}
