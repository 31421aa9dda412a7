/*
 * Runs a whole SELECT into memory at open, as a list of column names and a flat list of cells, and
 * then walks the rows by index. A prefetch runs a statement ahead of time on a ReaderConnection,
 * opened on another thread at the database's reader path. open() takes that result only when both
 * the statement and the path still match; otherwise it reads synchronously on the main handle. At
 * most one prefetch is outstanding: a new prefetch waits for the old one first, and so does the
 * destructor.
 */
#include "store/ScratchQuery.h"

#include "store/DatabaseError.h"
#include "store/Statement.h"

ScratchQuery::ScratchQuery(Database& database) : ResultSet(database) {}

ScratchQuery::~ScratchQuery() {
    if (m_pending)
        m_pending->wait();
}

// Static and touching no member, so it can run on the prefetch thread; column names come from the
// prepared statement, so they are there even when no row is returned.
ScratchQuery::Result ScratchQuery::read(sqlite3* db, const QString& statement) {
    Statement st(db, statement);
    Result result;
    const int count = st.columnCount();
    for (int i = 0; i < count; ++i)
        result.columns.push_back(st.columnName(i));
    while (st.step()) {
        for (int i = 0; i < count; ++i)
            result.cells.push_back(st.value(i));
        ++result.rows;
    }
    return result;
}

void ScratchQuery::prefetch(const QString& statement) {
    if (m_pending)
        m_pending->wait();
    m_pending.reset();
    if (!database().isConnected() || database().readerPath().isEmpty())
        return;
    m_pendingStatement = statement;
    m_pendingPath = database().readerPath();
    // Path and statement are captured by value, so the worker reads no member while this object
    // goes on being used.
    m_pending = std::async(std::launch::async, [path = m_pendingPath, statement] {
        const ReaderConnection conn(path);
        return read(conn.handle(), statement);
    });
}

void ScratchQuery::open() {
    close();
    if (!database().isConnected())
        throw DatabaseError("The database is not connected");
    if (m_pending && m_pendingStatement == m_statement && m_pendingPath == database().readerPath()) {
        // Moved out and reset before get(), so an exception rethrown from the worker still leaves
        // no pending prefetch behind.
        std::future<Result> pending = std::move(*m_pending);
        m_pending.reset();
        m_result = pending.get();
    } else {
        // Another statement: a prefetch under way stays for its own open.
        m_result = read(database().handle(), m_statement);
    }
    m_row = 0;
    m_open = true;
}

void ScratchQuery::close() {
    m_open = false;
    m_result = Result();
    m_row = 0;
}

const QVariant& ScratchQuery::value(const QString& column) const {
    if (eof())
        throw DatabaseError("No current row");
    for (size_t i = 0; i < m_result.columns.size(); ++i) {
        if (m_result.columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return m_result.cells[size_t(m_row) * m_result.columns.size() + i];
    }
    throw DatabaseError("Field '" + column.toStdString() + "' not found");
}
QString ScratchQuery::text(const QString& column) const {
    const QVariant& v = value(column);
    return v.isNull() ? QString() : v.toString();
}

int ScratchQuery::integer(const QString& column) const {
    const QVariant& v = value(column);
    if (v.isNull())
        return 0;
    // Text that is no number reads as 0, as SQLite itself would read it.
    return v.typeId() == QMetaType::LongLong ? int(v.toLongLong()) : v.toString().toInt();
}

bool ScratchQuery::isNull(const QString& column) const {
    return value(column).isNull();
}
