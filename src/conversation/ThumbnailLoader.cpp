/*
 * Thumbnails are asked for through thumbnail(), which queues a part id under m_mutex and wakes one
 * worker. The worker takes the most recently queued id, reads and decodes it, and posts the result
 * back with a queued call to deliver() on the loader's own thread. m_cache and m_failed are
 * touched only on that thread, while m_queue, m_asked and m_stop are shared with the workers under
 * m_mutex. ready() tells the caller to ask again, and that second call finds the image in the
 * cache.
 */
#include "conversation/ThumbnailLoader.h"

#include "output/AttachmentPicture.h"
#include "store/BackupDetails.h"
#include "store/Database.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace {

// A part larger than this is not read for a thumbnail.
constexpr std::int64_t kLargestPicture = 64 << 20;

} // namespace

ThumbnailLoader::ThumbnailLoader(const QString& readerPath, QSize box, int workers, QObject* parent)
    : QObject(parent), m_path(readerPath), m_box(box) {
    // The cap is in KB, the unit deliver() uses for each image's cost, so the cache holds about 12
    // MB of thumbnails.
    m_cache.setMaxCost(kCacheCapKb);
    for (int i = 0; i < std::max(1, workers); ++i)
        m_workers.emplace_back([this] { work(); });
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Queued ids are dropped. A worker in the middle of a decode finishes that part and
        // returns at its next wait.
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

QImage ThumbnailLoader::thumbnail(std::int64_t partId) {
    if (const QImage* image = m_cache.object(partId))
        return *image;
    if (m_failed.contains(partId))
        return {};
    {
        std::lock_guard lock(m_mutex);
        if (m_asked.contains(partId)) {
            // Asked again: move it to the front of the queue.
            const auto it = std::find(m_queue.begin(), m_queue.end(), partId);
            // Workers pop from the back, so pushing the id there makes it the next one taken. An
            // id a worker has already taken is no longer queued and is left as it is.
            if (it != m_queue.end()) {
                m_queue.erase(it);
                m_queue.push_back(partId);
            }
            return {};
        }
        m_asked.insert(partId);
        m_queue.push_back(partId);
    }
    m_wake.notify_one();
    return {};
}

void ThumbnailLoader::dropQueued() {
    std::lock_guard lock(m_mutex);
    // Removing these ids from m_asked lets a later thumbnail() call queue them again.
    for (const std::int64_t id : m_queue)
        m_asked.remove(id);
    m_queue.clear();
}

QImage ThumbnailLoader::decode(const QByteArray& bytes, QSize box) {
    return decodeAttachmentPicture(bytes, box);
}

void ThumbnailLoader::work() {
    std::unique_ptr<ReaderConnection> connection;
    std::unique_ptr<BackupDetails> details;
    for (;;) {
        std::int64_t partId = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            partId = m_queue.back();
            m_queue.pop_back();
        }
        QImage image;
        try {
            // The connection is opened for this worker's first part and kept for the rest, so each
            // worker reads through one of its own.
            if (!connection) {
                connection = std::make_unique<ReaderConnection>(m_path);
                details = std::make_unique<BackupDetails>(connection->handle());
            }
            const std::optional<MessagePartInfo> part = details->part(partId);
            if (part && decodedAsPicture(*part) && part->size <= kLargestPicture)
                image = decode(details->partBytes(partId, kLargestPicture), m_box);
        } catch (const std::exception&) {
            // Shown as a picture that cannot be shown.
        }
        QMetaObject::invokeMethod(
            this, [this, partId, image] { deliver(partId, image); }, Qt::QueuedConnection);
    }
}

void ThumbnailLoader::deliver(std::int64_t partId, const QImage& image) {
    {
        std::lock_guard lock(m_mutex);
        m_asked.remove(partId);
    }
    if (image.isNull()) {
        m_failed.insert(partId);
    } else {
        // Cost is in KB, at least 1: a 256×256 ARGB32 image of 262144 bytes costs 256.
        const int cost = std::max<int>(1, int(image.sizeInBytes() / 1024));
        m_cache.insert(partId, new QImage(image), cost);
    }
    emit ready(partId);
}
