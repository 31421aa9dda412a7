/*
 * Reads iMessage reactions (tapbacks). Reactions opens a second connection to the source and
 * registers quillet_tapback_target on it, so the order query can match a reaction's associated
 * guid to its target. The first step of that query runs on a thread of its own. first() joins that
 * thread and rethrows its failure, after which rowOf fetches one reaction's full row by ROWID on
 * the main connection. readTapback turns such a row into a reaction, plus an orphan message with a
 * note for when its target is not in the source.
 */
#include "formats/iphone/IphoneReactions.h"

#include "backup/ConversionError.h"
#include "backup/ExtraJson.h"
#include "formats/iphone/IphoneRows.h"
#include "formats/reading/SourceDatabase.h"

#include <sqlite3.h>

namespace {

// quillet_tapback_target(associated_message_guid)
void tapbackTargetFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    // A NULL argument sets no result, so the function yields SQL NULL. The byte count is taken
    // after sqlite3_value_text, so it counts the UTF-8 form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    if (!text)
        return;
    const std::string target =
        tapbackTarget(std::string(text, std::size_t(sqlite3_value_bytes(arguments[0]))));
    // SQLITE_TRANSIENT makes SQLite copy the text, since target is a local.
    sqlite3_result_text(context, target.data(), int(target.size()), SQLITE_TRANSIENT);
}

bool registerTapbackTarget(sqlite3* db) {
    return sqlite3_create_function(db, "quillet_tapback_target", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, &tapbackTargetFunction, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

std::string tapbackKind(std::int64_t type) {
    static const char* const kKinds[] = {"loved",      "liked",      "disliked", "laughed",
                                         "emphasized", "questioned", "emoji"};
    // For example, 2001 gives index 1 ("liked") and 3004 gives 4 ("emphasized"). A value such as
    // 2500 gives index 500, which the range check turns into an empty kind.
    const std::int64_t index = type >= 3000 ? type - 3000 : type - 2000;
    if (type < 2000 || type > 3006 || index < 0 || index > 6)
        return {};
    return kKinds[index];
}

std::string tapbackTarget(const std::string& guid) {
    // "bp:ABC" and "p:0/ABC" both give "ABC", "p:ABC" with no slash also gives "ABC", and any
    // other guid, including an empty one, comes back unchanged.
    if (guid.starts_with("bp:"))
        return guid.substr(3);
    if (guid.starts_with("p:")) {
        const std::size_t slash = guid.find('/');
        return slash == std::string::npos ? guid.substr(2) : guid.substr(slash + 1);
    }
    return guid;
}

namespace iphone {

std::string tapbackCondition(const char* alias) {
    const std::string column = std::string(alias) + ".associated_message_type";
    // Uses the same two ranges as tapbackKind, applied to the given table alias.
    return "(" + column + " between 2000 and 2006 or " + column + " between 3000 and 3006)";
}

Reactions::Reactions(const SourceDatabase& source, const std::string& order, const std::string& row)
    : m_row(sourceStatement(source, row)) {
    std::string why;
    m_db = source.openAnother(&why);
    if (!m_db)
        throw ConversionError("the source cannot be read: " + why);
    if (!registerTapbackTarget(m_db)) {
        why = sqlite3_errmsg(m_db);
        // The handle is closed here because a constructor that throws runs no destructor of its
        // own.
        sqlite3_close(m_db);
        throw ConversionError("the source cannot be read: " + why);
    }
    // The thread alone writes m_order, m_more and m_error until it is joined in first() or the
    // destructor.
    m_sorting = std::thread([this, order] {
        try {
            m_order = sourceStatement(m_db, order);
            m_more = m_order.step();
        } catch (...) {
            m_error = std::current_exception();
        }
    });
}

Reactions::~Reactions() {
    // If first() was never called, the query may still be running; the interrupt makes its step
    // fail so the join returns, and that failure lands in m_error.
    if (m_sorting.joinable()) {
        sqlite3_interrupt(m_db);
        m_sorting.join();
    }
    // The statement is finalized before the connection is closed, since sqlite3_close refuses a
    // connection that still has unfinalized statements.
    m_order = Statement();
    sqlite3_close(m_db);
}

bool Reactions::first() {
    // first() is meant to be called once: joining a thread that has already been joined throws
    // std::system_error.
    m_sorting.join();
    if (m_error)
        std::rethrow_exception(m_error);
    return m_more;
}

const Statement& Reactions::rowOf(std::int64_t own) {
    m_row.bindInt64(1, own);
    // No row means the reaction found by the order query was gone by the time its own row was
    // read.
    if (!m_row.step())
        throw ConversionError("the source cannot be read: a reaction's row went away while it was read");
    return m_row;
}

PendingReaction readTapback(const Statement& tapback, const Handles& handles, IphoneCounts& counts,
                            const std::atomic<bool>& cancel) {
    PendingReaction pending;
    IphoneMessage& orphan = pending.orphan;
    // readCommon fills the ordinary message fields. Of the reaction's columns, this code reads 7
    // as the chat, 9 as the type, 10 as the guid and 11 as the emoji.
    readCommon(tapback, handles, orphan, counts, cancel);
    // The chat key is the chat's ROWID as text; a NULL chat gives no conversation.
    orphan.chatKey = tapback.isNull(7) ? std::string() : std::to_string(tapback.int64(7));
    const std::int64_t type = tapback.int64(9);
    pending.reaction.kind = tapbackKind(type);
    // A reaction with any emoji (iOS 17) says which in a column of its own.
    if (const std::string_view emoji = tapback.utf8(11); !emoji.empty() && (type == 2006 || type == 3006))
        pending.reaction.kind = emoji;
    pending.reaction.removed = type >= 3000;
    pending.reaction.fromMe = orphan.fromMe;
    pending.reaction.from = orphan.handle;
    pending.reaction.fromRow = orphan.handleRow;
    pending.reaction.dateMs = orphan.dateMs;
    pending.reaction.text = orphan.text.value_or(std::string());
    JsonObject extra;
    extra.add("guid", orphan.guid);
    extra.add("associated_message_type", type);
    const std::string guid(tapback.utf8(10));
    extra.add("associated_message_guid", guid);
    orphan.extra = extra.text();
    // The target is empty only when the guid is empty or is "bp:" or "p:" alone, and the note's
    // wording follows from that.
    const std::string target = tapbackTarget(guid);
    orphan.notes.push_back("a reaction (" + pending.reaction.kind +
                           (pending.reaction.removed ? ", taken back" : "") +
                           (target.empty() ? ") that does not say which message it is to"
                                           : ") to a message that is not in the source"));
    return pending;
}

} // namespace iphone
