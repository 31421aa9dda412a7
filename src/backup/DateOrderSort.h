#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>

struct sqlite3;

// A new backup's messages, once all are written, in date order: by date,
// then in the order they came. Only the keys (date, arrival) are sorted into
// a temporary table of new and old ids; `sms` and the tables naming a
// message are then copied along it, each row found by its old id, so no
// table is sorted whole.

// How far the sort has come, from 0 to 1.
using SortProgress = std::function<void(double)>;

// Table `sms` and the tables beside it, with the format's version, in the
// new database `db`. SQLite's code.
int createBackupTables(sqlite3* db);

// Copies every row of `db`, messages in date order and renumbered, into a
// new file at `sortedPath` (made here with the backup's tables). SQLite's
// code; when the new file itself could not be made, `notMade` says why.
// `rows` is the number of messages, for the progress.
int sortIntoNewFile(sqlite3* db, const QByteArray& sortedPath, std::int64_t rows,
                    const SortProgress& progress, std::string* notMade);

// Sorts `sms` inside `db`, where the part data stays: for a backup holding
// attachment bytes, which are then written once. `sms` is sorted into a
// temporary table, dropped (a delete would fire the trigger that takes each
// message's parts along) and filled again from it; its pages come back from
// the free list, so the file does not grow. The tables that name a message
// are rewritten the same way, renumbered. In one transaction, rolled back on
// failure. SQLite's code.
int sortInPlace(sqlite3* db, std::int64_t rows, const SortProgress& progress);

// Rows kept aside: for a source whose rows come out of date order (an XML
// backup lists its MMS after its SMS, a merge meets its sources' messages as
// each source lists them), `sms` and the tables a writer fills row by row
// with a message id (message_info, message_address, message_part, reaction,
// message_source) are temporary tables of the same names, columns and keys, which
// every statement that does not name `main` takes for the backup's while
// rows are written. Their rows are then written once into the backup, in
// date order: the backup's tables are not written and then sorted.
// The page cache of the file being written, in KiB: with it the memory of
// the sorter, which spills to temporary files beyond it.
inline constexpr int kWritingCacheKiB = 16384;
// While rows are aside the backup's own tables take only attachments' bytes
// and people, appended: they need little cache, and the reading holds more.
inline constexpr int kAsideCacheKiB = 2048;
// Written out, they go in date order: the cache serves the indexes.
inline constexpr int kAsideWrittenCacheKiB = 8192;
// A sort in place, which writes every table in order, takes a cache no larger
// than the temporary one: it is the sorter's memory too, and the sort comes
// at the end, when the writing has filled the cache it had.
inline constexpr int kSortInPlaceCacheKiB = 4096;
inline constexpr const char* kTablesKeptAside[] = {"sms",          "message_info", "message_address",
                                                   "message_part", "reaction",     "message_source"};
// Makes the temporary tables, and the triggers on `sms`. SQLite's code.
int makeAsideTables(sqlite3* db);
// Writes the rows kept aside into the backup's tables, which hold none of
// their messages, in date order and renumbered (as they are when
// `inDateOrder`: they came so). The temporary tables go with the connection.
// `rows` is the number of messages, for the progress. SQLite's code.
int writeRowsAside(sqlite3* db, std::int64_t rows, bool inDateOrder, const SortProgress& progress);
