#include "formats/android/AndroidDatabase.h"

#include "backup/AttachedSource.h"
#include "backup/BackupFile.h"
#include "backup/ConversionError.h"
#include "formats/android/AndroidMms.h"
#include "formats/android/SourceFields.h"
#include "formats/reading/LocalDateText.h"
#include "formats/reading/SourceDatabase.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// What the statements' functions and update hook see go by: MMS and parts
// staged, messages put in order, rows read from the source, rows written,
// and rows of message_info written.
struct CopyState {
    LocalDateText dates;
    // 1000 when the source's dates are all seconds; 0 when each date says
    // by its size (below 10^11, seconds) what it is.
    std::int64_t scale = 0;
    std::int64_t secondsDates = 0; // rows whose date was read as seconds among milliseconds
    bool anyDate = false;
    std::unordered_set<std::int64_t> integerThreads;
    std::unordered_set<double> realThreads;
    std::unordered_set<std::string> textThreads;
    std::unordered_set<std::string> blobThreads;
    std::int64_t undated = 0;
    std::int64_t staged = 0;
    std::int64_t stagedTotal = 0;
    std::int64_t ordered = 0;
    std::int64_t read = 0;
    std::int64_t written = 0;
    std::int64_t infos = 0;
    std::int64_t total = 0; // rows of table sms to write
    const std::function<void(double)>* progress = nullptr;
    double reported = -1;
    std::vector<std::string> smsOthers; // the columns of the source's sms that go to `extra`

    void report() {
        const double all = double(stagedTotal + 4 * total);
        const double fraction = all > 0 ? double(staged + ordered + read + written + infos) / all : 1.0;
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
        milliseconds = !mayBeSeconds(number);
    }
    sqlite3_result_int(context, milliseconds ? 1 : 0);
}

// What a date's number is multiplied by to be milliseconds: `scale`, or with
// 0, 1000 unless it is beyond any date in seconds.
std::int64_t scaleOf(std::int64_t number, std::int64_t scale) {
    if (scale != 0)
        return scale;
    return mayBeSeconds(number) ? 1000 : 1;
}

// A date in milliseconds as the backup stores it, or NULL when there is none
// that can be read. A number is multiplied by scaleOf(number, scale).
void resultDate(sqlite3_context* context, sqlite3_value* value, std::int64_t scale) {
    auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
    std::int64_t number = 0;
    char isoText[20];
    switch (readDate(*state, value, number, isoText)) {
    case DateRead::Number:
        scale = scaleOf(number, scale);
        if (number > INT64_MAX / scale || number < INT64_MIN / scale)
            return; // NULL
        sqlite3_result_int64(context, number * scale);
        break;
    case DateRead::Iso:
        sqlite3_result_int64(context, number);
        break;
    case DateRead::NoDate:
    case DateRead::NotADate:
        break;
    }
}

