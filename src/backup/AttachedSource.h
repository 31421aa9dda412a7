#pragma once

#include "store/Statement.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class BackupFile;
struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

// A source database attached, as schema "source", to the backup being
// written: for a reader that copies its rows with statements over both (the
// phone's database). The rows of `sms` must then arrive in date order.
//
// The backup's connection and its transaction stay the writer's: statements
// are made here, and close() commits what they wrote before the source is
// detached. A failure is reported through `failure`, in the reader's words
// (its source is damaged, or the disk is full).
class AttachedSource {
public:
    using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
    using RowHook = void (*)(void*, int, const char*, const char*, long long);

    // Attaches the database at `uri` (a URI as SQLite opens it). The rows
    // added to the backup so far are written first, so statements see them.
    AttachedSource(BackupFile& out, const QByteArray& uri, Statement::Failure failure);
    // Forgets its functions and its hook and detaches the source, if close()
    // did not.
    ~AttachedSource();
    AttachedSource(const AttachedSource&) = delete;
    AttachedSource& operator=(const AttachedSource&) = delete;

    // A statement over the backup and the source.
    Statement prepare(std::string_view sql) const;
    // Runs `sql`, one statement or several: SQLite's result code.
    int run(const std::string& sql);
    // A function the statements may call, until this goes; `state` is its
    // sqlite3_user_data(). SQLite's result code.
    int addFunction(const char* name, int arguments, void* state, Function function);
    // Called for every row the statements write, until this goes.
    void onRowWritten(RowHook hook, void* state);
    // Rows changed by the last statement run.
    std::int64_t changes() const;
    // SQLite's explanation of the last failure.
    std::string errorMessage() const;
    // The most arguments a function may take.
    int functionArgumentLimit() const;
    // Reports the failure `code` through the reader's words; never returns.
    [[noreturn]] void fail(int code) const;

    // Commits what the statements wrote and detaches the source. Fails as
    // the reader's `failure` says.
    void close();

private:
    void forgetFunctionsAndHook();

    BackupFile& m_out;
    sqlite3* m_db;
    Statement::Failure m_failure;
    std::vector<std::pair<std::string, int>> m_functions;
    bool m_attached = false;
};
