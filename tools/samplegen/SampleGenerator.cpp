#include "samplegen/SampleGenerator.h"

#include <sqlite3.h>

#include <stdexcept>

namespace samplegen {

void writeSampleBackup(const std::string& path, const Options& options) {
    (void)options;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(msg);
    }
    sqlite3_exec(db,
                 "drop table if exists sms; create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, "
                 "address TEXT, date INTEGER, date_text TEXT, read INTEGER, status INTEGER, type INTEGER, body TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace samplegen