// quillet_date(date): a date of table sms as the backup stores it.
void date(sqlite3_context* context, int, sqlite3_value** arguments) {
    resultDate(context, arguments[0], static_cast<CopyState*>(sqlite3_user_data(context))->scale);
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
    case DateRead::Number: {
        const std::int64_t scale = scaleOf(number, state->scale);
        if (state->scale == 0 && scale != 1 && number != 0)
            ++state->secondsDates;
        shown = number <= INT64_MAX / scale && number >= INT64_MIN / scale &&
                state->dates.format(number * scale, text);
        break;
    }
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

// quillet_pdu_date(date): a date of the phone's MMS in milliseconds, or NULL.
// They are seconds; one beyond any date in seconds is taken as milliseconds.
void pduDate(sqlite3_context* context, int, sqlite3_value** arguments) {
    resultDate(context, arguments[0], 0);
}

// quillet_mms_date_text(date, thread_id): the display text of an MMS's date,
// already in milliseconds; it notes the conversation and an undated row as
// quillet_date_text() does.
void mmsDateText(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
    if ((++state->read & 1023) == 0)
        state->report();
    noteThread(*state, arguments[1]);
    char text[20];
    if (sqlite3_value_type(arguments[0]) == SQLITE_INTEGER &&
        state->dates.format(sqlite3_value_int64(arguments[0]), text)) {
        sqlite3_result_text(context, text, 19, SQLITE_TRANSIENT);
        return;
    }
    ++state->undated;
}

// quillet_sms_extra(first, value...): the JSON object of the values of the
// source's other columns, from the first-th of smsOthers on.
void smsExtra(sqlite3_context* context, int count, sqlite3_value** arguments) {
    const auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
    const std::size_t first = std::size_t(sqlite3_value_int64(arguments[0]));
    if (first > state->smsOthers.size())
        return;
    const std::string json =
        fieldsAsJson(std::span<const std::string>(state->smsOthers).subspan(first), arguments + 1, count - 1);
    if (!json.empty())
        sqlite3_result_text(context, json.data(), int(json.size()), SQLITE_TRANSIENT);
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

void rowWritten(void* data, int, const char*, const char* table, sqlite3_int64) {
    auto* state = static_cast<CopyState*>(data);
    const std::string_view name = table;
    std::int64_t& count = name == "sms"           ? state->written
                          : name == "phone_order" ? state->ordered
                                                  : state->infos;
    if ((++count & 1023) == 0)
        state->report();
}

// The expression of `extra` for the source's sms: its other columns as JSON.
// A function takes a limited number of arguments; a table of very many
// columns is read in several calls, whose objects are then merged.
std::string smsExtraExpression(const AttachedSource& source, const std::vector<std::string>& others) {
    if (others.empty())
        return "NULL";
    const std::size_t chunk = std::size_t(std::max(1, std::min(100, source.functionArgumentLimit() - 1)));
    std::vector<std::string> calls;
    for (std::size_t first = 0; first < others.size(); first += chunk) {
        std::string call = "quillet_sms_extra(" + std::to_string(first);
        for (std::size_t i = first; i < std::min(others.size(), first + chunk); ++i)
            call += ",s." + quotedName(others[i]);
        calls.push_back(call + ")");
    }
    if (calls.size() == 1)
        return calls.front();
    std::string merged = "coalesce(" + calls.front() + ",'{}')";
    for (std::size_t i = 1; i < calls.size(); ++i)
        merged = "json_patch(" + merged + ",coalesce(" + calls[i] + ",'{}'))";
    return "nullif(" + merged + ",'{}')";
}

// The columns of the source's sms that message_info has a place for, in its
// order, and the expressions that read them.
const std::vector<std::string_view> kSmsTaken = {
    "_id",       "thread_id", "address", "date",           "read",    "status", "type",      "body",
    "date_sent", "seen",      "sub_id",  "service_center", "subject", "locked", "error_code"};

// The source's sms as a table whose rows a key finds: the table itself and
// its rowid, or, for a table without one (or with every name of it taken by
// a column), a copy in temp.phone_sms with a key of its own.
struct SourceRows {
    std::string table;
    std::string key;
};

SourceRows sourceRows(AttachedSource& source, const SourceColumns& columns) {
    Statement table =
        source.prepare("select type='table' and not wr from pragma_table_list('sms') where schema='source'");
    const bool rowid = table.step() && table.integer(0) != 0;
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        if (rowid && !columns.has(name))
            return {"source.sms", name};
    }
    std::string key = "quillet_row";
    while (columns.has(key))
        key += '_';
    std::string names;
    for (const std::string& column : columns.names()) {
        if (!names.empty())
            names += ',';
        names += quotedName(column);
    }
    if (const int rc =
            source.run("create temp table phone_sms(" + key + " INTEGER PRIMARY KEY," + names +
                       "); insert into temp.phone_sms(" + names + ") select " + names + " from source.sms");
        rc != SQLITE_OK)
        source.fail(rc);
    return {"temp.phone_sms", key};
}

} // namespace

