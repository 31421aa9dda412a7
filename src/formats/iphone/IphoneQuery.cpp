/*
 * Prepares statements directly on the source's SQLite handle and turns a failed prepare or step
 * into a ConversionError that carries SQLite's message. Columns reads a table's column list once,
 * and rowCount runs a query expected to yield one number.
 */
#include "formats/iphone/IphoneQuery.h"

#include "backup/ConversionError.h"
#include "formats/reading/SourceDatabase.h"

namespace iphone {

Query::Query(const SourceDatabase& source, const std::string& sql) : Query(source.handle(), sql) {}

Query::Query(sqlite3* db, const std::string& sql) : m_db(db) {
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK)
        fail();
}

void Query::fail() const {
    throw ConversionError(std::string("the source cannot be read: ") + sqlite3_errmsg(m_db));
}

Columns::Columns(const SourceDatabase& source, const char* table, std::string alias)
    : m_names(source.columns(table)), m_alias(std::move(alias)) {}

std::int64_t rowCount(const SourceDatabase& source, const std::string& sql) {
    Query count(source, sql);
    return count.next() ? count.integer(0) : 0;
}

} // namespace iphone
