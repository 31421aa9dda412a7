// The reader of part files ahead of the writer: every file asked for comes
// back whole and in order, in pieces, however little it may hold ahead.

#include "formats/android/PartFileReader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

struct Read {
    std::string bytes;
    bool found = false;
    int pieces = 0;
};

TEST(PartFileReaderTest, FilesComeBackWholeInTheOrderAsked) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("databases")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("app_parts")));
    // Sizes around the reader's piece of 256 KiB, an empty file and one of
    // several megabytes; then a name with no file and one that climbs out.
    const std::vector<int> sizes = {5, 0, 256 * 1024, 256 * 1024 + 1, 3 * 1024 * 1024 + 7, 1};
    std::vector<std::string> expected;
    std::vector<std::string> asked;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string bytes(std::size_t(sizes[i]), '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = char((k * 31 + i) % 251);
        const QString name = QStringLiteral("PART_%1").arg(i);
        QFile file(root.filePath(QStringLiteral("app_parts/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
        expected.push_back(bytes);
        asked.push_back("/data/user/0/app/app_parts/" + name.toStdString());
    }
    asked.push_back("/data/user/0/app/app_parts/PART_none");
    asked.push_back("../databases");

    const PartFiles files(root.filePath(QStringLiteral("databases/mmssms.db")));
    for (const std::size_t ahead : {std::size_t(1), std::size_t(100 * 1024), std::size_t(64) << 20}) {
        SCOPED_TRACE(ahead);
        PartFileReader reader(files, ahead);
        for (const std::string& data : asked)
            reader.ask(data);
        std::vector<Read> read(1);
        while (read.size() <= asked.size()) {
            std::optional<PartFileReader::Piece> piece = reader.next(true);
            if (!piece)
                continue;
            Read& file = read.back();
            file.bytes += piece->bytes;
            file.found = piece->found;
            ++file.pieces;
            EXPECT_TRUE(piece->note.empty()) << piece->note;
            if (piece->last)
                read.emplace_back();
        }
        read.pop_back();
        ASSERT_EQ(read.size(), asked.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_TRUE(read[i].found) << i;
            EXPECT_EQ(read[i].bytes, expected[i]) << i;
        }
        // The big file passes in pieces, never held whole.
        EXPECT_GT(read[4].pieces, 10);
        for (std::size_t i = sizes.size(); i < asked.size(); ++i) {
            EXPECT_FALSE(read[i].found) << asked[i];
            EXPECT_EQ(read[i].pieces, 1);
        }
        EXPECT_FALSE(reader.next(false));
    }
}

} // namespace
