#pragma once

#include "formats/iphone/IphoneMessages.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace iphone {

// Messages handed from the thread that reads the source to the one that
// writes the backup, in their order, a few batches at most in between: the
// two take about as long, and on two cores take it together.
class MessagePipe {
public:
    // The reader's side: an empty message to read the next one into, which
    // put() then hands on. Messages the writer is done with come back to be
    // read into again, so that their room is used once more.
    IphoneMessage& slot() {
        if (m_used == m_filling.size())
            m_filling.emplace_back();
        else
            m_filling[m_used].clear();
        return m_filling[m_used];
    }
    // False when the writer has stopped: reading ends.
    bool put() {
        ++m_used;
        return m_used < kBatch || send();
    }
    // The reader is done, or failed with `error`.
    void close(std::exception_ptr error = nullptr);

    // The writer's side: the next batch in place of `batch`, which goes back
    // to the reader; false when there is none.
    bool take(std::vector<IphoneMessage>& batch);
    // The writer has stopped (it failed, or was cancelled).
    void stop();
    std::exception_ptr error();

private:
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kBatches = 8;

    bool send();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<IphoneMessage>> m_batches;
    std::deque<std::vector<IphoneMessage>> m_spent; // written, back for the reader to read into again
    std::vector<IphoneMessage> m_filling;
    std::size_t m_used = 0; // messages of m_filling read; the rest wait to be read into again
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
};

} // namespace iphone
