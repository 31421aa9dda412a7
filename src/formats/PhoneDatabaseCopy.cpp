#include "formats/PhoneDatabaseCopy.h"

#include "formats/BackupFile.h"
#include "formats/ConversionError.h"
#include "formats/LocalDateText.h"
#include "formats/SourceDatabase.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

// What the statement's functions and update hook see go by: rows read from
// the source (before SQLite's sort) and rows written after it.
struct CopyState {
    LocalDateText dates;
    std::int64_t scale = 1; // 1000 when the source's dates are seconds
    bool anyDate = false;
    std::unordered_set<std::int64_t> integerThreads;
    std::unordered_set<double> realThreads;
    std::unordered_set<std::string> textThreads;
    std::unordered_set<std::string> blobThreads;
    std::int64_t undated = 0;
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

// A value with SQLite's numeric affinity applied, as the INTEGER column of
// the new backup stores it: 7, '7', ' 7' and 7.0 all become the integer 7.
// SQLite's own conversion works on a copy, so the statement's value stays.
struct NumericValue {
    explicit NumericValue(sqlite3_value* value) : copy(sqlite3_value_dup(value)) {
        type = copy ? sqlite3_value_numeric_type(copy) : sqlite3_value_type(value);
    }
    ~NumericValue() { sqlite3_value_free(copy); }
    NumericValue(const NumericValue&) = delete;
    NumericValue& operator=(const NumericValue&) = delete;

