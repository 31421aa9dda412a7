#include "store/ReadSnapshot.h"

#include <sqlite3.h>

ReadSnapshot::ReadSnapshot(sqlite3* db) : m_db(db) {
    // A savepoint starts a transaction, or nests in one already open.
    m_open = sqlite3_exec(db, "savepoint quillet_export", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ReadSnapshot::~ReadSnapshot() {
    if (m_open)
        sqlite3_exec(m_db, "release quillet_export", nullptr, nullptr, nullptr);
}
