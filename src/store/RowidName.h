#pragma once

#include <QString>

#include <string>

struct sqlite3;

// The name under which statements reach the table row behind a message:
// SQLite's rowid, spelled as the first of "rowid", "_rowid_" and "oid" that
// the table `sms` does not use for a column of its own. A backup whose own
// column is named "rowid" would otherwise have every edit and delete hit the
// rows that happen to hold the same value there.
//
// Throws DatabaseError, saying why, when the rows of `sms` cannot be told
// apart that way: a view, a WITHOUT ROWID table, or columns that take all
// three names. A missing table passes here and fails in the statement that
// needs it.
QString rowidName(sqlite3* db);

// Why rowidName() would throw, or empty when it would not.
std::string rowidProblem(sqlite3* db);
