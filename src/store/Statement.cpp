/*
 * Wraps one sqlite3_stmt: it is prepared in the constructor, bound, stepped and read in between,
 * and finalised in the destructor or on move-assignment. Each failing prepare, bind or step goes
 * through fail(). fail() first lets the statement's Failure throw in its own terms; otherwise it
 * throws DatabaseError with SQLite's message. Either way it resets the statement so it can be used
 * again. Column readers are thin calls on the current row and only mean something after step() has
 * returned true.
 */
#include "store/Statement.h"

#include "store/DatabaseError.h"

#include <sqlite3.h>

#include <utility>

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db) {
    const QByteArray utf8 = sql.toUtf8();
    prepare(std::string_view(utf8.constData(), size_t(utf8.size())));
}

Statement::Statement(sqlite3* db, std::string_view sql, Failure failure)
    : m_db(db), m_failure(std::move(failure)) {
    prepare(sql);
}

void Statement::prepare(std::string_view sql) {
    // The length is passed, so the view need not end in a NUL.
    if (const int rc = sqlite3_prepare_v2(m_db, sql.data(), int(sql.size()), &m_stmt, nullptr);
        rc != SQLITE_OK) {
        // Finalised and cleared before fail() throws, because the destructor never runs for an
        // object whose constructor threw.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        fail(rc);
    }
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

// The moved-from object is left with null handles, and finalising null is a no-op in SQLite, so
// its destructor does nothing.
Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_failure(std::move(other.m_failure)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

void Statement::bind(int index, const QVariant& value) {
    int rc;
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
    } else if (value.typeId() == QMetaType::Double) {
        rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
    } else {
        const QByteArray utf8 = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 dies when
        // this function returns.
        rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindInt64(int index, qint64 value) {
    if (const int rc = sqlite3_bind_int64(m_stmt, index, value); rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindNull(int index) {
    if (const int rc = sqlite3_bind_null(m_stmt, index); rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindText(int index, std::string_view utf8) {
    // An empty view may have no bytes at all, which SQLite would take for NULL.
    if (const int rc = sqlite3_bind_text64(m_stmt, index, utf8.empty() ? "" : utf8.data(), utf8.size(),
                                           SQLITE_STATIC, SQLITE_UTF8);
        rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindBlob(int index, std::string_view bytes) {
    // As in bindText(): a null pointer would bind NULL, so an empty view becomes a zero-length
    // blob instead.
    if (const int rc = sqlite3_bind_blob64(m_stmt, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                           SQLITE_STATIC);
        rc != SQLITE_OK)
        fail(rc);
}

void Statement::bindValue(int index, sqlite3_value* value) {
    if (const int rc = sqlite3_bind_value(m_stmt, index, value); rc != SQLITE_OK)
        fail(rc);
}

void Statement::reset() {
    // sqlite3_reset keeps the bound values, so only the ones that change need binding again.
    sqlite3_reset(m_stmt);
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other result code throws; fail() never returns, so no return follows.
    fail(rc);
}

void Statement::fail(int code) {
    // The statement's own failure sees it as SQLite left it, before a reset.
    if (m_failure)
        m_failure(m_db, code);
    // Copied before the reset, as the text belongs to the connection and later calls on it may
    // replace it.
    const std::string message = sqlite3_errmsg(m_db);
    // Reset so the statement can be stepped again once the caller has caught the error.
    sqlite3_reset(m_stmt);
    throw DatabaseError(message);
}

int Statement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

int Statement::columnIndex(const QString& name) const {
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        if (columnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int Statement::type(int column) const {
    return sqlite3_column_type(m_stmt, column);
}

bool Statement::isNull(int column) const {
    return type(column) == SQLITE_NULL;
}

QString Statement::text(int column) const {
    // Null for an SQL NULL; the byte length is passed so that a text holding NUL bytes is kept
    // whole.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return QString();
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

QVariant Statement::value(int column) const {
    // SQLITE_TEXT and SQLITE_BLOB both fall to the default case and are read as text.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(int64(column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    default:
        return QVariant(text(column));
    }
}

std::string_view Statement::utf8(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return {};
    return std::string_view(data, size_t(sqlite3_column_bytes(m_stmt, column)));
}

std::string_view Statement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    if (!data)
        return {};
    return std::string_view(data, size_t(sqlite3_column_bytes(m_stmt, column)));
}

int Statement::integer(int column) const {
    return sqlite3_column_int(m_stmt, column);
}

qint64 Statement::int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

std::optional<qint64> Statement::optionalInt64(int column) const {
    // isNull() is checked first, because int64() reads NULL as 0, which could not be told apart
    // from a stored 0.
    return isNull(column) ? std::nullopt : std::optional<qint64>(int64(column));
}

sqlite3_value* Statement::sqliteValue(int column) const {
    return sqlite3_column_value(m_stmt, column);
}
