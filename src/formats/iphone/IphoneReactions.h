#pragma once

// Reactions (iOS 8 on): rows of message that react to another message
// rather than say something, sorted by the message they are to while the
// first messages are read.

#include "formats/iphone/IphoneMessages.h"
#include "store/Statement.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>

class SourceDatabase;
struct sqlite3;

namespace iphone {

class Handles;

// The condition on the row of alias `alias` that it reacts to another.
std::string tapbackCondition(const char* alias);

// The reactions in the order a statement of two columns gives them: the
// ROWID of the row each names (NULL for none) and its own. That statement
// sorts all of them before its first row, which takes a while: it runs on a
// connection and a thread of its own meanwhile, and is then stepped by the
// thread that asks. The row of each, of the columns readTapback() wants, is
// read from a statement on one ROWID (?1, and as ?2 the ROWID of the message
// it is to, NULL for none). The statements may call
// quillet_tapback_target(associated_message_guid), which gives tapbackTarget().
class Reactions {
public:
    Reactions(const SourceDatabase& source, const std::string& order, const std::string& row);
    ~Reactions();
    Reactions(const Reactions&) = delete;
    Reactions& operator=(const Reactions&) = delete;

    // Waits for the sort; false when there are no reactions. Once.
    bool first();
    bool next() { return m_order.step(); }
    std::optional<std::int64_t> target() const { return m_order.optionalInt64(0); }
    std::int64_t own() const { return m_order.int64(1); }
    // The row of the current reaction, to the row it names.
    const Statement& row() {
        m_row.reset();
        m_row.bindValue(2, m_order.sqliteValue(0));
        return rowOf(own());
    }
    // The row of reaction `own`, to no message.
    const Statement& row(std::int64_t own) {
        m_row.reset();
        m_row.bindNull(2);
        return rowOf(own);
    }

private:
    // Reads the row of reaction `own`, ?2 bound.
    const Statement& rowOf(std::int64_t own);

    Statement m_row;
    sqlite3* m_db = nullptr;
    Statement m_order; // made on the sorting thread
    bool m_more = false;
    std::exception_ptr m_error;
    std::thread m_sorting;
};

struct PendingReaction {
    IphoneReaction reaction;
    IphoneMessage orphan; // what is written when the message it reacts to is not there
};

// A row of the reactions' statement: the common columns, then
// associated_message_type, associated_message_guid and associated_message_emoji.
PendingReaction readTapback(const Statement& tapback, const Handles& handles, IphoneCounts& counts,
                            const std::atomic<bool>& cancel);

} // namespace iphone
