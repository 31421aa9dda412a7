#include "store/Statement.h"
#include "store/DatabaseError.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Connection memoryDatabase() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    return Connection(db, &sqlite3_close);
}

// What a reader of its own would throw.
struct ReaderError : std::runtime_error {
    ReaderError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
    int code;
};

void throwReaderError(sqlite3* db, int code) {
    throw ReaderError(std::string("the source cannot be read: ") + sqlite3_errmsg(db), code);
}

// Every refusal, in preparing, binding or stepping, is reported by the
// statement's own Failure with SQLite's code, and without one as the store's
// DatabaseError with SQLite's words.
TEST(Statement, ARefusalIsReportedAsItsMakerSays) {
    const Connection db = memoryDatabase();
    struct Case {
        const char* sql;
        int bindAt; // a placeholder to bind 1 to, or 0
        int code;
        const char* words;
    };
    const Case cases[] = {
        {"select * from nowhere", 0, SQLITE_ERROR, "no such table: nowhere"},
        {"select ?1", 2, SQLITE_RANGE, "column index out of range"},
        {"select abs(-9223372036854775807 - 1)", 0, SQLITE_ERROR, "integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto run = [&](Statement::Failure failure) {
            Statement s = failure ? Statement(db.get(), c.sql, std::move(failure))
                                  : Statement(db.get(), QString::fromUtf8(c.sql));
            if (c.bindAt)
                s.bindInt64(c.bindAt, 1);
            s.step();
        };
        try {
            run(&throwReaderError);
            ADD_FAILURE() << "no failure";
        } catch (const ReaderError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.what(), std::string("the source cannot be read: ") + c.words);
        }
        try {
            run({});
            ADD_FAILURE() << "no failure";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.what(), std::string(c.words));
        }
    }
}

// Values are seen as SQLite holds them, and bound back the same: a text that
// looks like a number stays text, a blob stays a blob, and an empty text or
// blob is not NULL.
TEST(Statement, SeesAndBindsSqlitesOwnValues) {
    const Connection db = memoryDatabase();
    Statement values(db.get(), "select 7, '12', x'00ff41', null, 2.5, ''", &throwReaderError);
    ASSERT_TRUE(values.step());
    EXPECT_EQ(values.type(0), SQLITE_INTEGER);
    EXPECT_EQ(values.type(1), SQLITE_TEXT);
    EXPECT_EQ(values.type(2), SQLITE_BLOB);
    EXPECT_EQ(values.type(3), SQLITE_NULL);
    EXPECT_EQ(values.type(4), SQLITE_FLOAT);
    EXPECT_EQ(values.optionalInt64(0), 7);
    EXPECT_EQ(values.optionalInt64(3), std::nullopt);
    EXPECT_EQ(values.blob(2), std::string_view("\0\xff"
                                               "A",
                                               3));
    // The view is SQLite's own bytes, not a copy.
    EXPECT_EQ(static_cast<const void*>(values.blob(2).data()), sqlite3_column_blob(values.handle(), 2));
    EXPECT_EQ(values.utf8(1), "12");

    Statement back(db.get(),
                   "select typeof(?1), ?1 = '12', typeof(?2), hex(?2), typeof(?3), typeof(?4), ?4 = '', "
                   "typeof(?5), length(?5), typeof(?6), ?6 + 1",
                   &throwReaderError);
    back.bindValue(1, values.sqliteValue(1));
    back.bindValue(2, values.sqliteValue(2));
    back.bindNull(3);
    back.bindText(4, std::string_view());
    back.bindBlob(5, std::string_view());
    back.bindInt64(6, std::int64_t(1) << 40);
    ASSERT_TRUE(values.step() == false);
    ASSERT_TRUE(back.step());
    EXPECT_EQ(back.utf8(0), "text");
    EXPECT_EQ(back.int64(1), 1);
    EXPECT_EQ(back.utf8(2), "blob");
    EXPECT_EQ(back.utf8(3), "00FF41");
    EXPECT_EQ(back.utf8(4), "null");
    EXPECT_EQ(back.utf8(5), "text");
    EXPECT_EQ(back.int64(6), 1);
    EXPECT_EQ(back.utf8(7), "blob");
    EXPECT_EQ(back.int64(8), 0);
    EXPECT_EQ(back.int64(10), (std::int64_t(1) << 40) + 1);

    // Bound again after a reset, with a text of our own, not copied.
    back.reset();
    const std::string text = "12";
    back.bindText(1, text);
    ASSERT_TRUE(back.step());
    EXPECT_EQ(back.utf8(0), "text");
    EXPECT_EQ(back.int64(1), 1);
}

} // namespace
