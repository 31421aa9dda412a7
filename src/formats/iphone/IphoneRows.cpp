/*
 * Reads the parts of a message row that every generation of the iPhone's message table shares:
 * statements whose failures become ConversionError, dates from the iPhone's epoch, whole numbers
 * read as SQLite reads them, the text with its archive fallback, and the handle table loaded once.
 * commonColumns() builds the select list and readCommon() reads it back by position, so both must
 * keep the same order: 0 ROWID, 1 guid, 2 text, 3 attributedBody, 4 date, 5 is_from_me, 6 handle,
 * 7 the caller's chat, 8 service.
 */
#include "formats/iphone/IphoneRows.h"

#include "backup/ConversionError.h"
#include "formats/iphone/TypedStream.h"
#include "formats/reading/SourceDatabase.h"

#include <sqlite3.h>

#include <cmath>
#include <memory>

namespace {

constexpr std::int64_t kAppleEpochMs = 978307200000; // 2001-01-01 00:00:00 UTC
// Seconds since 2001 reach this only in the year 33700; nanoseconds passed it
// a few minutes into 2001.
constexpr std::int64_t kNanosecondsFrom = 1000000000000;

} // namespace

// A magnitude of 10^12 or more is taken as nanoseconds and divided down to milliseconds, anything
// smaller as seconds. For example, 700000000 seconds gives kAppleEpochMs + 700000000000, and
// 700000000000000000 nanoseconds gives the same.
std::int64_t iphoneDateMs(std::int64_t value) {
    if (value >= kNanosecondsFrom || value <= -kNanosecondsFrom)
        return kAppleEpochMs + value / 1000000;
    return kAppleEpochMs + value * 1000;
}

namespace iphone {

namespace {

// The error handler given to every source Statement ignores the result code and reports SQLite's
// last message on that connection.
[[noreturn]] void sourceCannotBeRead(sqlite3* db, int) {
    throw ConversionError(std::string("the source cannot be read: ") + sqlite3_errmsg(db));
}

} // namespace

Statement sourceStatement(const SourceDatabase& source, std::string_view sql) {
    return sourceStatement(source.handle(), sql);
}

Statement sourceStatement(sqlite3* db, std::string_view sql) {
    return Statement(db, sql, &sourceCannotBeRead);
}

Columns::Columns(const SourceDatabase& source, const char* table, std::string alias)
    : m_names(source.columns(table)), m_alias(std::move(alias)) {}

std::int64_t rowCount(const SourceDatabase& source, const std::string& sql) {
    Statement count = sourceStatement(source, sql);
    return count.step() ? count.int64(0) : 0;
}

std::string phoneFileName(const std::string& phonePath) {
    const std::size_t slash = phonePath.find_last_of('/');
    return slash == std::string::npos ? phonePath : phonePath.substr(slash + 1);
}

std::optional<std::int64_t> wholeNumber(const Statement& row, int column) {
    int type = row.type(column);
    sqlite3_value* value = row.sqliteValue(column);
    // SQLite turns a copy into a number, leaving the row's value as it is.
    std::unique_ptr<sqlite3_value, void (*)(sqlite3_value*)> copy(nullptr, &sqlite3_value_free);
    // Only text is converted, and on a duplicate, so the row's own value keeps its type for any
    // later read of the column; numeric_type then gives INTEGER, FLOAT or still TEXT.
    if (type == SQLITE_TEXT) {
        copy.reset(sqlite3_value_dup(value));
        if (!copy)
            throw ConversionError("out of memory");
        value = copy.get();
        type = sqlite3_value_numeric_type(value);
    }
    if (type == SQLITE_INTEGER)
        return sqlite3_value_int64(value);
    if (type != SQLITE_FLOAT)
        return std::nullopt;
    // Reals are floored, so 2.9 gives 2 and -1.5 gives -2; the bounds keep the cast within int64,
    // and NaN fails both comparisons and gives none.
    const double real = std::floor(sqlite3_value_double(value));
    if (!(real >= -9223372036854774784.0 && real <= 9223372036854774784.0))
        return std::nullopt;
    return static_cast<std::int64_t>(real);
}

std::optional<std::int64_t> appleDate(const Statement& row, int column, bool zeroIsNone) {
    const std::optional<std::int64_t> value = wholeNumber(row, column);
    // With zeroIsNone, a column that holds 0 for "never" gives no date rather than the epoch
    // itself.
    if (!value || (*value == 0 && zeroIsNone))
        return std::nullopt;
    return iphoneDateMs(*value);
}

void readText(IphoneMessage& message, std::string_view text, std::string_view archive, IphoneCounts& counts,
              const std::atomic<bool>& cancel) {
    // A non-empty text wins over the archive; with neither, the message's text is left as it was.
    if (!text.empty() || archive.empty()) {
        if (!text.empty())
            message.text.assign(text);
        return;
    }
    typedstream::Text decoded = typedstream::readAttributedString(archive, &cancel);
    // The decoder is handed the cancel flag and reports stopped once it sees it, which ends the
    // whole conversion.
    if (decoded.stopped)
        throw ConversionError("cancelled");
    if (decoded.ok) {
        message.text.assign(decoded.text);
        ++counts.fromArchive;
        return;
    }
    ++counts.unreadableTexts;
    message.notes.push_back("its text could not be read (" + decoded.error +
                            "); the archive it was kept in is its part \"attributedBody\"");
    IphoneAttachment raw;
    raw.name = "attributedBody";
    raw.contentType = "application/x-typedstream";
    raw.data = std::string(archive);
    // Inserted first, so the archive becomes part 0 and the message's own attachments follow it in
    // their order.
    message.attachments.insert(message.attachments.begin(), std::move(raw));
}

Handles::Handles(const SourceDatabase& source) {
    Statement handle = sourceStatement(source, "select ROWID, id from handle");
    while (handle.step()) {
        m_ids.emplace_back(handle.utf8(1));
        // The stored index is the new size, that is the place plus one: the first handle read gets
        // 1. ByRowid's default of 0 therefore means no handle.
        m_index[handle.int64(0)] = m_ids.size();
    }
}

std::string Handles::column() {
    // A number, as the column holds it, is looked up here; anything else
    // is left to SQLite, which compares it as a join would.
    return "case when typeof(m.handle_id) = 'integer' then m.handle_id else (select h.ROWID from handle "
           "h where h.ROWID = m.handle_id) end";
}

std::string commonColumns(const Columns& m, const char* chat) {
    // A missing is_from_me column becomes 0 rather than NULL, so readCommon's int64(5) reads it as
    // not from me.
    return "m.ROWID, " + m("guid") + ", m.text, " + m("attributedBody") + ", m.date, " +
           m("is_from_me", "0") + ", " + Handles::column() + ", " + chat + ", " + m("service") + ", ";
}

void readCommon(const Statement& row, const Handles& handles, IphoneMessage& message, IphoneCounts& counts,
                const std::atomic<bool>& cancel) {
    // Columns are read by position as commonColumns() lays them out; column 7, the chat, is left
    // to the caller.
    message.rowid = row.int64(0);
    message.guid.assign(row.utf8(1));
    readText(message, row.utf8(2), row.blob(3), counts, cancel);
    message.dateMs = appleDate(row, 4, false);
    message.fromMe = row.int64(5) != 0;
    handles.read(row, 6, message);
    message.service.assign(row.utf8(8));
}

} // namespace iphone
