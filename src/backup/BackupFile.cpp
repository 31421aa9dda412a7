/*
 * Builds a new backup as an SQLite file under a temporary name in the destination folder, and
 * gives it its final name only once it is complete. Message rows, their details, addresses,
 * reactions, parts and part pieces are gathered into RowBatch buffers and written many to a
 * statement, inside one transaction that begin() opens when it is first needed. People are looked
 * up through caches that stand in front of the person table. The calls run in this order: the
 * constructor, then append() and the other add calls, then finish(), which flushes, commits, sorts
 * by date where needed, closes and syncs, then commit(), which renames. A failure throws
 * ConversionError in the words of writeReason(), and discard() removes any temporary file that is
 * left.
 */
#include "backup/BackupFile.h"

#include "backup/ConversionError.h"
#include "backup/DateOrderSort.h"
#include "platform/LocalPath.h"
#include "platform/NewFileSystem.h"
#include "text/Address.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pages of 16 KB: an attachment of a few kilobytes is one page rather than a
// chain of them, and the file is written in a quarter as many writes.
const std::string kWritingPragmas =
    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
    "PRAGMA main.locking_mode=EXCLUSIVE; PRAGMA threads=0; PRAGMA page_size=16384; PRAGMA cache_size=-" +
    std::to_string(kWritingCacheKiB);

// The progress handler runs once per this many virtual machine steps. When the cancel flag is set
// it stops the running statement with SQLITE_INTERRUPT, which writeReason() calls cancelled.
constexpr int kCancelCheckSteps = 20000;

// More pairs of address and conversation than this are not kept: the
// contact pass reads them from the rows instead. Each pair held costs about
// a hundred bytes, and the conversion's memory must stay within its bound.
constexpr std::size_t kAddressesKept = 20000;
// Pieces of part bytes this small are written many to a statement.
constexpr std::size_t kSmallPiece = 4096;
// Attachment bytes written between two starts of writing the file to disk.
constexpr std::int64_t kWrittenBehind = std::int64_t(64) << 20;

// A row of `sms` with a longer body is written on its own, from where the
// body is, rather than copied into a batch.
constexpr std::size_t kBatchedBody = 64 * 1024;

