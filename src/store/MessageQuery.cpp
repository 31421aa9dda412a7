#include "store/MessageQuery.h"

#include "store/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

// Cost units of the row cache are kilobytes of text, plus one per row.
constexpr int kCacheCostKb = 8 * 1024;

const char* const kRequiredColumns[] = {"address", "body", "date_text", "type"};

int rowCost(const MessageRow& row) {
    return 1 + int((row.address.size() + row.body.size() + row.dateText.size()) * 2 / 1024);
}

// The statement's own text with the table's rowid put in front of its
// columns, so every result row remembers exactly which table row it shows.
QString withRowid(const QString& statement) {
    const QString trimmed = statement.trimmed();
    if (!trimmed.startsWith(QLatin1String("select "), Qt::CaseInsensitive))
        throw DatabaseError("Only queries over table sms can open the message result set");
    return QStringLiteral("select sms.rowid,") + trimmed.mid(7);
}

QString fetchSql(bool withThread) {
    return QStringLiteral("select address,body,date_text,type,%1 from sms where rowid=?")
        .arg(withThread ? QStringLiteral("thread_id") : QStringLiteral("NULL"));
}

MessageRow rowFrom(const Statement& st, int firstColumn, qint64 rowid) {
    MessageRow row;
    row.rowid = rowid;
    row.address = st.text(firstColumn);
    row.body = st.text(firstColumn + 1);
    row.dateText = st.text(firstColumn + 2);
    row.type = st.integer(firstColumn + 3);
    row.threadIdIsNull = st.isNull(firstColumn + 4);
    row.threadId = st.text(firstColumn + 4);
    return row;
}

} // namespace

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

    Statement st(db.handle(), withRowid(m_statement));
    for (int i = 0; i < m_values.size(); ++i)
        st.bind(i + 1, m_values.at(i));
    for (const char* column : kRequiredColumns) {
        if (st.columnIndex(QLatin1String(column)) < 1)
            throw DatabaseError(std::string("Field '") + column + "' not found");
    }
    const bool hasThread = st.columnIndex(QStringLiteral("thread_id")) >= 1;
    Statement fetch(db.handle(), fetchSql(hasThread));

    std::vector<qint64> rowids;
    while (st.step())
        rowids.push_back(st.int64(0));
    rowids.shrink_to_fit();

    emit aboutToReset();
    m_rowids = std::move(rowids);
    m_fetch = std::move(fetch);
    m_hasThreadColumn = hasThread;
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
    m_rowids.clear();
    m_rowids.shrink_to_fit();
    m_cache.clear();
    m_fetch = Statement();
    emit closed();
}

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

MessageRow MessageQuery::rowAt(int row) const {
    if (!m_open || row < 0 || row >= rowCount())
        return MessageRow();
    const qint64 rowid = rowidAt(row);
    if (const MessageRow* cached = m_cache.object(rowid))
        return *cached;
    MessageRow fetched = fetch(rowid);
    m_cache.insert(rowid, new MessageRow(fetched), rowCost(fetched));
    return fetched;
}

MessageRow MessageQuery::fetch(qint64 rowid) const {
    m_fetch.reset();
    m_fetch.bind(1, rowid);
    MessageRow row;
    row.rowid = rowid;
    // A row that another program removed meanwhile reads as empty.
    if (m_fetch.step())
        row = rowFrom(m_fetch, 0, rowid);
    m_fetch.reset();
    return row;
}

void MessageQuery::scan(int fromRow, const std::function<bool(int, const MessageRow&)>& visit) const {
    if (!m_open || fromRow < 0 || fromRow >= rowCount())
        return;
    const auto begin = m_rowids.begin() + fromRow;
    if (!std::is_sorted(begin, m_rowids.end())) {
        for (int row = fromRow; row < rowCount(); ++row) {
            if (!visit(row, rowAt(row)))
                return;
        }
        return;
    }
    // Rows in table order (the usual case): one sequential pass over the
    // table, skipping the rows the result does not hold.
    Statement st(
        database().handle(),
        QStringLiteral("select rowid,address,body,date_text,type,%1 from sms where rowid>=? order by rowid")
            .arg(m_hasThreadColumn ? QStringLiteral("thread_id") : QStringLiteral("NULL")));
    st.bind(1, *begin);
    int row = fromRow;
    bool haveTableRow = st.step();
    while (row < rowCount()) {
        const qint64 wanted = rowidAt(row);
        while (haveTableRow && st.int64(0) < wanted)
            haveTableRow = st.step();
        MessageRow message;
        message.rowid = wanted;
        if (haveTableRow && st.int64(0) == wanted)
            message = rowFrom(st, 1, wanted);
        if (!visit(row, message))
            return;
        ++row;
    }
}

void MessageQuery::setField(int row, Field field, const QString& value) {
    if (!m_open || row < 0 || row >= rowCount())
        return;
    const char* column = field == Field::Address ? "address" : field == Field::Body ? "body" : "date_text";
    Statement st(database().handle(),
                 QStringLiteral("update sms set %1=? where rowid=?").arg(QLatin1String(column)));
    st.bind(1, value);
    st.bind(2, rowidAt(row));
    st.step();
    if (sqlite3_changes(database().handle()) != 1)
        throw DatabaseError("The message is no longer in the file; nothing was changed");
    m_cache.remove(rowidAt(row));
    emit rowChanged(row);
}

void MessageQuery::deleteCurrent() {
    if (!m_open || m_current < 0)
        return;
    const int row = m_current;
    Statement st(database().handle(), QStringLiteral("delete from sms where rowid=?"));
    st.bind(1, rowidAt(row));
    st.step();
    if (sqlite3_changes(database().handle()) != 1)
        throw DatabaseError("The message is no longer in the file; nothing was deleted");
    m_cache.remove(rowidAt(row));
    emit rowAboutToBeRemoved(row);
    m_rowids.erase(m_rowids.begin() + row);
    m_current = m_rowids.empty() ? -1 : std::min(row, rowCount() - 1);
    m_eof = m_rowids.empty();
    emit rowRemoved(row);
    emit afterScroll();
}
