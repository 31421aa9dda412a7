#pragma once

// What every generation's reading of a row of message shares: the
// statements on the source, values by ROWID, the handles, the dates, the
// text, and the progress of the rows.

#include "formats/iphone/IphoneMessages.h"
#include "store/Statement.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class SourceDatabase;
struct sqlite3;

namespace iphone {

// A statement on the source, or on another connection to it: a
// store/Statement whose failure is the conversion's ("the source cannot be
// read: " and SQLite's reason), not the store's. The rows are read in place
// (utf8(), blob()), and SQLite's own values compared and bound back as they
// are (sqliteValue()): a row's chat_id as SQLite compares it, a reaction's
// target as it was read.
Statement sourceStatement(const SourceDatabase& source, std::string_view sql);
Statement sourceStatement(sqlite3* db, std::string_view sql);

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

// Values by ROWID. A phone's ROWIDs of handles and chats are small numbers,
// kept in a plain array: looked up for every message, that is much quicker
// than a hash table. Any others go to one.
template <typename T> class ByRowid {
public:
    // The value for `row`, made (T{}) when new.
    T& operator[](std::int64_t row) {
        if (row < 0 || row >= kLow)
            return m_high[row];
        if (std::size_t(row) >= m_low.size())
            m_low.resize(std::size_t(row) + 1);
        return m_low[std::size_t(row)];
    }
    // T{} for one never made.
    T find(std::int64_t row) const {
        if (row < 0 || row >= kLow) {
            const auto found = m_high.find(row);
            return found == m_high.end() ? T{} : found->second;
        }
        return std::size_t(row) < m_low.size() ? m_low[std::size_t(row)] : T{};
    }

private:
    static constexpr std::int64_t kLow = 1 << 16;
    std::vector<T> m_low;
    std::unordered_map<std::int64_t, T> m_high;
};

// The last name of a path on the phone ("~/Library/SMS/Attachments/.../a.jpg" gives "a.jpg").
std::string phoneFileName(const std::string& phonePath);

// The whole number in `column`: an integer, or the whole part of a real
// number or of text that holds one, as SQLite reads a number. None for NULL,
// for anything else ("yesterday", bytes) and for a number beyond 64 bits.
std::optional<std::int64_t> wholeNumber(const Statement& row, int column);

// A date of the iPhone's in `column`; none when there is none that can be
// read, or with `zeroIsNone` when it is 0.
std::optional<std::int64_t> appleDate(const Statement& row, int column, bool zeroIsNone);

// The text of a row: `text`, else what its archive holds. An archive that
// cannot be read is kept whole as a part, with a note saying why.
void readText(IphoneMessage& message, std::string_view text, std::string_view archive, IphoneCounts& counts,
              const std::atomic<bool>& cancel);

// The phone's handles (the other parties) by ROWID, read once: a few
// thousand at most, looked up for every message, which costs much less than
// SQLite joining them to every row.
class Handles {
public:
    explicit Handles(const SourceDatabase& source);

    // What a statement gives for m.handle_id: the ROWID of its handle, or NULL.
    static std::string column();

    // The handle of the ROWID in `column` of `row`, into `message`.
    void read(const Statement& row, int column, IphoneMessage& message) const {
        const std::size_t index = row.isNull(column) ? 0 : m_index.find(row.int64(column));
        if (index) {
            message.handle = m_ids[index - 1];
            message.handleRow = row.int64(column);
        }
    }

private:
    std::vector<std::string> m_ids;
    ByRowid<std::size_t> m_index; // its place in m_ids, plus one; 0 for none
};

// The columns every statement on message (iOS 8 on) reads first, the
// conversation as column 7, which this leaves to the caller.
std::string commonColumns(const Columns& m, const char* chat);

// Those columns of `row` into `message`.
void readCommon(const Statement& row, const Handles& handles, IphoneMessage& message, IphoneCounts& counts,
                const std::atomic<bool>& cancel);

// Rows of the source read, of `total`, reported every 1024 or so.
class RowProgress {
public:
    RowProgress(std::int64_t total, const std::function<void(double)>& progress)
        : m_total(total), m_progress(progress) {}
    void add() { at(++m_done); }
    // `done` rows read in all.
    void at(std::int64_t done) {
        if (done < m_next)
            return;
        m_next = done + 1024;
        if (m_progress && m_total > 0)
            m_progress(0.99 * std::min(1.0, double(done) / double(m_total)));
    }

private:
    std::int64_t m_total;
    const std::function<void(double)>& m_progress;
    std::int64_t m_done = 0;
    std::int64_t m_next = 1024;
};

} // namespace iphone
