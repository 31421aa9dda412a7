/*
 * Builds the new backup as a SQLite file under a temporary name beside the destination and names
 * it only at the end. The constructor checks that the destination is free and its folder exists,
 * creates the temporary file and prepares the insert. append() writes rows inside one transaction
 * and tracks whether their dates arrive in order. finish() commits, copies the rows into a second
 * temporary file in date order when needed, then closes and syncs, and commit() renames without
 * replacing. These calls must come in this order; discard(), run by the destructor, deletes any
 * temporary file not yet named.
 */
#include "formats/BackupFile.h"

#include "formats/ConversionError.h"
#include "formats/NewFileSystem.h"
#include "text/LocalPath.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#ifndef NAME_MAX
// Windows allows 255 UTF-16 units in a file name; counting the name's UTF-8
// bytes against that keeps well inside it.
#define NAME_MAX 255
#endif

namespace {

// The page cache of the file being written, and with it the memory of the
// sorter, which spills to temporary files beyond it: a conversion's memory
// must not grow with the size of the backup.
constexpr const char* kWritingPragmas = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                                        "PRAGMA main.locking_mode=EXCLUSIVE; PRAGMA cache_size=-16384; "
                                        "PRAGMA threads=0";

// SQLite calls stopWhenCancelled about once every 20000 virtual machine steps, so a running
// statement stops within that many steps of a cancel.
constexpr int kCancelCheckSteps = 20000;

std::string writeReason(int code, sqlite3* db) {
    // Extended result codes are on, so the low byte gives the primary code. SQLITE_IOERR_WRITE
    // (778) becomes SQLITE_IOERR (10) and falls to the default case, which uses SQLite's own
    // message.
    switch (code & 0xff) {
    case SQLITE_FULL:
        return "the disk is full";
    case SQLITE_INTERRUPT:
        return "cancelled";
    case SQLITE_NOMEM:
        return "out of memory";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return "the new backup cannot be written: permission denied";
    default:
        return std::string("the new backup cannot be written: ") +
               (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    }
}

int stopWhenCancelled(void* flag) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(flag);
    // A non-zero return makes SQLite abandon the statement with SQLITE_INTERRUPT, which
    // writeReason() words as "cancelled".
    return cancel && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// Rows pushed into the sorter and rows written out of it, for the progress
// of the final sort.
struct SortCount {
    std::int64_t read = 0;
    std::int64_t written = 0;
    std::int64_t total = 0;
    const BackupFile::Progress* progress = nullptr;
    double reported = -1;

    void report() {
        // Each row counts twice, once when it is read into the sort and once when it is written
        // out. With 10000 rows all read and half written, this gives 15000 / 20000 = 0.75. With no
        // rows it gives 1.
        const double fraction = total ? double(read + written) / double(2 * total) : 1.0;
        if (*progress && fraction - reported >= 0.005) {
            reported = fraction;
            (*progress)(fraction);
        }
    }
};

void countRead(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* count = static_cast<SortCount*>(sqlite3_user_data(context));
    // Only every 1024th row reports, which keeps the progress check off most rows.
    if ((++count->read & 1023) == 0)
        count->report();
    // The value passes through unchanged; the function is there only to count each row the sort
    // reads.
    sqlite3_result_value(context, arguments[0]);
}

void countWritten(void* data, int, const char*, const char*, sqlite3_int64) {
    auto* count = static_cast<SortCount*>(data);
    if ((++count->written & 1023) == 0)
        count->report();
}

} // namespace

BackupFile::BackupFile(const QString& destination, const std::atomic<bool>* cancel)
    : m_destination(QFileInfo(destination).absoluteFilePath()), m_cancel(cancel) {
    if (NewFileSystem::exists(m_destination))
        throw ConversionError(m_destination.toStdString() + " already exists; Quillet does not replace it");
    const QString folder = QFileInfo(m_destination).absolutePath();
    struct stat info {};
    const int found = ::stat(encodeLocalPath(folder).constData(), &info);
    // errno is saved right after stat, before any other call can change it, so a folder that
    // cannot be reached is told apart from one that is missing.
    const int error = errno;
    if (found != 0 || !S_ISDIR(info.st_mode)) {
        const std::string shown = displayLocalPath(folder).toStdString();
        if (found != 0 && error == EACCES)
            throw ConversionError("the folder " + shown + " cannot be reached: permission denied");
        throw ConversionError("the folder " + shown + " does not exist");
    }
    m_path = makeTemporary("part");

    // makeTemporary() has already created the file, so it is opened without SQLITE_OPEN_CREATE.
    int rc = sqlite3_open_v2(encodeLocalPath(m_path).constData(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_progress_handler(m_db, kCancelCheckSteps, &stopWhenCancelled,
                                 const_cast<std::atomic<bool>*>(m_cancel));
        rc = sqlite3_exec(m_db, kWritingPragmas, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, kBackupTable, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(m_db,
                                "insert into sms(_id,thread_id,address,date,date_text,read,status,type,body) "
                                "values(?,?,?,?,?,?,?,?,?)",
                                -1, &m_insert, nullptr);
    // If any step fails, the temporary file is removed before throwing, and the reason comes from
    // the code of the step that failed.
    if (rc != SQLITE_OK) {
        const std::string reason = writeReason(rc, m_db);
        discard();
        throw ConversionError(reason);
    }
}

BackupFile::~BackupFile() {
    discard();
}

QString BackupFile::makeTemporary(const char* suffix) {
    // Made as any new file of the user, not as QTemporaryFile makes one (0600).
    const QFileInfo target(m_destination);
    // ".NAME.RANDOM.SUFFIX" must fit in a file name as the destination's own
    // name does: a long NAME is cut, a whole character at a time.
    QString name = target.fileName();
    // Room is left for three dots and the random part, which as a 32-bit number in base 36 is at
    // most seven characters. With "part" as the suffix, the name keeps up to 241 bytes.
    const qsizetype room = qsizetype(NAME_MAX) - 10 - qsizetype(std::strlen(suffix));
    // A surrogate pair is chopped whole, so no character beyond the Basic Multilingual Plane is
    // split in half.
    while (encodeLocalPath(name).size() > room)
        name.chop(name.size() >= 2 && name.back().isLowSurrogate() && name[name.size() - 2].isHighSurrogate()
                      ? 2
                      : 1);
    for (int attempt = 0;; ++attempt) {
        const QString path = target.absolutePath() + QStringLiteral("/.") + name + QLatin1Char('.') +
                             QString::number(QRandomGenerator::global()->generate(), 36) + QLatin1Char('.') +
                             QLatin1String(suffix);
        const int error = NewFileSystem::createExclusive(path);
        if (error == 0)
            return path;
        // Only a name that is already taken is retried, up to 101 attempts in all. Any other error
        // stops at once.
        if (error != EEXIST || attempt == 100)
            throw ConversionError("cannot write in the folder " +
                                  displayLocalPath(target.absolutePath()).toStdString() + ": " +
                                  (error == EACCES ? "permission denied" : std::strerror(error)));
    }
}

void BackupFile::fail(int code) const {
    throw ConversionError(writeReason(code, m_db));
}

void BackupFile::append(const BackupRow& row) {
    // One transaction for all the rows; it starts here rather than at once
    // because attaching a database, as a copy in one statement does, cannot
    // happen inside one.
    if (sqlite3_get_autocommit(m_db)) {
        if (const int rc = sqlite3_exec(m_db, "begin", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            fail(rc);
    }
    sqlite3_stmt* s = m_insert;
    auto bindNumber = [s](int column, const std::optional<std::int64_t>& value) {
        if (value)
            sqlite3_bind_int64(s, column, *value);
        else
            sqlite3_bind_null(s, column);
    };
    auto bindText = [s](int column, const std::optional<std::string_view>& value) {
        if (value)
            sqlite3_bind_text(s, column, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(s, column);
    };
    // _id is the order in which rows arrived, starting at 1, and the sort uses it to keep rows
    // with equal dates in that order.
    sqlite3_bind_int64(s, 1, ++m_rows);
    bindNumber(2, row.threadId);
    bindText(3, row.address);
    bindNumber(4, row.date);
    bindText(5, row.dateText);
    bindNumber(6, row.read);
    bindNumber(7, row.status);
    bindNumber(8, row.type);
    bindText(9, row.body);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        fail(rc);

    // SQLite sorts NULL before every number; rows that already come in that
    // order need no second pass.
    if (row.date) {
        if (m_lastDate && *row.date < *m_lastDate)
            m_inDateOrder = false;
        m_lastDate = row.date;
    } else if (m_lastDate) {
        m_inDateOrder = false;
    }
}

void BackupFile::finish(const Progress& progress) {
    // Finalized before sqlite3_close, which fails with SQLITE_BUSY while a statement is still
    // prepared.
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    if (!sqlite3_get_autocommit(m_db)) {
        if (const int rc = sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            fail(rc);
    }
    if (!m_inDateOrder)
        sortIntoDateOrder(progress);
    if (const int rc = sqlite3_close(m_db); rc != SQLITE_OK)
        fail(rc);
    m_db = nullptr;
    // Written with syncing off for speed; one sync now makes it durable before
    // it gets its name.
    NewFileSystem::syncFile(m_path);
    m_finished = true;
    if (progress)
        progress(1.0);
}

void BackupFile::sortIntoDateOrder(const Progress& progress) {
    m_sortedPath = makeTemporary("sorting");
    const QByteArray sortedPath = encodeLocalPath(m_sortedPath);
    SortCount count;
    count.total = m_rows;
    count.progress = &progress;

    sqlite3_stmt* attach = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "attach ?1 as sorted", -1, &attach, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(attach, 1, sortedPath.constData(), int(sortedPath.size()), SQLITE_STATIC);
        rc = sqlite3_step(attach);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(attach);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "PRAGMA sorted.journal_mode=OFF; PRAGMA sorted.synchronous=OFF", nullptr,
                          nullptr, nullptr);
    if (rc == SQLITE_OK) {
        // This expects kBackupTable to begin with the 16 characters "create table sms". They are
        // replaced so the same table is made in the attached file.
        const std::string table = std::string(kBackupTable).replace(0, 16, "create table sorted.sms");
        rc = sqlite3_exec(m_db, table.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(m_db, "quillet_counted", 1, SQLITE_UTF8, &count, &countRead, nullptr,
                                     nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_update_hook(m_db, &countWritten, &count);
        // _id is the order the rows came in, so it keeps ties in that order.
        rc = sqlite3_exec(m_db,
                          "insert into sorted.sms(thread_id,address,date,date_text,read,status,type,body) "
                          "select thread_id,address,date,date_text,read,status,type,quillet_counted(body) "
                          "from main.sms order by date,_id",
                          nullptr, nullptr, nullptr);
        // The hook is removed before `count`, a local, goes out of scope.
        sqlite3_update_hook(m_db, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "detach sorted", nullptr, nullptr, nullptr);
    // After a failure m_sortedPath is still set, so discard() removes both files.
    if (rc != SQLITE_OK)
        fail(rc);

    ::unlink(encodeLocalPath(m_path).constData());
    m_path = m_sortedPath;
    m_sortedPath.clear();
}

void BackupFile::commit() {
    if (!m_finished)
        throw ConversionError("the new backup is not finished");
    // renameNoReplace refuses an existing destination, so a file created there since the
    // constructor's check is still not replaced.
    if (const int error = NewFileSystem::renameNoReplace(m_path, m_destination); error != 0) {
        if (error == EEXIST)
            throw ConversionError(m_destination.toStdString() +
                                  " already exists; Quillet does not replace it");
        throw ConversionError("cannot name the new backup " + m_destination.toStdString() + ": " +
                              std::strerror(error));
    }
    // Cleared so the destructor's discard() does not delete the backup that now has its name.
    m_path.clear();
    // Syncing the folder makes the new name durable as well as the file's contents.
    NewFileSystem::syncFolder(QFileInfo(m_destination).absolutePath());
}

void BackupFile::discard() {
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    for (QString* path : {&m_path, &m_sortedPath}) {
        if (!path->isEmpty())
            ::unlink(encodeLocalPath(*path).constData());
        path->clear();
    }
    // A discarded backup can no longer be committed.
    m_finished = false;
}
