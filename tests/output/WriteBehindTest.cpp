// Writing on a thread of its own: every byte where and in the order it was
// handed over, and a failure stops the writing and is told.

#include "output/WriteBehind.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace {

WriteBehind::Block blockOf(WriteBehind& writer, const QByteArray& bytes) {
    WriteBehind::Block block = writer.block();
    std::memcpy(block.data.get(), bytes.constData(), size_t(bytes.size()));
    block.size = bytes.size();
    return block;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

TEST(WriteBehindTest, EveryBlockGoesWhereAndInTheOrderItWasHandedOver) {
    QTemporaryDir dir;
    QBuffer page;
    page.open(QIODevice::WriteOnly);
    QByteArray expectedPage;
    WriteBehind writer;
    // Many more blocks than wait at once, so that blocks come back to be used again.
    for (int i = 0; i < 60; ++i) {
        const QByteArray text = "<p>" + QByteArray::number(i) + "</p>";
        expectedPage += text;
        writer.write(page, blockOf(writer, text));
        if (i % 20 == 0) {
            writer.create(dir.filePath(QStringLiteral("file-%1").arg(i)));
            writer.write(blockOf(writer, "first " + QByteArray::number(i)));
            writer.write(blockOf(writer, QByteArray(WriteBehind::kBlockSize, char('a' + i % 26))));
            writer.write(blockOf(writer, QByteArray()));
            writer.close();
        }
    }
    EXPECT_EQ(writer.finish(), QString());
    EXPECT_EQ(page.data(), expectedPage);
    for (int i = 0; i < 60; i += 20)
        EXPECT_EQ(contents(dir.filePath(QStringLiteral("file-%1").arg(i))),
                  "first " + QByteArray::number(i) + QByteArray(WriteBehind::kBlockSize, char('a' + i % 26)));
}

TEST(WriteBehindTest, AFailureStopsTheWritingAndIsTold) {
    QTemporaryDir dir;
    const QString taken = dir.filePath(QStringLiteral("taken"));
    QFile existing(taken);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);

    const struct {
        const char* what;
        bool pageFails; // else the file fails
    } cases[] = {{"a page that takes no writing", true}, {"a file that is there already", false}};
    for (const auto& c : cases) {
        QBuffer page;
        page.open(QIODevice::WriteOnly);
        WriteBehind writer;
        writer.write(c.pageFails ? readOnly : page, blockOf(writer, "page"));
        writer.create(c.pageFails ? dir.filePath(QStringLiteral("new-%1").arg(int(c.pageFails))) : taken);
        writer.write(blockOf(writer, "replaced"));
        writer.close();
        writer.create(dir.filePath(QStringLiteral("after")));
        writer.close();
        const QString failure = writer.finish();
        EXPECT_FALSE(failure.isEmpty()) << c.what;
        EXPECT_EQ(writer.failure(), failure) << c.what;
        // Nothing after the failure is written; nothing there before is harmed.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("after")))) << c.what;
        EXPECT_EQ(contents(taken), "kept") << c.what;
    }
}

TEST(WriteBehindTest, AFewSmallJobsAreWrittenWhileTheThreadWaitsForMore) {
    // The thread is woken for a block's worth of work, or when the caller
    // waits: a small file and a short page, handed over while it waits, are
    // still written by finish() and while a block is waited for.
    QTemporaryDir dir;
    for (const int blocks : {2, WriteBehind::kMaxBlocks + 2}) {
        QBuffer page;
        page.open(QIODevice::WriteOnly);
        WriteBehind writer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // it waits for work by now
        auto done = std::async(std::launch::async, [&] {
            QByteArray expected;
            for (int i = 0; i < blocks; ++i) {
                expected += QByteArray::number(i);
                writer.write(page, blockOf(writer, QByteArray::number(i)));
            }
            writer.create(dir.filePath(QStringLiteral("small-%1").arg(blocks)));
            writer.write(blockOf(writer, "small"));
            writer.close();
            return writer.finish().isEmpty() && page.data() == expected;
        });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the writing never ended, with " << blocks << " blocks";
            std::_Exit(1); // the writer cannot be stopped from here
        }
        EXPECT_TRUE(done.get()) << blocks;
        EXPECT_EQ(contents(dir.filePath(QStringLiteral("small-%1").arg(blocks))), "small");
    }
}

} // namespace
