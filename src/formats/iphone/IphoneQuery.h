#pragma once

// The iPhone reader's statement on its source. It is not store/Statement,
// which has none of what the reader needs: SQLite's own values, read and
// bound again as they are (a row's chat_id compared as SQLite compares it, a
// reaction's target bound back as it was read), a column's type, blobs seen
// without a copy, and a failure that is the conversion's ("the source cannot
// be read: ..."), not the store's. Its binds also go through QVariant and
// QString, a copy of each text.

#include <QStringList>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class SourceDatabase;

namespace iphone {

// A statement on the source; a failure is the source's.
class Query {
public:
    Query(const SourceDatabase& source, const std::string& sql);
    Query(sqlite3* db, const std::string& sql);
    ~Query() { sqlite3_finalize(m_statement); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool next() {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    void bind(int index, std::int64_t value) {
        sqlite3_reset(m_statement);
        sqlite3_bind_int64(m_statement, index, value);
    }
    void bind(int index, sqlite3_value* value) {
        sqlite3_reset(m_statement);
        sqlite3_bind_value(m_statement, index, value);
    }
    void bindNull(int index) {
        sqlite3_reset(m_statement);
        sqlite3_bind_null(m_statement, index);
    }
    void bind(int index, const std::string& value) {
        sqlite3_reset(m_statement);
        sqlite3_bind_text(m_statement, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }

    int type(int column) const { return sqlite3_column_type(m_statement, column); }
    bool isNull(int column) const { return type(column) == SQLITE_NULL; }
    // Valid until the next row.
    sqlite3_value* value(int column) const { return sqlite3_column_value(m_statement, column); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<std::int64_t> optional(int column) const {
        return isNull(column) ? std::nullopt : std::optional(integer(column));
    }
    std::string text(int column) const { return std::string(view(column)); }
    // The text of `column` into `out`, whose room is used again.
    void textInto(int column, std::string& out) const { out.assign(view(column)); }
    // Valid until the next row.
    std::string_view view(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return bytes ? std::string_view(bytes, std::size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string_view();
    }
    // Valid until the next row.
    std::string_view blob(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return bytes ? std::string_view(bytes, std::size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string_view();
    }

private:
    [[noreturn]] void fail() const;

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// A column of a table if the source's generation has it, else what stands in.
class Columns {
public:
    Columns(const SourceDatabase& source, const char* table, std::string alias);
    bool has(const char* name) const { return m_names.contains(QLatin1String(name), Qt::CaseInsensitive); }
    std::string operator()(const char* name, const char* otherwise = "NULL") const {
        return has(name) ? m_alias + "." + name : otherwise;
    }

private:
    QStringList m_names;
    std::string m_alias;
};

// The number the first column of `sql`'s first row holds; 0 for no row.
std::int64_t rowCount(const SourceDatabase& source, const std::string& sql);

} // namespace iphone
