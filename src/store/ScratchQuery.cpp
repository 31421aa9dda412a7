#include "store/ScratchQuery.h"

#include "store/DatabaseError.h"
#include "store/Statement.h"

#include <sqlite3.h>

ScratchQuery::ScratchQuery(Database& database) : ResultSet(database) {}

ScratchQuery::~ScratchQuery() = default;

void ScratchQuery::open() {
    close();
    if (!database().isConnected())
        throw DatabaseError("The database is not connected");
    Statement st(database().handle(), m_statement);
    std::vector<QString> columns;
    const int count = st.columnCount();
    for (int i = 0; i < count; ++i)
        columns.push_back(st.columnName(i));
    std::vector<std::vector<QVariant>> rows;
    while (st.step()) {
        std::vector<QVariant> row;
        row.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            switch (sqlite3_column_type(st.handle(), i)) {
            case SQLITE_NULL:
                row.emplace_back();
                break;
            case SQLITE_INTEGER:
                row.emplace_back(st.int64(i));
                break;
            default:
                row.emplace_back(st.text(i));
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    m_columns = std::move(columns);
    m_rows = std::move(rows);
    m_row = 0;
    m_open = true;
}

void ScratchQuery::close() {
    m_open = false;
    m_rows.clear();
    m_columns.clear();
    m_row = 0;
}

const QVariant& ScratchQuery::value(const QString& column) const {
    if (eof())
        throw DatabaseError("No current row");
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return m_rows[size_t(m_row)][i];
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