AndroidCopyCounts copyAndroidDatabase(const SourceDatabase& source, const QStringList& columns,
                                      BackupFile& out, const std::function<void(double)>& progress,
                                      const QString& path, const std::atomic<bool>* cancel) {
    CopyState state;
    state.progress = &progress;

    {
        Statement count(source.handle(), "select count(*) from sms",
                        [](sqlite3* db, int code) { throw sourceError(code, sqlite3_errmsg(db)); });
        if (count.step())
            state.total = count.int64(0);
    }

    // A failure of a statement over both is the source's when it says so.
    AttachedSource attached(out, source.uri(), [&out](sqlite3* db, int code) {
        if (isSourceFault(code, sqlite3_errmsg(db)))
            throw sourceError(code, sqlite3_errmsg(db));
        out.fail(code);
    });
    int rc = attached.addFunction("quillet_is_milliseconds", 1, &state, &isMilliseconds);
    if (rc == SQLITE_OK)
        rc = attached.addFunction("quillet_date", 1, &state, &date);
    if (rc == SQLITE_OK)
        rc = attached.addFunction("quillet_date_text", 2, &state, &dateText);
    if (rc == SQLITE_OK)
        rc = attached.addFunction("quillet_pdu_date", 1, &state, &pduDate);
    if (rc == SQLITE_OK)
        rc = attached.addFunction("quillet_mms_date_text", 2, &state, &mmsDateText);
    if (rc == SQLITE_OK)
        rc = attached.addFunction("quillet_sms_extra", -1, &state, &smsExtra);
    if (rc != SQLITE_OK)
        attached.fail(rc);
    // Some phones keep seconds. A file whose dates are all below 10^11 is one
    // of them; in any other the first row usually ends the look, and a date
    // below 10^11 among the milliseconds is seconds all the same.
    {
        Statement look =
            attached.prepare("select 1 from source.sms as s where quillet_is_milliseconds(s.date) limit 1");
        if (!look.step() && state.anyDate)
            state.scale = 1000;
    }
    SourceColumns smsColumns;
    smsColumns.read(attached, "sms");

    // The MMS are read on a connection of their own, whose dates are read
    // by a state of their own.
    CopyState aheadState;
    AndroidMms mms(out, attached, path, cancel);
    mms.open();
    mms.findOwnNumbers(source);
    mms.readAhead(
        source,
        [&aheadState](sqlite3* db) {
            return sqlite3_create_function(db, "quillet_pdu_date", 1, SQLITE_UTF8, &aheadState, &pduDate,
                                           nullptr, nullptr);
        },
        [](sqlite3* db, int code) { throw sourceError(code, sqlite3_errmsg(db)); });
    state.stagedTotal = mms.units();
    state.total += mms.count();
    const bool anyMms = mms.count() > 0;

    // Column names are this program's own words; those of the file's other
    // columns are quoted, so none can change a statement's meaning.
    const SourceRows rows = sourceRows(attached, smsColumns);
    const std::string from =
        anyMms ? " from temp.phone_order as o left join " + rows.table + " as s on o.kind=0 and s." +
                     rows.key + "=o.id left join temp.phone_mms as m on o.kind=1 and m.k=o.id"
               : " from temp.phone_order as o cross join " + rows.table + " as s on s." + rows.key + "=o.id";
    // A value of the message's row: from the source's sms, or from the MMS
    // staged in temp.phone_mms.
    const auto either = [anyMms](const std::string& sms, const std::string& staged) {
        return anyMms ? "case o.kind when 0 then " + sms + " else " + staged + " end" : sms;
    };

    // One sort of the keys alone gives every message its place (k, its id in
    // the new backup); both tables are then written in that order, and the
    // rows themselves are never sorted.
    std::string order = "create temp table phone_order(k INTEGER PRIMARY KEY, kind INTEGER, id INTEGER); "
                        "insert into temp.phone_order(kind,id) select kind,id from ("
                        "select quillet_date(s.date) as date,0 as kind,s._id as sid,s." +
                        rows.key + " as id from " + rows.table + " as s";
    if (anyMms)
        order += " union all " + mms.orderRows();
    order += ") order by date,kind,sid,id";

    const bool hasRead = columns.contains(QLatin1String("read"));
    const bool hasStatus = columns.contains(QLatin1String("status"));
    const std::string statement =
        "insert into main.sms(_id,thread_id,address,date,date_text,read,status,type,body) select o.k," +
        either("s.thread_id", "m.thread_id") + "," + either("s.address", "m.address") + "," +
        either("quillet_date(s.date)", "m.date") + "," +
        either("quillet_date_text(s.date,s.thread_id)", "quillet_mms_date_text(m.date,m.thread_id)") + "," +
        either(hasRead ? "s.read" : "NULL", "m.read") + "," +
        either(hasStatus ? "s.status" : "NULL", "NULL") + "," + either("s.type", "m.type") + "," +
        either("s.body", "m.body") + from + " order by o.k";

    state.smsOthers = smsColumns.others(kSmsTaken);
    const std::string extra = smsExtraExpression(attached, state.smsOthers);
    const std::string dateSent =
        smsColumns.has("date_sent") ? "quillet_date(" + smsColumns.select("s", "date_sent") + ")" : "NULL";
    std::string info =
        "insert into main.message_info(message_id,source_table,source_id,date_sent,"
        "seen,sub_id,service_center,subject,locked,error_code,service,sender_id,extra,note) select " +
        std::string("o.k") + "," + either("'sms'", "'pdu'") + "," + either("s._id", "m.source_id") + "," +
        either(dateSent, "m.date_sent");
    for (const char* name : {"seen", "sub_id", "service_center", "subject", "locked", "error_code"}) {
        const std::string staged =
            std::string_view(name) == "service_center" || std::string_view(name) == "error_code"
                ? "NULL"
                : std::string("m.") + name;
        info += ',';
        info += either(smsColumns.select("s", name), staged);
    }
    for (const auto& [sms, staged] : {std::pair<std::string, std::string>{"'SMS'", "'MMS'"},
                                      {"NULL", "m.sender_id"},
                                      {extra, "m.extra"},
                                      {"NULL", "m.note"}}) {
        info += ',';
        info += either(sms, staged);
    }
    info += from + " order by o.k";

    // The places first; then the MMS, into a table of their own, so that one
    // statement can merge them with the SMS.
    attached.onRowWritten(&rowWritten, &state);
    state.report();
    rc = attached.run(order);
    std::int64_t written = 0;
    if (rc == SQLITE_OK) {
        mms.stage("temp.phone_order", [&state](std::int64_t done) {
            state.staged = done;
            state.report();
        });
        state.staged = state.stagedTotal;
        rc = attached.run(statement);
        written = attached.changes();
    }
    if (rc == SQLITE_OK)
        rc = attached.run(info);
    attached.onRowWritten(nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = attached.run("drop table temp.phone_order; drop table if exists temp.phone_sms; "
                          "drop table temp.phone_mms");
    if (rc != SQLITE_OK)
        attached.fail(rc);
    attached.close();
    AndroidCopyCounts counts;
    counts.messages = written;
    counts.mms = mms.count();
    counts.cutTexts = mms.cutBodies();
    counts.conversations = static_cast<std::int64_t>(state.integerThreads.size() + state.realThreads.size() +
                                                     state.textThreads.size() + state.blobThreads.size());
    counts.undated = state.undated;
    counts.datesInSeconds = state.scale == 1000;
    counts.datesReadAsSeconds = state.secondsDates;
    return counts;
}

SourceCounts readAndroidDatabase(const QString& path, BackupFile& out, const ReadProgress& progress,
                                 const std::atomic<bool>& cancel) {
    const SourceDatabase source(path);
    return copyAndroidDatabase(source, source.smsColumns(), out, progress, path, &cancel);
}
