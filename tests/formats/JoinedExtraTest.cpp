// Two copies' extra joined without SQLite must be what SQLite's json_patch
// makes of them, to the byte; any form it does not take is left to SQLite.

#include "formats/merge/JoinedExtra.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace {

// What the merge's SQL makes of the two.
std::string bySqlite(const std::string& kept, const std::string& copy) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* s = nullptr;
    // The inner patch lays the kept extra over the copy's, and the outer patch lays that over the
    // kept one, so the kept copy's keys come first in their own order with their own values, and
    // keys only the copy has follow.
    sqlite3_prepare_v2(db, "select json_patch(?1,json_patch(?2,?1))j", -1, &s, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, as the strings are only
    // borrowed for the call.
    sqlite3_bind_text(s, 1, kept.data(), int(kept.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, copy.data(), int(copy.size()), SQLITE_TRANSIENT);
    // This marker is left when no row or a null comes back, so that case shows in the failed
    // comparison.
    std::string joined = "(none)";
    // A null column text is checked first, since building a std::string from a null pointer is
    // undefined.
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
        joined = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return joined;
}

TEST(JoinedExtraTest, ConversionsExtrasAreJoinedAsSqliteJoinsThem) {
    const struct {
        const char* kept;
        const char* copy;
    } cases[] = {
        {R"j({"creator":"com.android.messaging","protocol":"0"})j",
         R"j({"protocol":"0","readable_date":"2021-01-01 18:05:12","contact_name":"(Unknown)"})j"},
        {R"j({"a":"1","b":"2"})j", R"j({"b":"3","a":"4"})j"}, // the kept copy's values stay
        {"{}", R"j({"a":-1,"b":0,"c":120})j"},
        {R"j({"a":"x"})j", "{}"},
        {R"j({"q":"say \"hi\"\\ \u00e9\n\/","é":"ü"})j", R"j({"t":"\t\u001f","q":"other"})j"},
        {R"j({"big":123456789012345678901234567890})j", R"j({"neg":-0,"z":"X'00FF'"})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kept) + " + " + c.copy);
        const std::optional<std::string> joined = joinedExtra(c.kept, c.copy);
        // ASSERT stops here, since the next line dereferences the optional.
        ASSERT_TRUE(joined.has_value());
        EXPECT_EQ(*joined, bySqlite(c.kept, c.copy));
    }
}

TEST(JoinedExtraTest, OtherFormsAreLeftToSqlite) {
    const char* others[] = {
        R"j({"a": "1"})j",      R"j({ "a":"1"})j",
        R"j({"a":{"b":"1"}})j", R"j({"a":null})j",
        R"j({"a":1.5})j",       R"j({"a":1e3})j",
        R"j({"a":01})j",        R"j({"a":true})j",
        R"j({"\u0061":"1"})j",  R"j({"a":"1","a":"2"})j",
        R"j(["a"])j",           R"j({"a":"1")j",
        R"j({"a":"1"}x)j",      "{\"a\":\"\x01\"}",
        R"j({"a":"\x"})j",      R"j({"a":"\u00g0"})j",
        R"j({"a":"1",})j",      R"j({"a"})j",
        R"j({"a":-})j",         "",
    };
    for (const char* other : others) {
        SCOPED_TRACE(other);
        // Each form is tried on both sides, so joinedExtra must give no value whichever copy holds
        // it.
        EXPECT_FALSE(joinedExtra(other, R"j({"b":"2"})j").has_value());
        EXPECT_FALSE(joinedExtra(R"j({"b":"2"})j", other).has_value());
    }
}

} // namespace
