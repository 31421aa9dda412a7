#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Messages handed from the thread that reads a source to the one that writes
// them (a backup, or a file made from one), in their order, a few batches at
// most in between: the two take about as long, and on two cores take it
// together.
//
// `Message` has clear(), which empties it for the next message read into it
// (keeping the room of its texts, which is why messages come back) and frees
// what it holds beyond that room; the writer calls it on each message written.
//
// A message may say how many bytes it holds beyond that room (an attachment
// read whole): a batch is then handed on once it holds kBatchBytes, and
// batches wait for the writer only while they hold kBytesWaiting together, or
// are one. The pipe's memory is then bounded by a few megabytes and three of
// the largest messages: the one being read, one waiting, one being written.
template <typename Message> class MessagePipe {
public:
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kBatches = 8;
    static constexpr std::size_t kBatchBytes = std::size_t(1) << 19;
    static constexpr std::size_t kBytesWaiting = std::size_t(2) << 20;
    // `batchesAhead`: how many batches may wait for the writer at most. A
    // writer slower than the reader gains nothing from more, and each holds
    // its messages' room.
    explicit MessagePipe(std::size_t batchesAhead = kBatches)
        : m_ahead(std::max<std::size_t>(1, batchesAhead)) {}

    // Runs `read()`, which puts the messages, on a thread of its own, and
    // `write(batch)` here on each batch, in order, until the reader is done.
    // A failure of either is thrown here once both have stopped; the
    // batches read before the reader's are written first.
    template <typename Read, typename Write> void run(Read&& read, Write&& write) {
        std::thread reader([this, &read] {
            try {
                read();
                close();
            } catch (...) {
                close(std::current_exception());
            }
        });
        try {
            std::vector<Message> batch;
            while (take(batch)) {
                write(batch);
                // Written: its attachments go now, not when the reader
                // reads into it again (batches wait a while to come back).
                for (Message& message : batch)
                    message.clear();
            }
        } catch (...) {
            stop();
            reader.join();
            throw;
        }
        reader.join();
        if (const std::exception_ptr failure = error())
            std::rethrow_exception(failure);
    }

    // The reader's side: an empty message to read the next one into, which
    // put() then hands on. Messages the writer is done with come back to be
    // read into again, so that their room is used once more.
    Message& slot() {
        if (m_used == m_filling.size())
            m_filling.emplace_back();
        else
            m_filling[m_used].clear();
        return m_filling[m_used];
    }
    // Hands on the message of slot(), holding `bytes` beyond its room. False
    // when the writer has stopped: reading ends.
    bool put(std::size_t bytes = 0) {
        ++m_used;
        m_fillingBytes += bytes;
        return (m_used < kBatch && m_fillingBytes < kBatchBytes) || send();
    }
    // The reader is done, or failed with `error`; the messages it handed on
    // before go to the writer first (a source that ends early keeps them).
    void close(std::exception_ptr error = nullptr) {
        if (m_used > 0)
            send();
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_error = error;
        m_changed.notify_all();
    }

    // The writer's side: the next batch in place of `batch`, which goes back
    // to the reader; false when there is none.
    bool take(std::vector<Message>& batch) {
        std::unique_lock lock(m_mutex);
        if (!batch.empty())
            m_spent.push_back(std::move(batch));
        m_changed.wait(lock, [this] { return !m_batches.empty() || m_closed; });
        if (m_batches.empty())
            return false;
        batch = std::move(m_batches.front().first);
        m_bytesWaiting -= m_batches.front().second;
        m_batches.pop_front();
        m_changed.notify_all();
        return true;
    }
    // The writer has stopped (it failed, or was cancelled).
    void stop() {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    std::exception_ptr error() {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    bool send() {
        m_filling.resize(m_used);
        std::vector<Message> spent;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] {
                return m_stopped || (m_batches.size() < m_ahead &&
                                     (m_batches.empty() || m_bytesWaiting + m_fillingBytes <= kBytesWaiting));
            });
            if (m_stopped)
                return false;
            m_batches.emplace_back(std::move(m_filling), m_fillingBytes);
            m_bytesWaiting += m_fillingBytes;
            if (!m_spent.empty()) {
                spent = std::move(m_spent.front());
                m_spent.pop_front();
            }
            m_changed.notify_all();
        }
        // The messages the writer is done with are read into again here.
        m_filling = std::move(spent);
        m_used = 0;
        m_fillingBytes = 0;
        return true;
    }

    std::size_t m_ahead;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::vector<Message>, std::size_t>> m_batches; // with the bytes each holds
    std::deque<std::vector<Message>> m_spent; // written, back for the reader to read into again
    std::size_t m_bytesWaiting = 0;
    std::vector<Message> m_filling;
    std::size_t m_used = 0; // messages of m_filling read; the rest wait to be read into again
    std::size_t m_fillingBytes = 0;
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
};
