// The pipe between a source's reading thread and the writer: messages come
// out in their order, batches holding attachments are handed on early, and
// what was read before a failure is written before the failure is seen.

#include "store/MessagePipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Numbered {
    void clear() { number = 0; }
    int number = 0;
};

using Pipe = MessagePipe<Numbered>;

// What the writer takes, batch by batch, until the pipe is closed; the
// error the reader closed it with, if any.
struct Taken {
    std::vector<std::vector<int>> batches;
    std::string error;
};

Taken takeAll(Pipe& pipe) {
    Taken taken;
    std::vector<Numbered> batch;
    while (pipe.take(batch)) {
        taken.batches.emplace_back();
        for (const Numbered& message : batch)
            taken.batches.back().push_back(message.number);
    }
    try {
        if (const std::exception_ptr error = pipe.error())
            std::rethrow_exception(error);
    } catch (const std::exception& error) {
        taken.error = error.what();
    }
    return taken;
}

TEST(MessagePipeTest, ABatchGoesOnceItHoldsEnoughBytesAndMessagesReadBeforeAFailureAreWritten) {
    constexpr std::size_t third = Pipe::kBatchBytes / 3 + 1; // three reach kBatchBytes
    struct Case {
        std::vector<std::size_t> bytes; // each message's, put in turn
        bool fails;                     // the reader fails after the last
        std::vector<std::vector<int>> batches;
    };
    const std::vector<Case> cases = {
        // Small messages wait for a batch of kBatch; the rest goes at close.
        {std::vector<std::size_t>(Pipe::kBatch + 3, 10), false, {}},
        // The batch that reaches kBatchBytes goes at once.
        {{third, third, 1, third, third, 5}, false, {{1, 2, 3, 4}, {5, 6}}},
        {{Pipe::kBatchBytes * 2, 0, third}, false, {{1}, {2, 3}}},
        // Those put before the reader failed come first, then the failure.
        {{1, 2, 3}, true, {{1, 2, 3}}},
    };
    for (const Case& c : cases) {
        Pipe pipe;
        std::thread reader([&] {
            int number = 0;
            for (const std::size_t bytes : c.bytes) {
                pipe.slot().number = ++number;
                pipe.put(bytes);
            }
            // A message begun and never put is not handed on.
            pipe.slot().number = -1;
            pipe.close(c.fails ? std::make_exception_ptr(std::runtime_error("ends early")) : nullptr);
        });
        const Taken taken = takeAll(pipe);
        reader.join();
        std::vector<std::vector<int>> expected = c.batches;
        if (expected.empty()) {
            expected.resize(2);
            for (int i = 1; i <= int(c.bytes.size()); ++i)
                expected[i <= int(Pipe::kBatch) ? 0 : 1].push_back(i);
        }
        EXPECT_EQ(taken.batches, expected) << c.bytes.size() << " messages";
        EXPECT_EQ(taken.error, c.fails ? "ends early" : "");
    }
}

// Messages holding attachments, counted while held: the writer is slower
// than the reader, so every batch waits, and what the pipe holds must stay
// within its bound (what is read, what waits, what is written), not grow
// with the batches that went back to the reader.
std::atomic<std::size_t> bytesHeld{0};

struct Holding {
    void clear() {
        bytesHeld -= bytes;
        bytes = 0;
    }
    std::size_t bytes = 0;
};

TEST(MessagePipeTest, AttachmentsWrittenAreFreedBeforeTheirMessagesComeBack) {
    using HoldingPipe = MessagePipe<Holding>;
    constexpr std::size_t each = HoldingPipe::kBatchBytes / 2;
    std::size_t most = 0;
    int written = 0;
    {
        HoldingPipe pipe;
        pipe.run(
            [&] {
                for (int i = 0; i < 200; ++i) {
                    Holding& message = pipe.slot();
                    message.bytes = each;
                    bytesHeld += each;
                    if (!pipe.put(each))
                        return;
                }
            },
            [&](std::vector<Holding>& batch) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                most = std::max(most, bytesHeld.load());
                written += int(batch.size());
            });
    }
    EXPECT_EQ(written, 200);
    EXPECT_LE(most, HoldingPipe::kBytesWaiting + 2 * HoldingPipe::kBatchBytes + each);
    EXPECT_EQ(bytesHeld.load(), 0u);
}

} // namespace
