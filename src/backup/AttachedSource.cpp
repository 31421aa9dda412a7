/*
 * Lends the backup writer's SQLite connection to a reader, with a second database attached to it
 * as schema "source", so one statement can read the source and write the backup. The connection
 * comes from BackupFile::writingConnection(), which first writes the batched rows. Statements made
 * here report failures through the reader's callback. Functions and the update hook registered
 * here are withdrawn before the source is detached, by close() or else by the destructor.
 */
#include "backup/AttachedSource.h"

#include "backup/BackupFile.h"

#include <sqlite3.h>

AttachedSource::AttachedSource(BackupFile& out, const QByteArray& uri, Statement::Failure failure)
    : m_out(out), m_db(out.writingConnection()), m_failure(std::move(failure)) {
    Statement attach = prepare("attach ?1 as source");
    attach.bindText(1, std::string_view(uri.constData(), std::size_t(uri.size())));
    attach.step();
    // Set only after the attach has been stepped, so the destructor detaches only a source that
    // was attached.
    m_attached = true;
}

AttachedSource::~AttachedSource() {
    forgetFunctionsAndHook();
    if (m_attached)
        sqlite3_exec(m_db, "detach source", nullptr, nullptr, nullptr);
}

Statement AttachedSource::prepare(std::string_view sql) const {
    return Statement(m_db, sql, m_failure);
}

int AttachedSource::run(const std::string& sql) {
    return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
}

int AttachedSource::addFunction(const char* name, int arguments, void* state, Function function) {
    const int rc =
        sqlite3_create_function(m_db, name, arguments, SQLITE_UTF8, state, function, nullptr, nullptr);
    // Only a function that SQLite accepted is recorded, so that only it is withdrawn later.
    if (rc == SQLITE_OK)
        m_functions.emplace_back(name, arguments);
    return rc;
}

void AttachedSource::onRowWritten(RowHook hook, void* state) {
    sqlite3_update_hook(m_db, hook, state);
}

std::int64_t AttachedSource::changes() const {
    return sqlite3_changes64(m_db);
}

std::string AttachedSource::errorMessage() const {
    return sqlite3_errmsg(m_db);
}

int AttachedSource::functionArgumentLimit() const {
    return sqlite3_limit(m_db, SQLITE_LIMIT_FUNCTION_ARG, -1);
}

void AttachedSource::fail(int code) const {
    m_failure(m_db, code);
    m_out.fail(code); // a failure that did not throw is the writer's
}

void AttachedSource::close() {
    forgetFunctionsAndHook();
    // The rows were written in the writer's transaction; a database is
    // detached outside one.
    int rc = SQLITE_OK;
    if (!sqlite3_get_autocommit(m_db))
        rc = sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "detach source", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        m_out.fail(rc);
    m_attached = false;
}

void AttachedSource::forgetFunctionsAndHook() {
    // Passing null for the hook, and null callbacks for each recorded name and argument count,
    // removes them from the connection.
    sqlite3_update_hook(m_db, nullptr, nullptr);
    // None of the functions outlives the state it reads.
    for (const auto& [name, arguments] : m_functions)
        sqlite3_create_function(m_db, name.c_str(), arguments, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                nullptr);
    m_functions.clear();
}
