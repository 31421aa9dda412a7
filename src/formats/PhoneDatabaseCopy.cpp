#include "formats/PhoneDatabaseCopy.h"

#include "formats/BackupFile.h"
#include "formats/ConversionError.h"
#include "formats/LocalDateText.h"
#include "formats/SourceDatabase.h"

#include <sqlite3.h>

#include <string>
#include <unordered_set>

namespace {

// What the statement's function and update hook see go by: rows read from
// the source (before SQLite's sort) and rows written after it.
struct CopyState {
    LocalDateText dates;
    std::unordered_set<std::int64_t> numericThreads;
    std::unordered_set<std::string> otherThreads;
    std::int64_t read = 0;
    std::int64_t written = 0;
    std::int64_t total = 0;
    const std::function<void(double)>* progress = nullptr;
    double reported = -1;

    void report() {
        const double fraction = total ? double(read + written) / double(2 * total) : 1.0;
        if (*progress && fraction - reported >= 0.001) {
            reported = fraction;
            (*progress)(std::min(fraction, 1.0));
        }
    }
};

// quillet_date_text(date, thread_id): the display text of `date`. It also
// notes the conversation, so counting them takes no second pass.
void dateText(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
    if ((++state->read & 1023) == 0)
        state->report();
    switch (sqlite3_value_type(arguments[1])) {
    case SQLITE_NULL:
        break;
    case SQLITE_INTEGER:
        state->numericThreads.insert(sqlite3_value_int64(arguments[1]));
        break;
    default:
        state->otherThreads.emplace(reinterpret_cast<const char*>(sqlite3_value_text(arguments[1])),
                                    static_cast<std::size_t>(sqlite3_value_bytes(arguments[1])));
    }
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL)
        return; // NULL
    char text[20];
    if (state->dates.format(sqlite3_value_int64(arguments[0]), text))
        sqlite3_result_text(context, text, 19, SQLITE_TRANSIENT);
}

// A statement that reads the source and writes the new backup can fail on
// either. A fresh file of our own is neither damaged nor in need of anything;
// these failures come from the source.
bool isSourceFault(int code, const char* message) {
    const std::string_view text = message ? message : "";
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return true;
    case SQLITE_IOERR:
        return code == SQLITE_IOERR_READ || code == SQLITE_IOERR_SHORT_READ;
    default:
        return text.starts_with("no such collation sequence") || text.starts_with("no such function") ||
               text.starts_with("no such module") || text.starts_with("malformed database schema");
    }
}

// Why the source cannot be read, in words for the person at the screen;
// `message` is SQLite's.
ConversionError sourceError(int code, const std::string& message) {
    std::string reason;
    if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB ||
        message.starts_with("malformed database schema"))
        reason = "the source is damaged (" + message + ")";
    else if (message.starts_with("no such collation sequence: "))
        reason = "the source needs the text collation " + message.substr(28) +
                 ", which only the program that made it knows";
    else if (message.starts_with("no such function: "))
        reason = "the source needs the function " + message.substr(18) +
                 ", which only the program that made it knows";
    else if (message.starts_with("no such module: "))
        reason = "the source needs the SQLite extension " + message.substr(16);
    else
        reason = "the source cannot be read: " + SourceDatabase::reasonFor(code, nullptr).toStdString();
    return ConversionError(reason);
}

void rowWritten(void* data, int, const char*, const char*, sqlite3_int64) {
    auto* state = static_cast<CopyState*>(data);
    if ((++state->written & 1023) == 0)
        state->report();
}

} // namespace

PhoneCopyCounts copyPhoneDatabase(const SourceDatabase& source, const QStringList& columns, BackupFile& out,
                                  const std::function<void(double)>& progress) {
    sqlite3* db = out.connection();
    CopyState state;
    state.progress = &progress;

    sqlite3_stmt* count = nullptr;
    int rc = sqlite3_prepare_v2(source.handle(), "select count(*) from sms", -1, &count, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(count)) == SQLITE_ROW) {
        state.total = sqlite3_column_int64(count, 0);
        rc = SQLITE_OK;
    }
    const std::string countMessage = sqlite3_errmsg(source.handle());
    sqlite3_finalize(count);
    if (rc != SQLITE_OK)
        throw sourceError(rc, countMessage);

    sqlite3_stmt* attach = nullptr;
    rc = sqlite3_prepare_v2(db, "attach ?1 as source", -1, &attach, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(attach, 1, source.uri().constData(), int(source.uri().size()), SQLITE_STATIC);
        rc = sqlite3_step(attach);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    const std::string attachMessage = sqlite3_errmsg(db);
    sqlite3_finalize(attach);
    if (rc != SQLITE_OK) {
        if (isSourceFault(rc, attachMessage.c_str()))
            throw sourceError(rc, attachMessage);
        out.fail(rc);
    }

    rc =
        sqlite3_create_function(db, "quillet_date_text", 2, SQLITE_UTF8, &state, &dateText, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        // Column names are this program's own words, never the file's.
        const bool hasRead = columns.contains(QLatin1String("read"));
        const bool hasStatus = columns.contains(QLatin1String("status"));
        const std::string statement =
            std::string("insert into main.sms(thread_id,address,date,date_text,read,status,type,body) "
                        "select s.thread_id,s.address,s.date,quillet_date_text(s.date,s.thread_id),") +
            (hasRead ? "s.read," : "NULL,") + (hasStatus ? "s.status," : "NULL,") +
            "s.type,s.body from source.sms as s order by s.date,s._id";
        sqlite3_update_hook(db, &rowWritten, &state);
        rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
        sqlite3_update_hook(db, nullptr, nullptr);
    }
    PhoneCopyCounts counts;
    counts.messages = sqlite3_changes64(db);
    counts.conversations = static_cast<std::int64_t>(state.numericThreads.size() + state.otherThreads.size());
    if (rc != SQLITE_OK && isSourceFault(rc, sqlite3_errmsg(db))) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_exec(db, "detach source", nullptr, nullptr, nullptr);
        throw sourceError(rc, message);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "detach source", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        out.fail(rc);
    return counts;
}
