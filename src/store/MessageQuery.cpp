/*
 * Opens a message result set by running the statement once for the rowids of its rows only, then
 * reads each message on demand by rowid through one prepared fetch statement, keeping recent
 * messages in a cost-bounded cache. When the table's rowid range is large and a reader path
 * exists, the rowids are read by two threads over the two halves of that range. The new rowids,
 * fetch statement and cache replace the old ones only after every read has succeeded, with
 * aboutToReset emitted first. Scans walk the rows in order, in one table pass when the rowids
 * ascend. Edits and deletes go through changeOneRow, which requires exactly one changed table row.
 */
#include "store/MessageQuery.h"

#include "store/DatabaseError.h"
#include "store/MessageType.h"
#include "store/RowidName.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace {

// Cost units of the row cache are kilobytes of text, plus one per row.
constexpr int kCacheCostKb = 8 * 1024;

// open() looks these up at index 1 or later, since index 0 is always the rowid that withRowid()
// puts first.
const char* const kRequiredColumns[] = {"address", "body", "date_text", "type"};

// QString sizes count UTF-16 units, so times 2 gives bytes and /1024 gives kilobytes; 3000 units
// in all cost 6000 / 1024 = 5, plus 1 for the row, 6.
int rowCost(const MessageRow& row) {
    return 1 + int((row.address.size() + row.body.size() + row.dateText.size()) * 2 / 1024);
}

// The statement's own text with the table's rowid put in front of its
// columns, so every result row remembers exactly which table row it shows.
QString withRowid(const QString& statement, const QString& rowid) {
    const QString trimmed = statement.trimmed();
    if (!trimmed.startsWith(QLatin1String("select "), Qt::CaseInsensitive))
        throw DatabaseError("Only queries over table sms can open the message result set");
    // mid(7) drops the seven characters of "select ", so "SELECT a from sms" becomes "select
    // sms.<rowid>,a from sms". The check above needs a space right after select.
    return QStringLiteral("select sms.%1,").arg(rowid) + trimmed.mid(7);
}

// The columns every read of a message takes, in the order rowFrom() reads.
QString messageColumns(bool withThread) {
    // NULL in place of thread_id keeps every later column at the same offset, so rowFrom() reads
    // one layout either way.
    return QStringLiteral("address,body,date_text,type,%1,%2")
        .arg(withThread ? QStringLiteral("thread_id") : QStringLiteral("NULL"), MessageType::folderOfRow());
}

QString fetchSql(bool withThread, const QString& rowid) {
    return QStringLiteral("select %1 from sms where %2=?").arg(messageColumns(withThread), rowid);
}

// firstColumn is 0 for the fetch statement and 1 for the ordered pass of visitRows(), whose column
// 0 is the rowid.
MessageRow rowFrom(const Statement& st, int firstColumn, qint64 rowid) {
    MessageRow row;
    row.rowid = rowid;
    row.address = st.text(firstColumn);
    row.body = st.text(firstColumn + 1);
    row.dateText = st.text(firstColumn + 2);
    row.type = st.integer(firstColumn + 3);
    row.threadKey = st.value(firstColumn + 4);
    row.folder = st.integer(firstColumn + 5);
    return row;
}

// Above this many rowids a table is read by two threads, each scanning one
// half of the rowid range on its own connection.
constexpr qint64 kDefaultParallelThreshold = 200000;

// The defaults give last - first + 1 = 0, so an unknown range counts as empty: below any positive
// threshold, and expecting no rows.
struct RowidRange {
    qint64 first = 0;
    qint64 last = -1;
};

RowidRange rowidRange(Database& db, const QString& rowid) {
    RowidRange range;
    try {
        // Two subqueries: min() and max() together in one select would scan
        // the whole table, each alone is one step down the b-tree.
        Statement st(db.handle(),
                     QStringLiteral("select (select min(%1) from sms),(select max(%1) from sms)").arg(rowid));
        // On an empty table min() is NULL, so the range stays empty.
        if (st.step() && !st.isNull(0)) {
            range.first = st.int64(0);
            range.last = st.int64(1);
        }
    } catch (const DatabaseError&) {
        // No range known: read in one pass.
    }
    return range;
}

