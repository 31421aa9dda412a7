#pragma once

#include <QString>
#include <QStringList>

namespace testdb {

// The usual backup table, as phones write it.
inline constexpr const char* kSmsTable =
    "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER, "
    "date_text TEXT, read INTEGER, status INTEGER, type INTEGER, body TEXT);";

// Creates (or replaces) the SQLite file `path` and runs `sql` on it. Throws
// std::runtime_error with SQLite's message when a statement fails.
void makeDb(const QString& path, const QString& sql);

// Runs `sql` on the existing file `path` on a connection of its own, as
// another program would. Throws as makeDb() does.
void exec(const QString& path, const QString& sql);

// Writes `path` in WAL mode as a copy taken off a phone while its program
// had the file open: what `checkpointed` writes is in the file itself, what
// `walOnly` writes only in `path`-wal, and there is no -shm file. Throws as
// makeDb() does.
void makeWalCopy(const QString& path, const QString& checkpointed, const QString& walOnly);

// Runs one query on `path` and returns the first column of every row, NULLs
// as "<null>", joined by "|".
QString queryColumn(const QString& path, const QString& sql);

// Files under `folder`, at any depth, hidden ones too.
QStringList filesUnder(const QString& folder);

} // namespace testdb