    sqlite3_value* copy;
    int type;
};

// A REAL that an INTEGER column keeps as an integer: whole and in range.
bool wholeNumber(double value, std::int64_t& out) {
    if (!(value >= -9223372036854774784.0 && value <= 9223372036854774784.0))
        return false;
    out = static_cast<std::int64_t>(value);
    return static_cast<double>(out) == value;
}

// A source's `date` as milliseconds since 1970 UTC (before the seconds are
// scaled), with the display text of an ISO text date. NotADate for anything
// else that is there; NoDate for NULL.
enum class DateRead { Number, Iso, NoDate, NotADate };

DateRead readDate(CopyState& state, sqlite3_value* value, std::int64_t& number, char (&isoText)[20]) {
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL)
        return DateRead::NoDate;
    if (type == SQLITE_INTEGER) {
        number = sqlite3_value_int64(value);
        return DateRead::Number;
    }
    if (type == SQLITE_BLOB)
        return DateRead::NotADate;
    const NumericValue numeric(value);
    if (numeric.type == SQLITE_INTEGER) {
        number = sqlite3_value_int64(numeric.copy);
        return DateRead::Number;
    }
    if (numeric.type == SQLITE_FLOAT) {
        const double real = std::floor(sqlite3_value_double(numeric.copy ? numeric.copy : value));
        return wholeNumber(real, number) ? DateRead::Number : DateRead::NotADate;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    return state.dates.readIso(view, number, isoText) ? DateRead::Iso : DateRead::NotADate;
}

// quillet_is_milliseconds(date): 1 for a number of milliseconds beyond any
// date in seconds, so that the first such row ends the look for them.
void isMilliseconds(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
    std::int64_t number = 0;
    char isoText[20];
    bool milliseconds = false;
    if (readDate(*state, arguments[0], number, isoText) == DateRead::Number) {
        state->anyDate = state->anyDate || number != 0;
        milliseconds = number >= kSecondsBelow || number <= -kSecondsBelow;
    }
    sqlite3_result_int(context, milliseconds ? 1 : 0);
}

// quillet_date(date): the date in milliseconds as the backup stores it, or
// NULL when there is none that can be read.
void date(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
    std::int64_t number = 0;
    char isoText[20];
    switch (readDate(*state, arguments[0], number, isoText)) {
    case DateRead::Number:
        if (number > INT64_MAX / state->scale || number < INT64_MIN / state->scale)
            return; // NULL
        sqlite3_result_int64(context, number * state->scale);
        break;
    case DateRead::Iso:
        sqlite3_result_int64(context, number);
        break;
    case DateRead::NoDate:
    case DateRead::NotADate:
        break;
    }
}

// Notes the conversation of a row as the new backup stores its thread_id.
void noteThread(CopyState& state, sqlite3_value* thread) {
    switch (sqlite3_value_type(thread)) {
    case SQLITE_NULL:
        return;
    case SQLITE_INTEGER:
        state.integerThreads.insert(sqlite3_value_int64(thread));
        return;
    case SQLITE_BLOB:
        state.blobThreads.emplace(static_cast<const char*>(sqlite3_value_blob(thread)),
                                  static_cast<std::size_t>(sqlite3_value_bytes(thread)));
        return;
    default:
        break;
    }
    const NumericValue numeric(thread);
    std::int64_t whole = 0;
    if (numeric.type == SQLITE_INTEGER) {
        state.integerThreads.insert(sqlite3_value_int64(numeric.copy));
    } else if (numeric.type == SQLITE_FLOAT) {
        const double real = sqlite3_value_double(numeric.copy ? numeric.copy : thread);
        if (wholeNumber(real, whole))
            state.integerThreads.insert(whole);
        else
            state.realThreads.insert(real);
    } else {
        state.textThreads.emplace(reinterpret_cast<const char*>(sqlite3_value_text(thread)),
                                  static_cast<std::size_t>(sqlite3_value_bytes(thread)));
    }
}

// quillet_date_text(date, thread_id): the display text of `date`. It also
// notes the conversation and a date that cannot be shown, so counting them
// takes no second pass.
void dateText(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
    if ((++state->read & 1023) == 0)
        state->report();
    noteThread(*state, arguments[1]);
    std::int64_t number = 0;
    char text[20];
    bool shown = false;
    switch (readDate(*state, arguments[0], number, text)) {
    case DateRead::Number:
        shown = number <= INT64_MAX / state->scale && number >= INT64_MIN / state->scale &&
                state->dates.format(number * state->scale, text);
        break;
    case DateRead::Iso:
        shown = true;
        break;
    case DateRead::NoDate:
    case DateRead::NotADate:
        break;
    }
    if (!shown) {
        ++state->undated;
        return; // NULL
    }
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

    rc = sqlite3_create_function(db, "quillet_is_milliseconds", 1, SQLITE_UTF8, &state, &isMilliseconds,
                                 nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "quillet_date", 1, SQLITE_UTF8, &state, &date, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "quillet_date_text", 2, SQLITE_UTF8, &state, &dateText, nullptr,
                                     nullptr);
    // Some phones keep seconds. A file whose dates are all below 10^11 is one
    // of them; in any other the first row usually ends the look.
    sqlite3_stmt* look = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db,
                                "select 1 from source.sms as s where quillet_is_milliseconds(s.date) limit 1",
                                -1, &look, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(look);
        if (rc == SQLITE_DONE && state.anyDate)
            state.scale = 1000;
        rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(look);
    if (rc == SQLITE_OK) {
        // Column names are this program's own words, never the file's.
        const bool hasRead = columns.contains(QLatin1String("read"));
        const bool hasStatus = columns.contains(QLatin1String("status"));
        const std::string statement =
            std::string(
                "insert into main.sms(thread_id,address,date,date_text,read,status,type,body) "
                "select s.thread_id,s.address,quillet_date(s.date),quillet_date_text(s.date,s.thread_id),") +
            (hasRead ? "s.read," : "NULL,") + (hasStatus ? "s.status," : "NULL,") +
            "s.type,s.body from source.sms as s order by 3,s._id";
        sqlite3_update_hook(db, &rowWritten, &state);
        rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
        sqlite3_update_hook(db, nullptr, nullptr);
    }
    PhoneCopyCounts counts;
    counts.messages = sqlite3_changes64(db);
    counts.conversations = static_cast<std::int64_t>(state.integerThreads.size() + state.realThreads.size() +
                                                     state.textThreads.size() + state.blobThreads.size());
    counts.undated = state.undated;
    counts.datesInSeconds = state.scale != 1;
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