void readRange(sqlite3* db, const QString& sql, const QString& rowid, const QList<QVariant>& values,
               qint64 first, qint64 last, RowIdList& out) {
    // Checks the text for " where " with its spaces; kMessageStatement has one. The range uses
    // parameters 101 and 102 so they cannot clash with the statement's own numbered parameters 1
    // to n.
    const bool hasWhere = sql.contains(QLatin1String(" where "), Qt::CaseInsensitive);
    Statement st(db, sql + (hasWhere ? QLatin1String(" and ") : QLatin1String(" where ")) +
                         QStringLiteral("sms.%1 between ?101 and ?102").arg(rowid));
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values.at(i));
    st.bind(101, first);
    st.bind(102, last);
    out.setExpectedSize(last - first + 1);
    while (st.step())
        out.push_back(st.int64(0));
}

// A table scan returns rows in rowid order, so the lower half followed by
// the upper half is the order a single pass gives.
RowIdList readInTwoHalves(Database& db, const QString& sql, const QString& rowid,
                          const QList<QVariant>& values, const RowidRange& range) {
    // For first 1 and last 10, middle is 5: this thread reads 1 to 5 and the worker 6 to 10.
    const qint64 middle = range.first + (range.last - range.first) / 2;
    RowIdList upper;
    std::string workerError;
    const QString path = db.readerPath();
    // The worker reads on a connection of its own, never the caller's, and keeps a failure as
    // text, since an exception cannot leave the thread.
    std::thread worker([&] {
        try {
            const ReaderConnection conn(path);
            readRange(conn.handle(), sql, rowid, values, middle + 1, range.last, upper);
        } catch (const std::exception& e) {
            workerError = e.what();
        }
    });
    RowIdList rowids;
    rowids.setExpectedSize(range.last - range.first + 1);
    try {
        readRange(db.handle(), sql, rowid, values, range.first, middle, rowids);
    } catch (...) {
        // A joinable std::thread must be joined before the stack unwinds past it, or
        // std::terminate runs.
        worker.join();
        throw;
    }
    worker.join();
    if (!workerError.empty())
        throw DatabaseError(workerError);
    // Upper after lower keeps the single-pass rowid order.
    rowids.append(upper);
    return rowids;
}

} // namespace

// One threshold for every MessageQuery; setParallelThreshold() changes it for each later open().
qint64 MessageQuery::s_parallelThreshold = kDefaultParallelThreshold;

void MessageQuery::setParallelThreshold(qint64 rows) {
    s_parallelThreshold = rows;
}

MessageQuery::MessageQuery(Database& database, QObject* parent)
    : QObject(parent), ResultSet(database), m_statement(QStringLiteral("select * from sms")) {
    m_cache.setMaxCost(kCacheCostKb);
}

MessageQuery::~MessageQuery() = default;

void MessageQuery::setStatement(const QString& text, const QList<QVariant>& values) {
    m_statement = text;
    m_values = values;
}

void MessageQuery::open() {
    close();
    Database& db = database();
    if (!db.isConnected())
        throw DatabaseError("The database is not connected");

    // Both statements are prepared, and the required columns checked, before any member changes,
    // so a failure here leaves the set closed.
    const QString rowid = rowidName(db.handle());
    const QString sql = withRowid(m_statement, rowid);
    Statement st(db.handle(), sql);
    for (const char* column : kRequiredColumns) {
        if (st.columnIndex(QLatin1String(column)) < 1)
            throw DatabaseError(std::string("Field '") + column + "' not found");
    }
    const bool hasThread = st.columnIndex(QStringLiteral("thread_id")) >= 1;
    Statement fetch(db.handle(), fetchSql(hasThread, rowid));

    RowIdList rowids;
    const RowidRange range = rowidRange(db, rowid);
    // The range is the whole table's, not the filtered rows': 1 to 200000 gives 200000, which
    // reaches the default threshold even when the filter keeps a few rows.
    if (range.last - range.first + 1 >= s_parallelThreshold && !db.readerPath().isEmpty()) {
        rowids = readInTwoHalves(db, sql, rowid, m_values, range);
    } else {
        for (int i = 0; i < m_values.size(); ++i)
            st.bind(i + 1, m_values.at(i));
        rowids.setExpectedSize(range.last - range.first + 1);
        while (st.step())
            rowids.push_back(st.int64(0));
    }
    rowids.finish();

    // Views hear aboutToReset while the old rowids are still in place, and opened once the new
    // ones are.
    emit aboutToReset();
    m_rowids = std::move(rowids);
    m_fetch = std::move(fetch);
    m_hasThreadColumn = hasThread;
    m_rowidName = rowid;
    m_cache.clear();
    m_open = true;
    m_eof = m_rowids.empty();
    emit opened();
    if (!m_rowids.empty())
        setCurrent(0, true);
}

