// The pipe between a source's reading thread and the writer: messages come
// out in their order, batches holding attachments are handed on early, and
// what was read before a failure is written before the failure is seen.

#include "formats/reading/MessagePipe.h"

#include <gtest/gtest.h>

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
    constexpr std::size_t third = Pipe::kBatchBytes / 3;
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

} // namespace
