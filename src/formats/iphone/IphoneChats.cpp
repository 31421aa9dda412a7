/*
 * Finds, for each message in turn, the least chat_id it is joined to, in one forward pass over
 * chat_message_join sorted by message_id. The constructor steps to the first row, so m_more always
 * tells whether an unread row is waiting. of() consumes the rows of the asked message and stops on
 * the first row of a greater one, leaving it for the next call. A least that is no integer is kept
 * as a copied sqlite3_value in m_least, which is replaced on each new least and freed in the
 * destructor.
 */
#include "formats/iphone/IphoneChats.h"

#include "backup/ConversionError.h"
#include "formats/iphone/IphoneRows.h"

#include <sqlite3.h>

#include <string_view>

namespace iphone {

ChatsOfMessages::ChatsOfMessages(const SourceDatabase& source)
    : m_rows(sourceStatement(
          source, "select j.message_id, j.chat_id from chat_message_join j order by j.message_id")) {
    m_more = m_rows.step();
}

ChatsOfMessages::~ChatsOfMessages() {
    // m_least may still be null here when no non-integer least was ever seen.
    sqlite3_value_free(m_least);
}

std::optional<std::int64_t> ChatsOfMessages::of(std::int64_t rowid) {
    bool found = false;
    bool leastIsInteger = true;
    std::int64_t least = 0;
    for (; m_more; m_more = m_rows.step()) {
        const int idType = m_rows.type(0);
        // NULL sorts first, then the numbers, then text and blobs, which
        // are no message's; a real number is none either.
        if (idType == SQLITE_NULL || idType == SQLITE_FLOAT)
            continue;
        // Text and blob ids sort after every number, so no later row can match an integer rowid;
        // clearing m_more ends this call and every later one.
        if (idType != SQLITE_INTEGER) {
            m_more = false;
            break;
        }
        if (m_rows.int64(0) < rowid)
            continue;
        if (m_rows.int64(0) > rowid)
            break;
        const int type = m_rows.type(1);
        // A NULL chat_id is passed over, as min() ignores NULLs; within one message the ids come
        // unsorted, so each is compared with the least so far.
        if (type == SQLITE_NULL || (found && !beforeLeast(type, leastIsInteger, least)))
            continue;
        found = true;
        leastIsInteger = type == SQLITE_INTEGER;
        if (leastIsInteger) {
            least = m_rows.int64(1);
        } else {
            sqlite3_value_free(m_least);
            m_least = sqlite3_value_dup(m_rows.sqliteValue(1));
            if (!m_least)
                throw ConversionError("out of memory");
        }
    }
    if (!found)
        return std::nullopt;
    // A non-integer least is converted by SQLite's rules: a real 3.7 reads as 3.
    return leastIsInteger ? least : sqlite3_value_int64(m_least);
}

bool ChatsOfMessages::beforeLeast(int type, bool leastIsInteger, std::int64_t least) const {
    // Numbers rank 0, text 1 and blobs 2, so 5 is before 'a' and 'a' is before any blob.
    const auto rank = [](int t) { return t == SQLITE_TEXT ? 1 : t == SQLITE_BLOB ? 2 : 0; };
    const int leastType = leastIsInteger ? SQLITE_INTEGER : sqlite3_value_type(m_least);
    if (rank(type) != rank(leastType))
        return rank(type) < rank(leastType);
    sqlite3_value* value = m_rows.sqliteValue(1);
    if (rank(type) == 0) {
        if (type == SQLITE_INTEGER && leastIsInteger)
            return m_rows.int64(1) < least;
        // A long double holds every 64-bit integer exactly.
        const long double number = type == SQLITE_INTEGER
                                       ? static_cast<long double>(m_rows.int64(1))
                                       : static_cast<long double>(sqlite3_value_double(value));
        const long double leastNumber = leastIsInteger
                                            ? static_cast<long double>(least)
                                            : static_cast<long double>(sqlite3_value_double(m_least));
        // An integer 2 against a real 2.5 compares as 2.0 < 2.5, true.
        return number < leastNumber;
    }
    const auto bytesOf = [type](sqlite3_value* v) {
        const void* bytes = type == SQLITE_TEXT ? sqlite3_value_text(v) : sqlite3_value_blob(v);
        return std::string_view(static_cast<const char*>(bytes), std::size_t(sqlite3_value_bytes(v)));
    };
    // std::string_view compares as memcmp does, the shorter first on a tie.
    return bytesOf(value) < bytesOf(m_least);
}

} // namespace iphone
