/*
 * Reads the MMS of a phone's database one message at a time. MmsReader steps the pdu statement
 * and, beside it, statements of addresses and of parts sorted by their message key, so that each
 * pdu row takes the address and part rows whose key matches it, as in a merge of sorted lists. An
 * MmsRow keeps the kPduTaken columns as MmsValue copies and its other columns as JSON, and counts
 * how many of its address and part slots are filled, so their storage is reused from row to row.
 * MmsReadAhead runs an MmsReader over its own connection on a thread of its own and hands rows to
 * next() in batches through a mutex and condition variable, with at most kBatchesAhead batches
 * ready. Batches already taken go back to that thread for reuse, once trim() has freed their large
 * strings.
 */
#include "formats/android/MmsRows.h"

#include "backup/Conversations.h"
#include "formats/android/SourceFields.h"

#include <sqlite3.h>

#include <array>
#include <cmath>

// read() copies these columns into MmsRow::taken in this order and relies on _id, thread_id and
// msg_box being columns 0, 1 and 4; the pdu's other columns start right after them.
const std::vector<std::string_view> MmsQueries::kPduTaken = {
    "_id", "thread_id", "date", "date_sent", "msg_box", "read", "sub", "seen", "sub_id", "locked"};
// readParts() reads these by index: mid is 0, ct 1, name 2, chset 3, cid 4, cl 5, fn 6, _data 7
// and text 8; the part's other columns follow them.
const std::vector<std::string_view> MmsQueries::kPartTaken = {"mid", "ct", "name",  "chset", "cid",
                                                              "cl",  "fn", "_data", "text"};

