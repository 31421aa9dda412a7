#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Small pictures of a conversation's picture parts, made off the window's
// thread: each worker reads the part's bytes through a connection of its own
// and decodes straight to the thumbnail's size, so a photo of many megapixels
// never lies in memory at full size. What was made is kept up to a cap and
// the least recently used goes first.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // `readerPath` is the file a worker's connection opens
    // (Database::readerPath()); `box` the size a thumbnail fits in.
    ThumbnailLoader(const QString& readerPath, QSize box, int workers = 1, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The thumbnail when it is made; otherwise a null image, and it is made
    // (unless it failed before). The latest asked are made first.
    QImage thumbnail(std::int64_t partId);
    // The part could not be decoded (not a picture, damaged, not in the file).
    bool failed(std::int64_t partId) const { return m_failed.contains(partId); }
    // Forgets what is queued but not begun: the window scrolled past it.
    void dropQueued();

    static constexpr int kCacheCapKb = 12 * 1024;

    // Decodes `bytes` to fit in `box` (never enlarged). A null image when
    // they are no picture Qt reads.
    static QImage decode(const QByteArray& bytes, QSize box);

signals:
    void ready(std::int64_t partId);

private:
    void work();
    void deliver(std::int64_t partId, const QImage& image);

    QString m_path;
    QSize m_box;
    QCache<std::int64_t, QImage> m_cache;
    QSet<std::int64_t> m_asked;
    QSet<std::int64_t> m_failed;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::int64_t> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};
