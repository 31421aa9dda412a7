/*
 * Hands batches of messages from the reader thread to the writer thread through a queue capped at
 * kBatches. send blocks while the queue is full and gives up once stop() has been called. Batches
 * the writer is done with return through m_spent and become the reader's next m_filling, so their
 * messages are read into again.
 */
#include "formats/iphone/IphonePipe.h"

namespace iphone {

void MessagePipe::close(std::exception_ptr error) {
    // A partial last batch goes out only on a clean close; if the reader failed, it is dropped.
    if (!error && m_used > 0)
        send();
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    m_error = error;
    m_changed.notify_all();
}

bool MessagePipe::take(std::vector<IphoneMessage>& batch) {
    std::unique_lock lock(m_mutex);
    if (!batch.empty())
        m_spent.push_back(std::move(batch));
    // Batches queued before close are all still delivered: false comes only once the queue is
    // empty.
    m_changed.wait(lock, [this] { return !m_batches.empty() || m_closed; });
    if (m_batches.empty())
        return false;
    batch = std::move(m_batches.front());
    m_batches.pop_front();
    m_changed.notify_all();
    return true;
}

void MessagePipe::stop() {
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

std::exception_ptr MessagePipe::error() {
    const std::lock_guard lock(m_mutex);
    return m_error;
}

bool MessagePipe::send() {
    // Trims to the messages actually read, so the writer never sees leftover slots.
    m_filling.resize(m_used);
    std::vector<IphoneMessage> spent;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_batches.size() < kBatches || m_stopped; });
        if (m_stopped)
            return false;
        m_batches.push_back(std::move(m_filling));
        // At most one spent batch comes back per send; with none, m_filling starts empty and
        // slot() grows it.
        if (!m_spent.empty()) {
            spent = std::move(m_spent.front());
            m_spent.pop_front();
        }
        m_changed.notify_all();
    }
    // The messages the writer is done with are read into again here.
    m_filling = std::move(spent);
    m_used = 0;
    return true;
}

} // namespace iphone
