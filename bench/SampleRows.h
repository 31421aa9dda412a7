// The sample backup's messages, read row by row to be written again through
// BackupFile with whatever a benchmark adds to them.
#pragma once

#include "backup/BackupFile.h"

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace bench {

// Calls `f(row, n)` for each row of the sample's `sms` in id order, n
// counting from 0. The row's texts last until `f` returns.
template <class F> void forEachSampleRow(const QString& sample, F f) {
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(sample.toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(source);
        throw std::runtime_error("cannot open the sample backup");
    }
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(source,
                       "select thread_id,address,date,date_text,read,status,type,body from sms order by _id",
                       -1, &rows, nullptr);
    const auto text = [&](int column) -> std::optional<std::string_view> {
        if (sqlite3_column_type(rows, column) == SQLITE_NULL)
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(rows, column)),
                                size_t(sqlite3_column_bytes(rows, column)));
    };
    const auto number = [&](int column) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(rows, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(rows, column);
    };
    std::int64_t n = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        BackupRow row;
        row.threadId = number(0);
        row.address = text(1);
        row.date = number(2);
        row.dateText = text(3);
        row.read = number(4);
        row.status = number(5);
        row.type = number(6);
        row.body = text(7);
        f(row, n++);
    }
    sqlite3_finalize(rows);
    sqlite3_close(source);
}

} // namespace bench
