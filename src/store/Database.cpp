#include "store/Database.h"

#include "store/DatabaseError.h"
#include "store/LikeFunction.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>

namespace {
// How long a write waits for another program that holds the file locked.
constexpr int kBusyTimeoutMs = 2000;
} // namespace

Database::~Database() {
    disconnect();
}

void Database::connect(const QString& path) {
    disconnect();
    m_path = path;
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a path without a file must fail, never leave an
    // empty database behind. A write-protected file opens for reading only.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw DatabaseError("Cannot open " + path.toStdString() + ": " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The keyword search folds letters of every script, not just ASCII.
    if (registerLikeFunction(db) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw DatabaseError("Cannot open " + path.toStdString() + ": " + message);
    }
    // A deleted or replaced message must not stay readable in the file's free
    // pages: this is the user's private correspondence.
    sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    m_db = db;
}

void Database::disconnect() {
    // Closing may detach sets; walk a copy.
    const auto sets = m_sets;
    for (ResultSet* set : sets)
        set->close();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool Database::isReadOnly() const {
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}

void Database::raise(const char* what) const {
    std::string message = what;
    if (m_db) {
        message += ": ";
        message += sqlite3_errmsg(m_db);
    }
    throw DatabaseError(message);
}

void Database::attach(ResultSet* set) {
    m_sets.push_back(set);
}

void Database::detach(ResultSet* set) {
    m_sets.erase(std::remove(m_sets.begin(), m_sets.end(), set), m_sets.end());
}

ReaderConnection::ReaderConnection(const QString& path) {
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError(message);
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // A search read here must match the rows the main connection matches.
    if (registerLikeFunction(m_db) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError(message);
    }
}

ReaderConnection::~ReaderConnection() {
    sqlite3_close(m_db);
}

ResultSet::ResultSet(Database& database) : m_database(database) {
    m_database.attach(this);
}

ResultSet::~ResultSet() {
    m_database.detach(this);
}
