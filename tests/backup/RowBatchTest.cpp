#include "backup/RowBatch.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

namespace {

// What a row of the test holds in each column, varied so that a value is
// NULL in one batch and not in the next at the same place, and the other
// way round.
struct Row {
    std::optional<std::int64_t> number;
    std::optional<std::string> text;
};

Row rowFor(int i) {
    const bool oddBatch = (i / RowBatch::kRows) % 2 == 1;
    Row row;
    if ((i % 3 == 0) != oddBatch)
        row.text = "text " + std::to_string(i);
    if ((i % 2 == 0) != oddBatch)
        row.number = i * 7;
    return row;
}

std::string bytesFor(int i) {
    return std::string("\x01\x00", 2) + std::to_string(i);
}

TEST(RowBatchTest, EveryRowIsWrittenWithItsOwnValuesBatchAfterBatch) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "create table t(i INTEGER, n INTEGER, s TEXT, b BLOB)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    // Batches written before they are full, as a reader that needs the rows
    // at once writes them, among full ones: three full batches, the
    // statement for them used again, and the rest a few rows at a time.
    const int rows = 4 * RowBatch::kRows + 5;
    const auto writtenEarly = [](int i) { return i == 10 || i == 12 || i == 13; };
    {
        RowBatch batch("t", "i,n,s,b", 4);
        for (int i = 0; i < rows; ++i) {
            const Row row = rowFor(i);
            batch.add(std::int64_t(i));
            batch.add(row.number);
            batch.add(row.text ? std::optional<std::string_view>(*row.text) : std::nullopt);
            batch.addBlob(bytesFor(i));
            if (batch.endRow() || writtenEarly(i)) {
                ASSERT_EQ(batch.write(db), SQLITE_OK);
            }
        }
        ASSERT_EQ(batch.write(db), SQLITE_OK);
    }

    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select i, n, s, b from t order by rowid", -1, &s, nullptr), SQLITE_OK);
    int read = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const int i = sqlite3_column_int(s, 0);
        SCOPED_TRACE(i);
        EXPECT_EQ(i, read);
        const Row expected = rowFor(i);
        EXPECT_EQ(sqlite3_column_type(s, 1) == SQLITE_NULL, !expected.number);
        if (expected.number) {
            EXPECT_EQ(sqlite3_column_int64(s, 1), *expected.number);
        }
        EXPECT_EQ(sqlite3_column_type(s, 2) == SQLITE_NULL, !expected.text);
        if (expected.text) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2))), *expected.text);
        }
        // Bytes stay bytes, a NUL among them.
        EXPECT_EQ(sqlite3_column_type(s, 3), SQLITE_BLOB);
        EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(s, 3)),
                              std::size_t(sqlite3_column_bytes(s, 3))),
                  bytesFor(i));
        ++read;
    }
    sqlite3_finalize(s);
    EXPECT_EQ(read, rows);
    sqlite3_close(db);
}

} // namespace
