#include "backup/DateOrderSort.h"

#include "store/BackupSchema.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Rows pushed into the sorter and rows written out of it, for the progress
// of the final sort.
struct SortCount {
    std::int64_t read = 0;
    std::int64_t written = 0;
    std::int64_t total = 0;
    int passes = 2; // over the rows: pushed and written, or written alone
    const SortProgress* progress = nullptr;
    double reported = -1;

    void report() {
        const double fraction = total ? double(read + written) / double(passes * total) : 1.0;
        if (*progress && fraction - reported >= 0.005) {
            reported = fraction;
            (*progress)(fraction);
        }
    }
};

void countRead(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* count = static_cast<SortCount*>(sqlite3_user_data(context));
    if ((++count->read & 1023) == 0)
        count->report();
    sqlite3_result_value(context, arguments[0]);
}

void countWritten(void* data, int, const char*, const char*, sqlite3_int64) {
    auto* count = static_cast<SortCount*>(data);
    if ((++count->written & 1023) == 0)
        count->report();
}

// The tables beside `sms` whose rows name a message, which the final sort
// renumbers with it, and those it copies as they are.
constexpr const char* kMessageTables[] = {"message_info", "message_address", "message_part", "reaction",
                                          "message_source"};
constexpr const char* kOtherTables[] = {"conversion",   "conversion_file",     "person",
                                        "conversation", "conversation_member", "message_part_data",
                                        "merge_source"};

// The names of the columns of `table` of the main database, in order.
std::vector<std::string> columnNames(sqlite3* db, const char* table) {
    std::vector<std::string> names;
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("select name from pragma_table_info('") + table + "')";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
    return names;
}

// "a,b,c" of the columns of `table`, with `message_id` read as `replacement`.
std::string columnList(sqlite3* db, const char* table, const char* replacement) {
    std::string list;
    for (const std::string& name : columnNames(db, table)) {
        if (!list.empty())
            list += ',';
        list += replacement && name == "message_id" ? std::string(replacement) : name;
    }
    return list;
}

// Each message's place in date order: temp.message_order holds its new _id
// (the rowid) beside its old one. Only the keys are sorted; the rows then
// follow message_order, each found by its old id.
// `messages` is the table they are read from ("main.sms").
std::string messageOrder(const char* messages) {
    return std::string("create temp table message_order(new INTEGER PRIMARY KEY, old INTEGER NOT NULL); "
                       "insert into temp.message_order(old) select _id from ") +
           messages + " order by date,_id; ";
}

// The rows of `table` with their new message ids, in their messages' new order.
std::string renumberedRows(sqlite3* db, const char* table) {
    return "select " + columnList(db, table, "o.new") + " from temp.message_order as o cross join main." +
           table + " as t on t.message_id=o.old order by o.new";
}

// The rows beside `sms` follow their messages into the sorted file, each
// message id turned into the `_id` its row got there.
int copyDetailsSorted(sqlite3* db) {
    int rc = SQLITE_OK;
    for (const char* table : kMessageTables) {
        if (rc != SQLITE_OK)
            return rc;
        const std::string sql = std::string("insert into sorted.") + table + "(" +
                                columnList(db, table, nullptr) + ") " + renumberedRows(db, table);
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    for (const char* table : kOtherTables) {
        if (rc != SQLITE_OK)
            return rc;
        const std::string columns = columnList(db, table, nullptr);
        const std::string sql = std::string("insert into sorted.") + table + "(" + columns + ") select " +
                                columns + " from main." + table;
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "drop table temp.message_order", nullptr, nullptr, nullptr);
    return rc;
}

} // namespace

// Table `sms` and the tables beside it, in a new file.
int createBackupTables(sqlite3* db) {
    int rc = sqlite3_exec(db, kBackupTable, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, kBackupDetailTables, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        const std::string version = "insert into backup_format(name,value) values('version','" +
                                    std::to_string(kBackupFormatVersion) + "')";
        rc = sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr);
    }
    return rc;
}