std::string writeReason(int code, sqlite3* db) {
    // Extended result codes are on (see the constructor), so the low byte picks the primary code:
    // SQLITE_READONLY_DBMOVED, for one, reads as SQLITE_READONLY. Other codes use the connection's
    // own message, or SQLite's fixed text for the code when there is no connection.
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
    // A null flag never stops anything. A relaxed load is enough because the flag carries no other
    // data with it.
    return cancel && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// With SQLITE_STATIC the bytes are not copied, so they must stay alive until the statement has
// been stepped; run() steps at once and clears the bindings. An absent value binds NULL, not empty
// text.
void bindText(sqlite3_stmt* s, int column, const std::optional<std::string_view>& value) {
    if (value)
        sqlite3_bind_text(s, column, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(s, column);
}

// Steps a statement that returns no row; the code of a failure.
int run(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    // Resetting the statement and clearing its bindings lets the cached statement be bound again
    // on the next call, and leaves it holding no pointer to the caller's bytes.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Indexes into m_statements, the statements that statement() prepares once and keeps until
// dropStatements().
enum Slot {
    FindPerson,
    AddPerson,
    NamePerson,
    Conversation,
    Member,
    PartPiece,
    Conversion,
};

// The first column of the first row of `sql`, or `fallback`.
std::int64_t queryNumber(sqlite3* db, const char* sql, std::int64_t fallback) {
    // The fallback also stands when the statement cannot be prepared; finalizing a null statement
    // does nothing.
    sqlite3_stmt* s = nullptr;
    std::int64_t value = fallback;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return value;
}

} // namespace

BackupFile::BackupFile(const QString& destination, const std::atomic<bool>* cancel)
    : m_destination(QFileInfo(destination).absoluteFilePath()), m_cancel(cancel),
      m_folder(QFileInfo(m_destination).absolutePath()) {
    // Checked again in commit(), whose rename refuses to replace a file that appears under this
    // name in the meantime.
    if (NewFileSystem::exists(m_destination))
        throw ConversionError(m_destination.toStdString() + " already exists; Quillet does not replace it");
    const QString folder = QFileInfo(m_destination).absolutePath();
    // Permission denied has its own words; any other error reads as a missing folder.
    if (const int error = notAFolderError(folder); error != 0) {
        const std::string shown = displayLocalPath(folder).toStdString();
        if (error == EACCES)
            throw ConversionError("the folder " + shown + " cannot be reached: permission denied");
        throw ConversionError("the folder " + shown + " does not exist");
    }
    m_path = makeTemporary();

    // Opened without SQLITE_OPEN_CREATE, because makeTemporary() has already made the file. With
    // NOMUTEX, the connection must not be used by two threads at once.
    int rc = sqlite3_open_v2(encodeLocalPath(m_path).constData(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(m_db, 1);
        // The const_cast is only for SQLite's void* argument; stopWhenCancelled only reads the
        // flag.
        sqlite3_progress_handler(m_db, kCancelCheckSteps, &stopWhenCancelled,
                                 const_cast<std::atomic<bool>*>(m_cancel));
        rc = sqlite3_exec(m_db, kWritingPragmas.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = createBackupTables(m_db);
    if (rc != SQLITE_OK) {
        // The reason is read before discard(), because discard() closes the connection whose
        // message the reason may quote.
        const std::string reason = writeReason(rc, m_db);
        discard();
        throw ConversionError(reason);
    }
}

// Removes the temporary files of an unfinished or failed backup; after commit() only the
// statements and the connection are left to release.
BackupFile::~BackupFile() {
    discard();
}

QString BackupFile::makeTemporary() {
    // Made as any new file of the user, not as QTemporaryFile makes one (0600);
    // SQLite writes it by its path.
    QString name;
    // The temporary name is chosen by m_folder. The handle is closed at once so that SQLite alone
    // holds the file.
    const int error = m_folder.createTemporary(&name);
    if (error != 0)
        throw ConversionError("cannot write in the folder " +
                              displayLocalPath(QFileInfo(m_destination).absolutePath()).toStdString() + ": " +
                              (error == EACCES ? "permission denied" : std::strerror(error)));
    m_folder.close();
    return m_folder.filePath(name);
}

// Always throws, turning the code into the words of writeReason().
void BackupFile::fail(int code) const {
    throw ConversionError(writeReason(code, m_db));
}

void BackupFile::begin() {
    // One transaction for all the rows; it starts with the first rather than
    // at once because attaching a database, as a copy in one statement does,
    // cannot happen inside one.
    if (sqlite3_get_autocommit(m_db)) {
        if (const int rc = sqlite3_exec(m_db, "begin", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            fail(rc);
    }
}

std::int64_t BackupFile::append(const BackupRow& row) {
    begin();
    // m_rows becomes the number this row will have. writeBatch() compares it with the last rowid
    // SQLite gave the row batch.
    m_rows = nextMessageId();
    // A long body is not copied: the batch is written at once, from where it is.
    const bool longBody = row.body && row.body->size() > kBatchedBody;
    RowBatch& b = m_rowBatch;
    // The rows are numbered from 1 in the order they come, as SQLite numbers
    // them when given none, which spares it a search for the place of each;
    // writeBatch() checks that the numbers are the ones returned here.
    b.add(std::optional<std::int64_t>());
    b.add(row.threadId);
    b.add(row.address);
    b.add(row.date);
    b.add(row.dateText);
    b.add(row.read);
    b.add(row.status);
    b.add(row.type);
    // The uncopied body points into the caller's row, so the batch is written before append()
    // returns, while those bytes still exist.
    if (longBody)
        b.addUncopied(*row.body);
    else
        b.add(row.body);
    if (b.endRow() || longBody)
        writeBatch(b);
    // Pairs are tracked only until the list first grows past kAddressesKept; after that
    // m_addressesKept stays false for the rest of the backup.
    if (m_addressesKept && row.address && !row.address->empty()) {
        m_addressKey.assign(*row.address);
        // The NUL keeps the address and the thread apart in the key: address A in thread 7 gives
        // A, a NUL, then "7", and a row without a thread ends at the NUL.
        m_addressKey += '\0';
        if (row.threadId)
            m_addressKey += std::to_string(*row.threadId);
        const std::size_t hash = recentTextHash(m_addressKey);
        // The small recent cache is checked first and the full set only when it misses, so an
        // address repeated row after row costs no set lookup.
        if (!m_recentAddressKeys.find(hash, m_addressKey)) {
            m_recentAddressKeys.keep(hash, m_addressKey, 0);
            if (m_addressKeys.insert(m_addressKey).second) {
                m_addressesSeen.emplace_back(std::string(*row.address), row.threadId);
                if (m_addressesSeen.size() > kAddressesKept)
                    forgetAddressesSeen();
            }
        }
    }

    // SQLite sorts NULL before every number; rows that already come in that
    // order need no second pass.
    if (row.date) {
        // Example: dates 5 then 3 clear m_inDateOrder, and so does a row without a date that
        // follows a dated one. Rows without a date before the first dated row leave it set,
        // because m_lastDate is still empty.
        if (m_lastDate && *row.date < *m_lastDate)
            m_inDateOrder = false;
        m_lastDate = row.date;
    } else if (m_lastDate) {
        m_inDateOrder = false;
    }
    return m_rows;
}

void BackupFile::keepRowsAside() {
    // This works only before the first row and only once; finish() then writes the kept rows
    // through writeRowsAside().
    if (m_aside || m_rows > 0)
        return;
    if (const int rc = makeAsideTables(m_db); rc != SQLITE_OK)
        fail(rc);
    m_aside = true;
}

sqlite3* BackupFile::writingConnection() {
    // Every batched row goes in first, so statements made on the connection see all of them.
    writeBatches();
    // Statements on it may change the rows, and add people.
    forgetAddressesSeen();
    // Outside statements may insert people this object does not remember, so an address missing
    // from m_people no longer proves that it is new.
    m_allPeopleKnown = false;
    return m_db;
}

Statement BackupFile::query(std::string_view sql) {
    return Statement(writingConnection(), sql, [this](sqlite3*, int code) { fail(code); });
}

// Turns address tracking off for good: append() checks m_addressesKept before it adds anything.
void BackupFile::forgetAddressesSeen() {
    m_addressesKept = false;
    m_addressesSeen = {};
    m_addressKeys = {};
}

std::optional<std::vector<BackupFile::AddressSeen>> BackupFile::takeAddressesSeen() {
    // A second call returns nothing, since taking the pairs turns tracking off.
    if (!m_addressesKept)
        return std::nullopt;
    std::vector<AddressSeen> seen = std::move(m_addressesSeen);
    forgetAddressesSeen();
    return seen;
}

void BackupFile::writeBatch(RowBatch& batch) {
    // An empty batch neither opens the transaction nor checks numbers.
    if (batch.empty())
        return;
    begin();
    if (const int rc = batch.write(m_db); rc != SQLITE_OK)
        fail(rc);
    // Only these two batches have their numbers tracked here: m_rows from append() and
    // m_detailsLast from addDetails().
    if ((&batch == &m_rowBatch && sqlite3_last_insert_rowid(m_db) != m_rows) ||
        (&batch == &m_detailBatch && sqlite3_last_insert_rowid(m_db) != m_detailsLast))
        throw ConversionError("the new backup's messages were not numbered in order");
}

void BackupFile::writeBatches() {
    // After finish() or discard() there is no connection, so there is nothing to write.
    if (!m_db)
        return;
    writeBatch(m_rowBatch);
    writeBatch(m_detailBatch);
    writeBatch(m_addressBatch);
    writeBatch(m_reactionBatch);
    writeBatch(m_partBatch);
    writeBatch(m_pieceBatch);
}

void BackupFile::finish(const Progress& progress) {
    writeBatches();
    if (m_aside) {
        // The rows kept aside are written now, and m_inDateOrder tells writeRowsAside() whether
        // they came in order; after that the file is taken to be in order.
        if (const int rc = writeRowsAside(m_db, m_rows, m_inDateOrder, progress); rc != SQLITE_OK)
            fail(rc);
        m_aside = false;
        m_inDateOrder = true;
    }
    // The cached statements are finalized before the commit and the close, because sqlite3_close()
    // refuses a connection that still has unfinalized statements.
    dropStatements();
    if (!sqlite3_get_autocommit(m_db)) {
        if (const int rc = sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            fail(rc);
    }
    // Sorting happens after the commit, and a staging file is left unsorted and, further down,
    // unsynced. When part bytes are present the file is sorted where it is; otherwise the rows are
    // copied into a new file in date order.
    if (!m_inDateOrder && !m_staging) {
        if (queryNumber(m_db, "select exists(select 1 from message_part_data)", 0))
            sortInPlace(progress);
        else
            sortIntoDateOrder(progress);
    }
    if (const int rc = sqlite3_close(m_db); rc != SQLITE_OK)
        fail(rc);
    // A null connection tells writeBatches() and discard() that the file is closed.
    m_db = nullptr;
    // Written with syncing off for speed; one sync now makes it durable before
    // it gets its name.
    if (!m_staging)
        NewFileSystem::syncFile(m_path);
    // Only from here on may commit() rename the file.
    m_finished = true;
    if (progress)
        progress(1.0);
}

void BackupFile::sortIntoDateOrder(const Progress& progress) {
    // The sorted copy gets its own temporary name in the same folder. m_sortedPath holds that name
    // so that discard() removes the copy if the sort fails.
    m_sortedPath = makeTemporary();
    std::string notMade;
    if (const int rc = sortIntoNewFile(m_db, encodeLocalPath(m_sortedPath), m_rows, progress, &notMade);
        rc != SQLITE_OK) {
        // When notMade is set, it is added to the reason, except when the disk is full, whose
        // words say enough; other failures take the connection's message.
        if (!notMade.empty())
            throw ConversionError(writeReason(rc, nullptr) + (rc == SQLITE_FULL ? "" : ": " + notMade));
        fail(rc);
    }
    // This runs only after success: the unsorted file goes, and the sorted one takes its place in
    // m_path. Clearing m_sortedPath stops discard() from removing the sorted file.
    unlinkLocalPath(m_path);
    m_path = m_sortedPath;
    m_sortedPath.clear();
}

void BackupFile::sortInPlace(const Progress& progress) {
    // The leading :: calls the free function from the sorting code, not this member.
    if (const int rc = ::sortInPlace(m_db, m_rows, progress); rc != SQLITE_OK)
        fail(rc);
}

void BackupFile::commit() {
    // A file that finish() did not complete never gets the final name.
    if (!m_finished)
        throw ConversionError("the new backup is not finished");
    // The rename refuses to replace, so a file made at the destination after the constructor's
    // check is kept and reported.
    if (const int error =
            m_folder.renameNoReplace(QFileInfo(m_path).fileName(), QFileInfo(m_destination).fileName());
        error != 0) {
        if (error == EEXIST)
            throw ConversionError(m_destination.toStdString() +
                                  " already exists; Quillet does not replace it");
        throw ConversionError("cannot name the new backup " + m_destination.toStdString() + ": " +
                              std::strerror(error));
    }
    // Cleared so that the destructor's discard() leaves the named backup alone; the folder sync
    // makes the new name durable.
    m_path.clear();
    m_folder.sync();
}

// Removes the parts of messages numbered above m_rows, and the pieces of openPart, whose part row
// may not be written yet. Pieces go first because their delete finds parts through message_part.
// Example: with m_rows at 10 and openPart 42, pass 0 deletes the pieces of part 42 and of every
// part of messages 11 and up, and pass 1 deletes those parts.
void BackupFile::dropPartsWithoutRow(std::int64_t openPart) {
    writeBatches();
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(m_db,
                                "delete from message_part_data where part_id = ?2 or part_id in "
                                "(select id from message_part where message_id > ?1)",
                                -1, &s, nullptr);
    for (int pass = 0; pass < 2 && rc == SQLITE_OK; ++pass) {
        sqlite3_bind_int64(s, 1, m_rows);
        // ?2 exists only in the first statement.
        if (pass == 0)
            sqlite3_bind_int64(s, 2, openPart);
        rc = sqlite3_step(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        sqlite3_finalize(s);
        s = nullptr;
        if (rc == SQLITE_OK && pass == 0)
            rc = sqlite3_prepare_v2(m_db, "delete from message_part where message_id > ?1", -1, &s, nullptr);
    }
    // Finalizes whatever a failed step or prepare left behind; a null statement is a no-op.
    sqlite3_finalize(s);
    if (rc != SQLITE_OK)
        fail(rc);
}

// The batches are reset and each cached statement is finalized; a cleared slot is prepared again
// if statement() is called later.
void BackupFile::dropStatements() {
    for (RowBatch* batch :
         {&m_rowBatch, &m_detailBatch, &m_addressBatch, &m_reactionBatch, &m_partBatch, &m_pieceBatch})
        batch->reset();
    for (sqlite3_stmt*& statement : m_statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

void BackupFile::discard() {
    dropStatements();
    if (m_db) {
        // Its result is ignored, because this also runs on the way out of errors.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // After commit() m_path is empty, so only temporary files are removed; a backup that was never
    // committed leaves no file.
    for (QString* path : {&m_path, &m_sortedPath}) {
        if (!path->isEmpty())
            unlinkLocalPath(*path);
        path->clear();
    }
    m_finished = false;
}

sqlite3_stmt* BackupFile::statement(int which, const char* sql) {
    // Each slot is prepared on first use with the SQL of that call; later calls return the same
    // statement, whatever SQL they pass.
    sqlite3_stmt*& s = m_statements[which];
    if (!s) {
        if (const int rc = sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr); rc != SQLITE_OK)
            fail(rc);
    }
    // begin() comes after the prepare, so every write made with the statement lies inside the
    // single transaction.
    begin();
    return s;
}

// Example: with m_detailsGreatest at 7, id 8 is added as NULL and SQLite gives it 8, one past the
// greatest rowid; id 5 is added as 5. m_detailsLast is the last rowid that writeBatch() expects.
void BackupFile::addDetails(std::int64_t messageId, const MessageDetails& d) {
    RowBatch& b = m_detailBatch;
    // Mostly the next number after the greatest so far, which SQLite gives
    // when given none, as for the rows of sms.
    if (messageId == m_detailsGreatest + 1)
        b.add(std::optional<std::int64_t>());
    else
        b.add(messageId);
    m_detailsGreatest = std::max(m_detailsGreatest, messageId);
    m_detailsLast = messageId;
    b.add(d.sourceTable);
    b.add(d.sourceId);
    b.add(d.dateSent);
    b.add(d.dateRead);
    b.add(d.dateDelivered);
    b.add(d.dateEdited);
    b.add(d.dateRetracted);
    b.add(d.seen);
    b.add(d.subId);
    b.add(d.serviceCenter);
    b.add(d.subject);
    b.add(d.locked);
    b.add(d.errorCode);
    b.add(d.service);
    b.add(d.senderId);
    b.add(d.note);
    b.add(d.extra);
    if (b.endRow())
        writeBatch(b);
}

std::int64_t BackupFile::person(std::string_view address, std::optional<std::string_view> name,
                                std::string_view nameSource) {
    // A name given may be new to the person: that one takes the whole way.
    const bool naming = name && !name->empty();
    // People are looked up in three steps, cheapest first: m_spelt, a small recent cache keyed by
    // the exact spelling; m_peopleAsSpelt, a map of spellings that holds up to m_peopleKept
    // entries; then personByKey() by the normalised address. A given name skips the first two
    // steps, because only personByKey() can record it.
    const std::size_t hash = recentTextHash(address);
    if (!naming) {
        if (const std::optional<std::int64_t> recent = m_spelt.find(hash, address))
            return *recent;
    }
    std::int64_t id = 0;
    if (const auto known = naming ? m_peopleAsSpelt.end() : m_peopleAsSpelt.find(address);
        known != m_peopleAsSpelt.end()) {
        id = known->second;
    } else {
        id = personByKey(address, name, nameSource);
        if (m_peopleAsSpelt.size() < m_peopleKept)
            m_peopleAsSpelt.emplace(address, id);
    }
    // Kept in the recent cache on every path, so the same spelling coming next is answered at
    // once.
    m_spelt.keep(hash, address, id);
    return id;
}

std::int64_t BackupFile::personByKey(std::string_view address, std::optional<std::string_view> name,
                                     std::string_view nameSource) {
    std::string key = normaliseAddress(address);
    const bool naming = name && !name->empty();
    const auto known = m_people.find(key);
    // A remembered person is enough, unless a name is given and the remembered person has none.
    if (known != m_people.end() && (known->second.named || !naming))
        return known->second.id;
    int rc = SQLITE_DONE;
    // While every row of person is remembered, an address not remembered is
    // new: no look in the table is needed to know it.
    if (known != m_people.end() || !m_allPeopleKnown) {
        // Example: an address first seen without a name is inserted with a NULL name and
        // remembered as unnamed. When it comes again with a name, this lookup finds the unnamed
        // row, the update names it, and it is remembered as named.
        sqlite3_stmt* find = statement(FindPerson, "select id,name is null from person where normalized=?");
        bindText(find, 1, std::string_view(key));
        rc = sqlite3_step(find);
        const std::int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
        const bool unnamed = rc == SQLITE_ROW && sqlite3_column_int(find, 1) != 0;
        sqlite3_reset(find);
        sqlite3_clear_bindings(find);
        if (rc == SQLITE_ROW) {
            if (unnamed && naming) {
                sqlite3_stmt* s = statement(NamePerson, "update person set name=?,name_source=? where id=?");
                bindText(s, 1, name);
                bindText(s, 2, nameSource);
                sqlite3_bind_int64(s, 3, id);
                if ((rc = run(s)) != SQLITE_OK)
                    fail(rc);
            }
            // A row that is found is remembered as named if it already had a name or has just been
            // given one.
            remember(std::move(key), id, !unnamed || naming);
            return id;
        }
        // SQLITE_DONE means there is no row, and it falls through to the insert.
        if (rc != SQLITE_DONE)
            fail(rc);
    }
    sqlite3_stmt* s =
        statement(AddPerson, "insert into person(address,normalized,name,name_source) values(?,?,?,?)");
    bindText(s, 1, address);
    bindText(s, 2, std::string_view(key));
    // An empty name is stored as NULL, and so is its source.
    bindText(s, 3, naming ? name : std::nullopt);
    bindText(s, 4, naming ? std::optional<std::string_view>(nameSource) : std::nullopt);
    if ((rc = run(s)) != SQLITE_OK)
        fail(rc);
    const std::int64_t id = sqlite3_last_insert_rowid(m_db);
    remember(std::move(key), id, naming);
    return id;
}

void BackupFile::remember(std::string key, std::int64_t id, bool named) {
    // New keys are kept only while fewer than m_peopleKept are held; a known key is always
    // updated. A key that is not kept clears m_allPeopleKnown, so later misses look in the table.
    if (m_people.size() < m_peopleKept || m_people.contains(key))
        m_people[std::move(key)] = {id, named};
    else
        m_allPeopleKnown = false;
}

void BackupFile::addAddress(std::int64_t messageId, int seq, std::int64_t personId, AddressKind kind) {
    RowBatch& b = m_addressBatch;
    b.add(messageId);
    b.add(std::int64_t(seq));
    b.add(personId);
    b.add(std::int64_t(kind));
    if (b.endRow())
        writeBatch(b);
}

void BackupFile::setConversation(std::int64_t threadId, std::optional<std::string_view> name, bool isGroup,
                                 std::optional<std::string_view> sourceId) {
    // With insert or replace, a later call for the same conversation replaces the earlier row
    // wherever the table's keys conflict.
    sqlite3_stmt* s = statement(Conversation, "insert or replace into conversation(thread_id,name,is_group,"
                                              "source_id) values(?,?,?,?)");
    sqlite3_bind_int64(s, 1, threadId);
    bindText(s, 2, name);
    sqlite3_bind_int(s, 3, isGroup ? 1 : 0);
    bindText(s, 4, sourceId);
    if (const int rc = run(s); rc != SQLITE_OK)
        fail(rc);
}

void BackupFile::addMember(std::int64_t threadId, int seq, std::int64_t personId) {
    sqlite3_stmt* s = statement(
        Member, "insert or replace into conversation_member(thread_id,seq,person_id) values(?,?,?)");
    sqlite3_bind_int64(s, 1, threadId);
    sqlite3_bind_int(s, 2, seq);
    sqlite3_bind_int64(s, 3, personId);
    if (const int rc = run(s); rc != SQLITE_OK)
        fail(rc);
}

void BackupFile::addReaction(std::int64_t messageId, int seq, const ReactionDetails& r) {
    RowBatch& b = m_reactionBatch;
    b.add(messageId);
    b.add(std::int64_t(seq));
    b.add(r.personId);
    b.add(std::int64_t(r.fromMe ? 1 : 0));
    b.add(std::optional<std::string_view>(r.kind));
    b.add(std::int64_t(r.removed ? 1 : 0));
    b.add(r.date);
    b.add(r.text);
    if (b.endRow())
        writeBatch(b);
}

// Parts are numbered here, one more than the last, and not by SQLite, because their pieces name
// the id before finish() writes the part's row.
BackupFile::Part BackupFile::beginPart(std::int64_t messageId, int seq, const PartDetails& details) {
    begin();
    return Part(*this, ++m_parts, messageId, seq, details);
}

BackupFile::Part::Part(BackupFile& file, std::int64_t id, std::int64_t messageId, int seq,
                       const PartDetails& details)
    : m_file(&file), m_id(id), m_messageId(messageId), m_seq(seq) {
    describe(details);
}

void BackupFile::Part::describe(const PartDetails& d) {
    // The strings are copied, so the views in PartDetails need not outlive the call. Their order
    // matches the six columns that finish() writes after seq.
    const std::optional<std::string_view> given[] = {d.contentType,     d.name, d.charset, d.contentId,
                                                     d.contentLocation, d.extra};
    for (int i = 0; i < 6; ++i) {
        if (given[i])
            m_details[i].emplace(*given[i]);
        else
            m_details[i].reset();
    }
}

void BackupFile::Part::write(const char* data, std::int64_t size) {
    while (size > 0) {
        // Example: with 100 bytes buffered and a write of kPartPiece bytes, kPartPiece minus 100
        // of them fill the buffer, which is flushed, and the last 100 start it again. A later
        // write of kPartPiece bytes or more, with an empty buffer, skips the copy.
        if (m_buffer.empty() && size >= kPartPiece) {
            // A whole piece goes in as it is, without a copy.
            writePiece(std::string_view(data, std::size_t(kPartPiece)));
            data += kPartPiece;
            size -= kPartPiece;
            m_size += kPartPiece;
            continue;
        }
        const std::int64_t room = kPartPiece - std::int64_t(m_buffer.size());
        const std::int64_t n = std::min(room, size);
        m_buffer.append(data, std::size_t(n));
        data += n;
        size -= n;
        m_size += n;
        if (std::int64_t(m_buffer.size()) == kPartPiece)
            flush();
    }
}

void BackupFile::Part::flush() {
    if (m_buffer.empty())
        return;
    writePiece(m_buffer);
    m_buffer.clear();
}

void BackupFile::Part::writePiece(std::string_view bytes) {
    // Small pieces share the piece batch. A larger piece is stepped at once on its own statement,
    // so its bytes, bound SQLITE_STATIC, need to last only through this call.
    if (bytes.size() <= kSmallPiece) {
        // Most parts are a line of text or a layout: they go many to a statement.
        RowBatch& b = m_file->m_pieceBatch;
        b.add(m_id);
        b.add(std::int64_t(m_pieces++));
        b.addBlob(bytes);
        if (b.endRow())
            m_file->writeBatch(b);
    } else {
        sqlite3_stmt* s =
            m_file->statement(PartPiece, "insert into message_part_data(part_id,seq,data) values(?,?,?)");
        sqlite3_bind_int64(s, 1, m_id);
        sqlite3_bind_int(s, 2, m_pieces++);
        sqlite3_bind_blob(s, 3, bytes.data(), int(bytes.size()), SQLITE_STATIC);
        if (const int rc = run(s); rc != SQLITE_OK)
            m_file->fail(rc);
    }
    // m_unsynced counts bytes over all parts of the file, and starts again at zero each time
    // writing to disk is started.
    m_file->m_unsynced += std::int64_t(bytes.size());
    // Attachment bytes go on to the disk as they come, rather than all at the
    // end, when the file is made durable.
    if (m_file->m_unsynced >= kWrittenBehind) {
        m_file->m_unsynced = 0;
        NewFileSystem::startWriting(m_file->m_path);
    }
}

void BackupFile::Part::finishWith(std::string_view last, std::optional<std::string_view> note) {
    // When last is empty and so is the buffer, it goes through write(), which does nothing for
    // zero bytes, so no empty piece is stored.
    if (m_buffer.empty() && !last.empty() && std::int64_t(last.size()) <= kPartPiece) {
        // A part that fits one piece goes in as it is, without a copy.
        writePiece(last);
        m_size += std::int64_t(last.size());
    } else {
        write(last.data(), std::int64_t(last.size()));
    }
    // The note becomes the part's missing reason.
    finish(note);
}

void BackupFile::Part::takeBack(std::string& bytes) {
    // The batches are written first, so every piece of this part is in the table to be read.
    m_file->writeBatches();
    sqlite3* db = m_file->m_db;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "select data from message_part_data where part_id=? order by seq", -1, &s,
                                nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, m_id);
        // Pieces are appended in seq order after whatever bytes already holds and are then
        // deleted; the buffered tail follows, and the part counts from zero again.
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            bytes.append(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                         std::size_t(sqlite3_column_bytes(s, 0)));
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(s);
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db, "delete from message_part_data where part_id=?", -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(s, 1, m_id);
            rc = run(s);
        }
        sqlite3_finalize(s);
    }
    if (rc != SQLITE_OK)
        m_file->fail(rc);
    bytes += m_buffer;
    m_buffer.clear();
    m_size = 0;
    m_pieces = 0;
}

void BackupFile::Part::finish(std::optional<std::string_view> missing,
                              std::optional<std::int64_t> declaredSize) {
    flush();
    // Releases the memory of the buffer, which the clear() in flush() keeps.
    m_buffer.shrink_to_fit();
    // Example: a part with a missing reason and no pieces has no data, and takes declaredSize, say
    // 2048, or 0 when none is given. A part with pieces counts its own bytes even when a reason is
    // given.
    const bool hasData = m_pieces > 0 || !missing;
    RowBatch& b = m_file->m_partBatch;
    b.add(m_id);
    b.add(m_messageId);
    b.add(std::int64_t(m_seq));
    for (const std::optional<std::string>& detail : m_details)
        b.add(detail ? std::optional<std::string_view>(*detail) : std::nullopt);
    b.add(hasData ? m_size : declaredSize.value_or(0));
    b.add(std::int64_t(hasData ? 1 : 0));
    b.add(missing);
    if (b.endRow())
        m_file->writeBatch(b);
}

void BackupFile::recordConversion(const ConversionRecord& record) {
    writeBatches(); // the parts are counted
    // The fixed id 1 makes the conversion one row per backup. The part and person counts come from
    // the tables, not from the record, and converted_at is the current UTC time.
    sqlite3_stmt* s =
        statement(Conversion,
                  "insert into conversion(id,source_kind,source_name,source_size,source_sha256,converted_at,"
                  "quillet_version,messages,conversations,parts,people,notes) values(1,?,?,?,?,"
                  "strftime('%Y-%m-%dT%H:%M:%SZ','now'),?,?,?,(select count(*) from message_part),"
                  "(select count(*) from person),?)");
    const QFileInfo source(record.sourcePath);
    // Without a given name, the file name of the source path is stored.
    const std::string name =
        (record.sourceName.isEmpty() ? source.fileName() : record.sourceName).toStdString();
    const std::string notes = record.notes.join(QLatin1Char('\n')).toStdString();
    bindText(s, 1, std::string_view(record.sourceKind));
    bindText(s, 2, std::string_view(name));
    // QFileInfo::size() gives 0 for a source path that does not exist.
    sqlite3_bind_int64(s, 3, source.size());
    // An empty hash, or no notes, is stored as NULL; the notes are stored one per line.
    bindText(s, 4,
             record.sourceSha256.empty() ? std::nullopt
                                         : std::optional<std::string_view>(record.sourceSha256));
    bindText(s, 5, std::string_view(QUILLET_VERSION));
    sqlite3_bind_int64(s, 6, record.messages);
    sqlite3_bind_int64(s, 7, record.conversations);
    bindText(s, 8, notes.empty() ? std::nullopt : std::optional<std::string_view>(notes));
    if (const int rc = run(s); rc != SQLITE_OK)
        fail(rc);
}