void MessageQuery::close() {
    if (!m_open)
        return;
    emit aboutToReset();
    m_open = false;
    m_eof = true;
    m_current = -1;
    m_rowids = RowIdList();
    m_cache.clear();
    m_fetch = Statement();
    emit closed();
}

// eof is cleared even when the row is unchanged; afterScroll is emitted only on a real move with
// notify set.
void MessageQuery::setCurrent(int row, bool notify) {
    m_eof = false;
    if (row == m_current)
        return;
    m_current = row;
    if (notify)
        emit afterScroll();
}

void MessageQuery::first() {
    if (m_rowids.empty()) {
        m_eof = true;
        return;
    }
    setCurrent(0, true);
}

void MessageQuery::next() {
    // Past the last row only eof is set; the current row stays.
    if (m_current < 0 || m_current + 1 >= rowCount()) {
        m_eof = true;
        return;
    }
    setCurrent(m_current + 1, true);
}

void MessageQuery::last() {
    if (!m_rowids.empty())
        setCurrent(rowCount() - 1, true);
}

void MessageQuery::moveTo(int row) {
    if (row >= 0 && row < rowCount())
        setCurrent(row, true);
}

MessageRow MessageQuery::current() const {
    return m_current >= 0 ? rowAt(m_current) : MessageRow();
}

// Out-of-range rows read as an empty MessageRow. An unreadable row is not cached, so the next call
// tries it again.
MessageRow MessageQuery::rowAt(int row) const {
    if (!m_open || row < 0 || row >= rowCount())
        return MessageRow();
    const qint64 rowid = rowidAt(row);
    if (const MessageRow* cached = m_cache.object(rowid))
        return *cached;
    bool readable = true;
    MessageRow fetched = fetch(rowid, &readable);
    if (readable)
        m_cache.insert(rowid, new MessageRow(fetched), rowCost(fetched));
    return fetched;
}

// Like rowAt(), but a bad row throws, and an unreadable one goes to database().raise() instead of
// reading as empty.
MessageRow MessageQuery::readRow(int row) const {
    if (!m_open || row < 0 || row >= rowCount())
        throw DatabaseError("There is no such message");
    const qint64 rowid = rowidAt(row);
    if (const MessageRow* cached = m_cache.object(rowid))
        return *cached;
    bool readable = true;
    MessageRow fetched = fetch(rowid, &readable);
    if (!readable)
        database().raise("The message cannot be read just now");
    m_cache.insert(rowid, new MessageRow(fetched), rowCost(fetched));
    return fetched;
}

MessageRow MessageQuery::fetch(qint64 rowid, bool* readable) const {
    // Reset before binding, and again after, so the statement never stays mid-step between calls.
    m_fetch.reset();
    m_fetch.bind(1, rowid);
    MessageRow row;
    row.rowid = rowid;
    // A row that another program removed meanwhile reads as empty, and so
    // does one that cannot be read just now (the file locked or gone): the
    // views ask while painting, where an error has nowhere to go.
    try {
        if (m_fetch.step())
            row = rowFrom(m_fetch, 0, rowid);
        else
            row.gone = true;
    } catch (const DatabaseError&) {
        *readable = false;
    }
    m_fetch.reset();
    return row;
}