int sortIntoNewFile(sqlite3* db, const QByteArray& sortedPath, std::int64_t rows,
                    const SortProgress& progress, std::string* notMade) {
    SortCount count;
    count.total = rows;
    count.progress = &progress;

    // The sorted file gets the same tables, made on a connection of its own.
    sqlite3* sorted = nullptr;
    int rc = sqlite3_open_v2(sortedPath.constData(), &sorted, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(sorted, "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = createBackupTables(sorted);
    const std::string sortedError = sorted ? sqlite3_errmsg(sorted) : "out of memory";
    sqlite3_close(sorted);
    if (rc != SQLITE_OK) {
        *notMade = sortedError;
        return rc;
    }

    sqlite3_stmt* attach = nullptr;
    rc = sqlite3_prepare_v2(db, "attach ?1 as sorted", -1, &attach, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(attach, 1, sortedPath.constData(), int(sortedPath.size()), SQLITE_STATIC);
        rc = sqlite3_step(attach);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(attach);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA sorted.journal_mode=OFF; PRAGMA sorted.synchronous=OFF", nullptr,
                          nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "quillet_counted", 1, SQLITE_UTF8, &count, &countRead, nullptr,
                                     nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_update_hook(db, &countWritten, &count);
        // _id is the order the rows came in, so it keeps ties in that order.
        rc = sqlite3_exec(db, messageOrder("main.sms").c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(
                db,
                "insert into sorted.sms(_id,thread_id,address,date,date_text,read,status,type,body) "
                "select o.new,s.thread_id,s.address,s.date,s.date_text,s.read,s.status,s.type,"
                "quillet_counted(s.body) from temp.message_order as o cross join main.sms as s "
                "on s._id=o.old order by o.new",
                nullptr, nullptr, nullptr);
        sqlite3_update_hook(db, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = copyDetailsSorted(db);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "detach sorted", nullptr, nullptr, nullptr);
    return rc;
}

// Sorts `sms` inside the file that holds the part data, which stays where it
// is. `sms` is sorted into a temporary table, dropped (a delete would fire
// the trigger that takes each message's parts along) and filled again from
// it; its pages come back from the free list, so the file does not grow.
// The tables that name a message are rewritten the same way, renumbered.
int sortInPlace(sqlite3* db, std::int64_t rows, const SortProgress& progress) {
    SortCount count;
    count.total = rows;
    count.progress = &progress;
    std::vector<std::string> triggers;
    {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db,
                                    "select sql from main.sqlite_master where type='trigger' and "
                                    "tbl_name='sms' and sql is not null order by name",
                                    -1, &s, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
            triggers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            rc = SQLITE_OK;
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            return rc;
    }
    int rc =
        sqlite3_create_function(db, "quillet_counted", 1, SQLITE_UTF8, &count, &countRead, nullptr, nullptr);
    // Each pass over the rows counts them once: two in all. The sorted copy
    // is written and read in order, so a small cache of its own does; the
    // conversion's memory stays that of the main file's cache.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(
            db,
            ("PRAGMA main.cache_size=-" + std::to_string(kSortInPlaceCacheKiB) +
             "; PRAGMA temp.cache_size=-4096; begin; " + messageOrder("main.sms") +
             "create temp table sorted_sms(thread_id INTEGER, address TEXT, date INTEGER, "
             "date_text TEXT, read INTEGER, status INTEGER, type INTEGER, body TEXT); "
             "insert into temp.sorted_sms select s.thread_id,s.address,s.date,s.date_text,s.read,"
             "s.status,s.type,quillet_counted(s.body) from temp.message_order as o cross join "
             "main.sms as s on s._id=o.old order by o.new; "
             "drop table main.sms;")
                .c_str(),
            nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, kBackupTable, nullptr, nullptr, nullptr);
    for (const std::string& trigger : triggers) {
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db,
                          "insert into main.sms(_id,thread_id,address,date,date_text,read,status,type,body) "
                          "select rowid,thread_id,address,date,date_text,read,status,type,"
                          "quillet_counted(body) from temp.sorted_sms order by rowid",
                          nullptr, nullptr, nullptr);
    for (const char* table : kMessageTables) {
        if (rc != SQLITE_OK)
            continue;
        const std::string columns = columnList(db, table, nullptr);
        const std::string copy = std::string("temp.renumbered_") + table;
        const std::string sql = "create table " + copy + "(" + columns + "); insert into " + copy + " " +
                                renumberedRows(db, table) + "; delete from main." + table +
                                "; insert into main." + table + "(" + columns + ") select " + columns +
                                " from " + copy + " order by rowid";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The temporary tables go with the connection, which costs less than
    // giving back their pages one by one.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    return rc;
}

// The statements that made the main database's `type`s named `name` (or
// those on table `table`, for triggers), in order of their names.
std::vector<std::string> statementsThatMade(sqlite3* db, const char* type, const char* name,
                                            const char* table, int* rc) {
    std::vector<std::string> made;
    sqlite3_stmt* s = nullptr;
    *rc = sqlite3_prepare_v2(
        db,
        "select sql from main.sqlite_master where type=?1 and (name=?2 or tbl_name=?3) and "
        "sql is not null order by name",
        -1, &s, nullptr);
    if (*rc == SQLITE_OK) {
        sqlite3_bind_text(s, 1, type, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, name, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, table, -1, SQLITE_STATIC);
        while ((*rc = sqlite3_step(s)) == SQLITE_ROW)
            made.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        *rc = *rc == SQLITE_DONE ? SQLITE_OK : *rc;
    }
    sqlite3_finalize(s);
    return made;
}

// `statement` made with `start` (as SQLite keeps it: its first words in
// capitals), made again with `replacement` in its place; empty when it does
// not start so.
std::string madeAgain(const std::string& statement, const std::string& start,
                      const std::string& replacement) {
    if (statement.size() < start.size() ||
        sqlite3_strnicmp(statement.c_str(), start.c_str(), int(start.size())) != 0)
        return {};
    return replacement + statement.substr(start.size());
}

int makeAsideTables(sqlite3* db) {
    // Made from the backup's own statements: a row given no id is numbered
    // as there, and a message deleted takes its details along.
    std::string sql =
        "PRAGMA temp.cache_size=-4096; PRAGMA main.cache_size=-" + std::to_string(kAsideCacheKiB) + "; ";
    int rc = SQLITE_OK;
    for (const char* table : kTablesKeptAside) {
        for (const std::string& made : statementsThatMade(db, "table", table, "", &rc)) {
            const std::string start = std::string("create table ") + table + "(";
            const std::string again = madeAgain(made, start, "create temp table " + start.substr(13));
            if (again.empty())
                return SQLITE_CORRUPT;
            sql += again + "; ";
        }
        if (rc != SQLITE_OK)
            return rc;
    }
    for (const std::string& made : statementsThatMade(db, "trigger", "", "sms", &rc)) {
        const std::string again = madeAgain(made, "create trigger ", "create temp trigger aside_");
        if (again.empty())
            return SQLITE_CORRUPT;
        sql += again + "; ";
    }
    if (rc != SQLITE_OK)
        return rc;
    // The rows of a message's parts are found by its id, as in the backup.
    sql += "create index temp.aside_message_part_by_message on message_part(message_id, seq)";
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

int writeRowsAside(sqlite3* db, std::int64_t rows, bool inDateOrder, const SortProgress& progress) {
    // Only the rows written are counted: a function over each body, as the
    // sort counts what it reads, would copy every body once more.
    SortCount count;
    count.total = rows;
    count.passes = 1;
    count.progress = &progress;
    int rc = SQLITE_OK;
    // The sorter takes as much memory as the backup's page cache: it sorts
    // within the small one of the reading, spilling to its temporary files,
    // and the rows are then written with a larger one.
    if (!inDateOrder)
        rc = sqlite3_exec(db, messageOrder("temp.sms").c_str(), nullptr, nullptr, nullptr);
    const std::string cache = "PRAGMA main.cache_size=-" + std::to_string(kAsideWrittenCacheKiB);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr);
    for (const char* table : kTablesKeptAside) {
        if (rc != SQLITE_OK)
            break;
        const bool messages = std::string_view(table) == "sms";
        // The message's id is the key of `sms`, and names it in the others.
        const std::string key = messages ? "_id" : "message_id";
        std::string columns;
        std::string values;
        for (const std::string& name : columnNames(db, table)) {
            columns += (columns.empty() ? "" : ",") + name;
            values += values.empty() ? "" : ",";
            if (name == key && !inDateOrder)
                values += "o.new";
            else
                values += "t." + name;
        }
        std::string sql = "insert into main." + std::string(table) + "(" + columns + ") select " + values;
        if (inDateOrder)
            sql += " from temp." + std::string(table) + " as t";
        else
            sql += " from temp.message_order as o cross join temp." + std::string(table) + " as t on t." +
                   key + "=o.old order by o.new";
        if (messages)
            sqlite3_update_hook(db, &countWritten, &count);
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_update_hook(db, nullptr, nullptr);
    }
    return rc;
}
