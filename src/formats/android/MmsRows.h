#pragma once

#include "store/Statement.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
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

// A copy of a value read from a row, kept after the statement moves on.
struct SqliteValueFree {
    void operator()(sqlite3_value* value) const;
};
using OwnedValue = std::unique_ptr<sqlite3_value, SqliteValueFree>;

// One part of an MMS, as table part holds it.
struct MmsPartRow {
    std::optional<std::string> type; // ct
    // Its name: the first of name, fn and cl that is there and not empty.
    std::optional<std::string> name;
    std::optional<std::string> charset;
    std::optional<std::string> contentId;
    std::optional<std::string> contentLocation;
    std::optional<std::string> data; // _data: the file that holds its bytes
    std::optional<std::string> text;
    std::string extra; // its other columns as JSON; empty when there are none
};

// One MMS of the phone's database with its addresses and parts: everything
// its conversion needs, owned, so that it is read on one thread and written
// on another.
struct MmsRow {
    // The columns of table pdu that have a place of their own, in the order
    // of MmsQueries::kPduTaken, the dates in milliseconds.
    std::vector<OwnedValue> taken;
    std::optional<std::int64_t> key;    // _id, the key of its parts and addresses
    std::optional<std::int64_t> box;    // msg_box
    std::optional<std::int64_t> thread; // thread_id
    std::string extra;                  // pdu's other columns as JSON; empty when none
    // Its addresses (type, address) in the source's order, those empty or
    // the phone's own word for itself left out.
    std::vector<std::pair<int, std::string>> addresses;
    std::vector<MmsPartRow> parts;

    sqlite3_value* value(int column) const { return taken[std::size_t(column)].get(); }
    // About the memory it holds, for bounding what waits.
    std::size_t bytes() const;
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

    // The next MMS; false after the last. Fails as the statements do.
    bool read(MmsRow& row);

private:
    void readAddresses(MmsRow& row);
    void readParts(MmsRow& row);

    const MmsQueries& m_queries;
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

    // The next MMS; false after the last. Throws what the reading threw.
    bool next(MmsRow& row);

private:
    void run();

    static constexpr std::size_t kBatchBytes = std::size_t(1) << 20;
    static constexpr std::size_t kBatchRows = 256;
    static constexpr std::size_t kBatchesAhead = 8;

    sqlite3* m_db;
    const MmsQueries m_queries;
    const Statement::Failure m_failure;
    const std::atomic<bool>* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<MmsRow>> m_ready; // batches read, in order
    std::vector<MmsRow> m_taking;            // the batch being taken
    std::size_t m_next = 0;                  // in m_taking
    bool m_done = false;                     // the reading ended
    std::atomic<bool> m_stop{false};
    std::exception_ptr m_error;
    std::thread m_thread;
};
