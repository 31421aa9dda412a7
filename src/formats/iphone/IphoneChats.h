#pragma once

#include "store/Statement.h"

#include <cstdint>
#include <optional>

class SourceDatabase;
struct sqlite3_value;

namespace iphone {

// The conversation of each message, asked for in the order of the messages:
// the least chat_id it is joined to, as SQLite's min() has it, for a
// message_id that is an integer. The rows are read in that order and the
// least is found here, which costs SQLite much less than grouping them.
class ChatsOfMessages {
public:
    explicit ChatsOfMessages(const SourceDatabase& source);
    ~ChatsOfMessages();
    ChatsOfMessages(const ChatsOfMessages&) = delete;
    ChatsOfMessages& operator=(const ChatsOfMessages&) = delete;

    // The chat_id of message `rowid`, read as an integer; none when it has
    // none. Each call asks for a greater `rowid` than the one before.
    std::optional<std::int64_t> of(std::int64_t rowid);

private:
    // Whether the chat_id of the current row, of `type`, sorts before the
    // least so far: numbers first, then text, then blobs, as in SQLite.
    bool beforeLeast(int type, bool leastIsInteger, std::int64_t least) const;

    Statement m_rows;
    bool m_more = false;
    sqlite3_value* m_least = nullptr; // the least so far when it is no integer
};

} // namespace iphone