namespace {

// A row's key to match parts and addresses with their MMS: an integer, or
// nothing for any other value.
std::optional<std::int64_t> keyOf(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(s, column);
    case SQLITE_FLOAT: {
        const double real = sqlite3_column_double(s, column);
        // A whole float within ±9e18, inside the int64 range, counts as its integer: 42.0 gives
        // 42, while 42.5 or 1e19 give nothing.
        if (real >= -9e18 && real <= 9e18 && std::floor(real) == real)
            return static_cast<std::int64_t>(real);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Where a row of parts or addresses, sorted by its key, stands against the
// MMS with key `key`: before it, at it, or after it (text and BLOB keys sort
// after every number, and belong to no MMS).
enum class Place { Before, At, After };

// This holds only while rows come in SQLite's own order (NULL, then numbers, then text and BLOB),
// since Before means the row is skipped and After means it waits for a later MMS.
Place placeOf(sqlite3_stmt* s, int column, std::int64_t key) {
    const int type = sqlite3_column_type(s, column);
    if (type == SQLITE_INTEGER) {
        const std::int64_t value = sqlite3_column_int64(s, column);
        return value < key ? Place::Before : value == key ? Place::At : Place::After;
    }
    if (type == SQLITE_FLOAT) {
        const double value = sqlite3_column_double(s, column);
        if (const std::optional<std::int64_t> whole = keyOf(s, column))
            return *whole < key ? Place::Before : *whole == key ? Place::At : Place::After;
        // A fractional key falls between integers and so is never At: 4.5 is Before key 5 and is
        // skipped, and After key 4, so it waits.
        return value < double(key) ? Place::Before : Place::After;
    }
    return type == SQLITE_NULL ? Place::Before : Place::After;
}

// The other columns of a row, from `first` on, as JSON into `out`.
void othersAsJson(sqlite3_stmt* s, int first, const std::vector<std::string>& names,
                  std::vector<sqlite3_value*>& values, std::string& out) {
    // The sqlite3_value pointers hold only until the statement steps again, so the JSON is built
    // from them at once.
    values.clear();
    for (int i = 0; i < int(names.size()); ++i)
        values.push_back(sqlite3_column_value(s, first + i));
    out.assign(fieldsAsJson(names, values.data(), int(values.size())));
}

// The row to fill next of `rows`, whose first `count` are taken: storage of
// an earlier row where there is one.
template <class T> T& nextOf(std::vector<T>& rows, std::size_t& count) {
    // `count` is the number of slots filled for this row. Growing the vector only when all slots
    // are used keeps the strings of earlier rows' slots, with their capacity, for reuse.
    if (count == rows.size())
        rows.emplace_back();
    return rows[count++];
}

} // namespace

std::optional<std::string_view> textOf(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    // sqlite3_column_text can return a null pointer for a zero-length value, hence the empty
    // fallback. The view points into the current row and is valid only until the statement steps.
    return std::string_view(text ? text : "", std::size_t(sqlite3_column_bytes(s, column)));
}

// Only the member that matches `type` is written. For NULL nothing is written, so a reused value
// keeps its stale integer, real or bytes, which bind() then ignores.
void MmsValue::set(sqlite3_value* value) {
    type = sqlite3_value_type(value);
    switch (type) {
    case SQLITE_INTEGER:
        integer = sqlite3_value_int64(value);
        break;
    case SQLITE_FLOAT:
        real = sqlite3_value_double(value);
        break;
    case SQLITE_BLOB:
        bytes.assign(static_cast<const char*>(sqlite3_value_blob(value)),
                     std::size_t(sqlite3_value_bytes(value)));
        break;
    case SQLITE_TEXT:
        bytes.assign(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                     std::size_t(sqlite3_value_bytes(value)));
        break;
    default:
        break;
    }
}

// SQLITE_STATIC means `bytes` must stay unchanged and alive for as long as the statement uses the
// binding.
int MmsValue::bind(sqlite3_stmt* s, int index) const {
    switch (type) {
    case SQLITE_INTEGER:
        return sqlite3_bind_int64(s, index, integer);
    case SQLITE_FLOAT:
        return sqlite3_bind_double(s, index, real);
    case SQLITE_BLOB:
        return sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    case SQLITE_TEXT:
        return sqlite3_bind_text64(s, index, bytes.data(), bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
    default:
        return sqlite3_bind_null(s, index);
    }
}

// An estimate that counts filled slots and string sizes, not capacities. run() closes a batch when
// these sums reach kBatchBytes.
std::size_t MmsRow::bytes() const {
    std::size_t bytes = sizeof(MmsRow) + extra.size();
    for (const MmsValue& value : taken)
        bytes += sizeof(value) + value.bytes.size();
    for (std::size_t i = 0; i < addressCount; ++i)
        bytes += sizeof(addresses[i]) + addresses[i].second.size();
    for (std::size_t i = 0; i < partCount; ++i) {
        const MmsPartRow& part = parts[i];
        bytes += sizeof(MmsPartRow) + part.extra.size();
        for (const MmsText* text : {&part.type, &part.name, &part.charset, &part.contentId,
                                    &part.contentLocation, &part.data, &part.text})
            bytes += text->text.size();
    }
    return bytes;
}

// Every slot is trimmed, including those beyond the counts, so one large message does not keep its
// room in recycled storage.
void MmsRow::trim(std::size_t keep) {
    const auto trimmed = [keep](std::string& text) {
        if (text.capacity() > keep)
            std::string().swap(text);
    };
    trimmed(extra);
    for (MmsValue& value : taken)
        trimmed(value.bytes);
    for (auto& address : addresses)
        trimmed(address.second);
    for (MmsPartRow& part : parts) {
        trimmed(part.extra);
        for (MmsText* text : {&part.type, &part.name, &part.charset, &part.contentId, &part.contentLocation,
                              &part.data, &part.text})
            trimmed(text->text);
    }
}

MmsReader::MmsReader(const MmsQueries& queries, const Prepare& prepare)
    : m_queries(queries), m_pdu(prepare(queries.pdu)) {
    if (!queries.partKeys.empty()) {
        // A phone stores the parts of a message one after another, in their
        // order, and reading them as the table holds them costs a fifth of
        // sorting them: a look at their keys alone says whether both orders
        // are the same.
        bool inOrder = true;
        // The table's order is used only if every key's three columns are integers and each key is
        // strictly greater than the one before. A duplicate or a non-integer key therefore falls
        // back to partsSorted.
        Statement look = prepare(queries.partKeys);
        std::optional<std::array<std::int64_t, 3>> last;
        while (inOrder && look.step()) {
            std::array<std::int64_t, 3> key{};
            for (int column = 0; column < 3 && inOrder; ++column) {
                inOrder = sqlite3_column_type(look.handle(), column) == SQLITE_INTEGER;
                key[std::size_t(column)] = sqlite3_column_int64(look.handle(), column);
            }
            inOrder = inOrder && !(last && !(*last < key));
            last = key;
        }
        // The look is finished before the parts statement is prepared.
        look = {};
        m_parts = prepare(inOrder ? queries.partsById : queries.partsSorted);
        // Each statement is stepped one row ahead, so m_partRow and m_addressRow say whether a row
        // waits under the handle for the next read().
        m_partRow = m_parts.step();
    }
    if (!queries.addresses.empty()) {
        m_addresses = prepare(queries.addresses);
        m_addressRow = m_addresses.step();
    }
}

bool MmsReader::read(MmsRow& row) {
    // Each call advances pdu by one row. Addresses and parts advance only up to this row's key,
    // which needs all three statements in ascending key order.
    if (!m_pdu.step())
        return false;
    sqlite3_stmt* pdu = m_pdu.handle();
    const int taken = int(MmsQueries::kPduTaken.size());
    row.taken.resize(std::size_t(taken));
    for (int column = 0; column < taken; ++column)
        row.taken[std::size_t(column)].set(sqlite3_column_value(pdu, column));
    row.key = keyOf(pdu, 0);
    row.thread = keyOf(pdu, 1);
    row.box = keyOf(pdu, 4);
    othersAsJson(pdu, taken, m_queries.pduOthers, m_values, row.extra);
    readAddresses(row);
    readParts(row);
    return true;
}

void MmsReader::readAddresses(MmsRow& row) {
    row.addressCount = 0;
    // A pdu row without an integer key takes no addresses and no parts; their rows stay for the
    // next MMS.
    while (row.key && m_addressRow) {
        sqlite3_stmt* s = m_addresses.handle();
        const Place place = placeOf(s, 0, *row.key);
        if (place == Place::After)
            break;
        if (place == Place::At) {
            const std::optional<std::string_view> address = textOf(s, 2);
            // Empty addresses and kOwnAddress are dropped, but their rows are still consumed.
            if (address && !address->empty() && *address != kOwnAddress) {
                auto& [type, text] = nextOf(row.addresses, row.addressCount);
                type = sqlite3_column_int(s, 1);
                text.assign(*address);
            }
        }
        m_addressRow = m_addresses.step();
    }
}

void MmsReader::readParts(MmsRow& row) {
    row.partCount = 0;
    while (row.key && m_partRow) {
        sqlite3_stmt* s = m_parts.handle();
        const Place place = placeOf(s, 0, *row.key);
        if (place == Place::After)
            break;
        if (place == Place::At) {
            MmsPartRow& part = nextOf(row.parts, row.partCount);
            part.type.set(textOf(s, 1));
            part.name.set(std::nullopt);
            for (const int column : {2, 6, 5}) { // name, fn, cl: the first there
                if (const auto value = textOf(s, column); value && !value->empty()) {
                    part.name.set(value);
                    break;
                }
            }
            part.charset.set(textOf(s, 3));
            part.contentId.set(textOf(s, 4));
            part.contentLocation.set(textOf(s, 5));
            part.data.set(textOf(s, 7));
            part.text.set(textOf(s, 8));
            othersAsJson(s, int(MmsQueries::kPartTaken.size()), m_queries.partOthers, m_values, part.extra);
        }
        m_partRow = m_parts.step();
    }
}

MmsReadAhead::MmsReadAhead(sqlite3* db, MmsQueries queries, Statement::Failure failure,
                           const std::atomic<bool>* cancel)
    : m_db(db), m_queries(std::move(queries)), m_failure(std::move(failure)), m_cancel(cancel) {
    // SQLite calls this every 10000 virtual machine steps, and a nonzero return aborts the running
    // statement, so a stop or a cancel ends a long query early.
    sqlite3_progress_handler(
        m_db, 10000,
        [](void* self) -> int {
            const auto* ahead = static_cast<const MmsReadAhead*>(self);
            return ahead->m_stop.load(std::memory_order_relaxed) ||
                   (ahead->m_cancel && ahead->m_cancel->load(std::memory_order_relaxed));
        },
        this);
    // The thread starts only after every member it uses has been set.
    m_thread = std::thread([this] { run(); });
}

// Setting m_stop under the lock wakes a waiting run(), and the interrupt ends a running statement.
// The connection is closed only after join(), because the thread uses it until then.
MmsReadAhead::~MmsReadAhead() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    sqlite3_interrupt(m_db);
    m_thread.join();
    sqlite3_close(m_db);
}

void MmsReadAhead::run() {
    try {
        MmsReader reader(m_queries, [this](std::string_view sql) { return Statement(m_db, sql, m_failure); });
        Batch batch;
        for (;;) {
            // Rows go into the batch until it holds kBatchRows rows or kBatchBytes bytes, or
            // reading ends; only then is the lock taken.
            bool more = !m_stop.load(std::memory_order_relaxed);
            if (more) {
                MmsRow& row = nextOf(batch.rows, batch.count);
                more = reader.read(row);
                if (!more) {
                    // The slot taken for a row that was not read is given back.
                    --batch.count;
                } else {
                    batch.bytes += row.bytes();
                    if (batch.count < kBatchRows && batch.bytes < kBatchBytes)
                        continue;
                }
            }
            std::unique_lock lock(m_mutex);
            // The reader blocks while kBatchesAhead batches wait, which bounds the memory held
            // ahead of the consumer.
            m_changed.wait(lock, [this] { return m_stop || m_ready.size() < kBatchesAhead; });
            if (m_stop)
                return;
            if (batch.count > 0)
                m_ready.push_back(std::move(batch));
            // `batch` has been moved from, so it is reset, then replaced by recycled storage when
            // there is any.
            batch = Batch();
            if (!m_used.empty()) {
                // Storage of rows already taken: their strings keep their room.
                batch = std::move(m_used.back());
                m_used.pop_back();
                batch.count = 0;
                batch.bytes = 0;
            }
            // The done flag is set under the same lock as the last batch, so next() sees the batch
            // before it sees the end.
            m_done = !more;
            lock.unlock();
            m_changed.notify_all();
            // Trimming is done outside the lock, so next() is not held up by it.
            for (MmsRow& row : batch.rows)
                row.trim(kKeptRoom);
            if (!more)
                return;
        }
    } catch (...) {
        {
            const std::lock_guard lock(m_mutex);
            // The error is stored with m_done, so next() first hands out the batches already ready
            // and then rethrows it.
            m_error = std::current_exception();
            m_done = true;
        }
        m_changed.notify_all();
    }
}

const MmsRow* MmsReadAhead::next() {
    // The returned pointer is valid until the call after the batch's last row, when that batch is
    // given back for reuse.
    if (m_next == m_taking.count) {
        std::unique_lock lock(m_mutex);
        // A batch that held more than a few rows' worth is freed, not kept.
        if (!m_taking.rows.empty() && m_taking.bytes <= 2 * kBatchBytes)
            m_used.push_back(std::move(m_taking));
        m_taking = Batch();
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_done; });
        // Empty and done means the reader has finished: with an error it rethrows, otherwise the
        // end is reported as nullptr.
        if (m_ready.empty()) {
            if (m_error)
                std::rethrow_exception(m_error);
            return nullptr;
        }
        m_taking = std::move(m_ready.front());
        m_ready.pop_front();
        m_next = 0;
        lock.unlock();
        m_changed.notify_all();
    }
    return &m_taking.rows[m_next++];
}
