#pragma once

#include "store/Statement.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// The text of a column of the row `s` stands on; nothing for NULL.
std::optional<std::string_view> textOf(sqlite3_stmt* s, int column);

// A text that may be NULL, kept in storage that is used again for the next
// row's.
struct MmsText {
    bool present = false;
    std::string text;

    void set(std::optional<std::string_view> value) {
        present = value.has_value();
        text.assign(value.value_or(std::string_view()));
    }
    std::optional<std::string_view> view() const {
        return present ? std::optional<std::string_view>(text) : std::nullopt;
    }
};

// A copy of a value read from a row, kept after the statement moves on.
struct MmsValue {
    int type = 5; // SQLITE_NULL
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes; // a text's or a BLOB's

    void set(sqlite3_value* value);
    // Binds it to parameter `index` of `s`; the bytes stay here.
    int bind(sqlite3_stmt* s, int index) const;
};

// One part of an MMS, as table part holds it.
struct MmsPartRow {
    MmsText type; // ct
    // Its name: the first of name, fn and cl that is there and not empty.
    MmsText name;
    MmsText charset;
    MmsText contentId;
    MmsText contentLocation;
    MmsText data; // _data: the file that holds its bytes
    MmsText text;
    std::string extra; // its other columns as JSON; empty when there are none
};

// One MMS of the phone's database with its addresses and parts: everything
// its conversion needs, in storage of its own, so that it is read on one
// thread and written on another. The storage is used again, row after row,
// by the thread that reads them.
struct MmsRow {
    // The columns of table pdu that have a place of their own, in the order
    // of MmsQueries::kPduTaken, the dates in milliseconds.
    std::vector<MmsValue> taken;
    std::optional<std::int64_t> key;    // _id, the key of its parts and addresses
    std::optional<std::int64_t> box;    // msg_box
    std::optional<std::int64_t> thread; // thread_id
    std::string extra;                  // pdu's other columns as JSON; empty when none
    // Its addresses (type, address) in the source's order, those empty or
    // the phone's own word for itself left out: the first `addressCount`.
    std::vector<std::pair<int, std::string>> addresses;
    std::size_t addressCount = 0;
    // Its parts in their order: the first `partCount`.
    std::vector<MmsPartRow> parts;
    std::size_t partCount = 0;

    // About the memory it holds, for bounding what waits.
    std::size_t bytes() const;
    // Gives back the room of every string that holds more than `keep` bytes
    // of room, so that storage used again does not keep the room of the
    // largest rows it ever held.
    void trim(std::size_t keep);
};

// The statements that read the MMS of a phone's database, made for the
// schema the tables are in ("source" when attached to the backup, "main" on
// a connection of their own).
struct MmsQueries {
    // The columns of pdu and part that have a place of their own; the order
    // is that of the statements, and MmsRow::taken follows it.
    static const std::vector<std::string_view> kPduTaken;
    static const std::vector<std::string_view> kPartTaken;

    std::string pdu;         // the MMS, in the order of pdu._id
    std::string partKeys;    // the parts' message, place and id in the order of id; empty: no parts
    std::string partsById;   // the parts in the order of id
    std::string partsSorted; // the parts in the order of message, place and id
    std::string addresses;   // the addresses in the order of message and id; empty: none
    std::vector<std::string> pduOthers, partOthers;
};

// Reads the MMS one after another, each with its addresses and parts, from
// statements made by `prepare`. The pdu rows must carry the dates as
// quillet_pdu_date() gives them, so the connection must have that function.
class MmsReader {
public:
    using Prepare = std::function<Statement(std::string_view sql)>;
    MmsReader(const MmsQueries& queries, const Prepare& prepare);

    // The next MMS into `row`; false after the last. Fails as the statements do.
    bool read(MmsRow& row);

private:
    void readAddresses(MmsRow& row);
    void readParts(MmsRow& row);

    const MmsQueries& m_queries;
    std::vector<sqlite3_value*> m_values; // of the columns that go to `extra`
    Statement m_pdu;
    Statement m_parts;
    Statement m_addresses;
    bool m_partRow = false;
    bool m_addressRow = false;
};

// An MmsReader on a connection of its own, on a thread of its own, a few
// megabytes of MMS ahead of the one that takes them.
class MmsReadAhead {
public:
    // Reads on `db`, which it closes when done; `failure` says what a failed
    // statement means. A cancel ends the reading.
    MmsReadAhead(sqlite3* db, MmsQueries queries, Statement::Failure failure,
                 const std::atomic<bool>* cancel);
    ~MmsReadAhead();
    MmsReadAhead(const MmsReadAhead&) = delete;
    MmsReadAhead& operator=(const MmsReadAhead&) = delete;

    // The next MMS, valid until the next call; null after the last. Throws
    // what the reading threw.
    const MmsRow* next();

private:
    // MMS read, the first `count` of `rows`; the rest are storage to use again.
    struct Batch {
        std::vector<MmsRow> rows;
        std::size_t count = 0;
        std::size_t bytes = 0;
    };
    void run();

    static constexpr std::size_t kBatchBytes = std::size_t(1) << 20;
    static constexpr std::size_t kBatchRows = 256;
    static constexpr std::size_t kBatchesAhead = 8;
    static constexpr std::size_t kKeptRoom = 64 * 1024; // of a string in storage used again

    sqlite3* m_db;
    const MmsQueries m_queries;
    const Statement::Failure m_failure;
    const std::atomic<bool>* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_ready; // batches read, in order
    std::vector<Batch> m_used; // taken, for their storage to be used again by the reading
    Batch m_taking;            // the batch being taken
    std::size_t m_next = 0;    // in m_taking
    bool m_done = false;       // the reading ended
    std::atomic<bool> m_stop{false};
    std::exception_ptr m_error;
    std::thread m_thread;
};
