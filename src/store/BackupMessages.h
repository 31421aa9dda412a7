#pragma once

#include "store/BackupDetails.h"
#include "store/Statement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// A message with everything the backup keeps of it: its row of `sms` and,
// in a converted backup, its `message_info`. Texts are UTF-8 as stored.
struct WholeMessage {
    std::int64_t id = 0;
    std::optional<std::int64_t> threadId, date, read, status, type;
    std::optional<std::string> address, body;
    std::optional<std::string> dateText; // local time, YYYY-MM-DD HH:MM:SS

    bool hasInfo = false; // it has a row of message_info
    std::optional<std::string> sourceTable, serviceCenter, subject, service;
    std::optional<std::int64_t> dateSent, seen, subId, locked, errorCode;
    std::string extra; // JSON, empty when none
};

// One row of message_address, with its person's address.
struct WholeAddress {
    std::string address;
    int kind = 0;
};

// One part with every column message_part has.
struct WholePart {
    std::int64_t id = 0;
    int seq = 0;
    std::optional<std::string> contentType, name, charset, contentId, contentLocation;
    std::int64_t size = 0;
    bool hasData = false;
    std::string note, extra;
};

// Every message of a backup, one after another in id order, with its
// addresses and parts: reads along the tables side by side, so a
// backup of any size is walked in constant memory and without a search for
// each message. A backup with `sms` alone has messages without the rest.
// Throws DatabaseError.
class BackupMessages {
public:
    explicit BackupMessages(sqlite3* db);

    // Only the messages of these ids (ascending; ids no longer in `sms` are
    // passed over). Set before count().
    void restrictTo(const std::vector<std::int64_t>* ids) { m_only = ids; }

    // The number of messages next() gives (read it before the first).
    std::int64_t count();
    // The source_kind of the backup's conversion (`XML backup`, `phone
    // database`, ...), empty when it keeps none.
    std::string sourceKind();

    bool next(WholeMessage& message);
    // The addresses and parts of the message next() gave last.
    void addresses(std::vector<WholeAddress>& addresses);
    void parts(std::vector<WholePart>& parts);

    BackupDetails& details() { return m_details; }

private:
    // A read along a table beside `sms`, in message order: its first column
    // is the message's id. Without a statement it has no rows.
    class Walk {
    public:
        Walk() = default;
        Walk(sqlite3* db, const QString& sql) : m_rows(db, sql), m_done(false) {}
        // Whether the row read now is of message `id`; rows of the messages
        // before it are passed over.
        bool at(std::int64_t id);
        // The row at() found is used: the next is read from now on.
        void taken() { m_row = false; }
        const Statement& row() const { return m_rows; }

    private:
        Statement m_rows;
        bool m_row = false; // a row is read and not taken
        bool m_done = true;
    };

    sqlite3* m_db;
    BackupDetails m_details;
    Statement m_messages;
    Walk m_info, m_addresses, m_parts;
    const std::vector<std::int64_t>* m_only = nullptr;
    std::size_t m_nextOnly = 0;
    std::int64_t m_current = 0;
};
