#pragma once

struct sqlite3;

// Replaces the engine's `like` on connection `db` (both the two-argument
// form and the one with ESCAPE) by one that compares letters of every script
// under CaseFold's rule; the engine's own folds ASCII letters only. It finds
// everything the engine's finds, also in text that is not valid UTF-8.
// Apart from that it behaves as the engine's: "%" and "_" are the
// wildcards, NULL gives NULL, and a too-long pattern or an escape that is
// not one character (as the engine counts them) is an error. Returns
// SQLite's result code.
int registerLikeFunction(sqlite3* db);