// visit gets the row, the statement standing on its table row or nullptr when that row is gone,
// and the column where the message columns start; returning false stops the walk.
void MessageQuery::visitRows(int fromRow,
                             const std::function<bool(int, const Statement*, int)>& visit) const {
    if (!m_open || fromRow < 0 || fromRow >= rowCount())
        return;
    const QString columns = messageColumns(m_hasThreadColumn);
    // Rows out of rowid order (a sorted result) take one lookup each.
    if (!m_rowids.isAscendingFrom(fromRow)) {
        Statement st(database().handle(),
                     QStringLiteral("select %1 from sms where %2=?").arg(columns, m_rowidName));
        for (int row = fromRow; row < rowCount(); ++row) {
            st.reset();
            st.bind(1, rowidAt(row));
            if (!visit(row, st.step() ? &st : nullptr, 0))
                return;
        }
        return;
    }
    // Rows in table order (the usual case): one sequential pass over the
    // table, skipping the rows the result does not hold.
    Statement st(database().handle(),
                 QStringLiteral("select %2,%1 from sms where %2>=? order by %2").arg(columns, m_rowidName));
    st.bind(1, rowidAt(fromRow));
    bool haveTableRow = st.step();
    for (int row = fromRow; row < rowCount(); ++row) {
        const qint64 wanted = rowidAt(row);
        // Both sides ascend, so the table cursor only moves forward: for wanted rowids 5 and 9
        // over table rows 5, 6, 7, 9, it stops on 5, then steps past 6 and 7 to 9.
        while (haveTableRow && st.int64(0) < wanted)
            haveTableRow = st.step();
        if (!visit(row, haveTableRow && st.int64(0) == wanted ? &st : nullptr, 1))
            return;
    }
}

void MessageQuery::scan(int fromRow, const std::function<bool(int, const MessageRow&)>& visit) const {
    visitRows(fromRow, [&](int row, const Statement* st, int column) {
        MessageRow message;
        message.rowid = rowidAt(row);
        if (st)
            message = rowFrom(*st, column, message.rowid);
        else
            message.gone = true;
        return visit(row, message);
    });
}

// Takes the four text and type columns as UTF-8 bytes; the thread and folder columns are not read.
void MessageQuery::scanRaw(int fromRow, const std::function<bool(int, const RawMessage&)>& visit) const {
    visitRows(fromRow, [&](int row, const Statement* st, int column) {
        RawMessage message;
        if (st) {
            message.address = st->utf8(column);
            message.body = st->utf8(column + 1);
            message.dateText = st->utf8(column + 2);
            message.type = st->integer(column + 3);
        } else {
            message.gone = true;
        }
        return visit(row, message);
    });
}

// An invalid value leaves parameter 1 unbound, as the delete statement has only ?2. Zero changed
// rows means the row was gone, and the `gone` text is thrown.
void MessageQuery::changeOneRow(const QString& sql, qint64 rowid, const QVariant& value, const char* gone) {
    if (!database().readOnlyReason().isEmpty())
        throw DatabaseError(database().readOnlyReason().toStdString());
    Statement st(database().handle(), sql);
    if (value.isValid())
        st.bind(1, value);
    st.bind(2, rowid);
    st.step();
    if (sqlite3_changes(database().handle()) != 1)
        throw DatabaseError(gone);
}

void MessageQuery::setField(int row, Field field, const QString& value) {
    if (!m_open || row < 0 || row >= rowCount())
        return;
    // Any field other than Address and Body writes date_text.
    const char* column = field == Field::Address ? "address" : field == Field::Body ? "body" : "date_text";
    changeOneRow(QStringLiteral("update sms set %1=?1 where %2=?2").arg(QLatin1String(column), m_rowidName),
                 rowidAt(row), value, "The message is no longer in the file; nothing was changed");
    // The cached copy is dropped so the next read fetches the new value.
    m_cache.remove(rowidAt(row));
    emit rowChanged(row);
}

void MessageQuery::deleteCurrent() {
    if (!m_open || m_current < 0)
        return;
    const int row = m_current;
    changeOneRow(QStringLiteral("delete from sms where %1=?2").arg(m_rowidName), rowidAt(row), {},
                 "The message is no longer in the file; nothing was deleted");
    m_cache.remove(rowidAt(row));
    emit rowAboutToBeRemoved(row);
    m_rowids.erase(row);
    // The current row keeps its index, now showing the next message, or moves to the new last row:
    // deleting row 2 of 3 leaves row 1 current.
    m_current = m_rowids.empty() ? -1 : std::min(row, rowCount() - 1);
    m_eof = m_rowids.empty();
    emit rowRemoved(row);
    emit afterScroll();
}

std::vector<std::int64_t> MessageQuery::rowids() const {
    std::vector<std::int64_t> ids;
    ids.reserve(std::size_t(m_rowids.size()));
    for (int row = 0; row < m_rowids.size(); ++row)
        ids.push_back(m_rowids.at(row));
    return ids;
}
