#include "store/Database.h"

#include "platform/LocalPath.h"
#include "store/DatabaseError.h"
#include "store/LikeFunction.h"
#include "store/PrivateCopy.h"
#include "store/RowidName.h"
#include "store/Statement.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

namespace {
// How long a write waits for another program that holds the file locked.
constexpr int kBusyTimeoutMs = 2000;

// Snapshot: what is there now, read-only: the file as immutable, or a
// private copy of it and its -wal file when that holds rows.
enum class Access { ReadWrite, ReadOnly, Snapshot };

struct OpenFailure {
    int code = SQLITE_OK;
    std::string message;
};

// SQLite's URI for `path` with immutable=1: it then neither locks the file
// nor looks for a -wal or -shm file beside it. Every byte of the path but
// the separators is escaped, so no name can add a parameter of its own.
QByteArray immutableUri(const QString& path) {
    const QByteArray absolute = encodeLocalPath(QFileInfo(path).absoluteFilePath());
    return "file://" + absolute.toPercentEncoding("/") + "?immutable=1";
}

// Opens `path` and reads its schema: SQLite puts off most failures until the
// first read, among them a -shm file it cannot create in a folder the user
// may not write.
sqlite3* tryOpen(const QString& path, Access access, OpenFailure* failure) {
    int flags =
        SQLITE_OPEN_NOMUTEX | (access == Access::ReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    QByteArray name = encodeLocalPath(path);
    if (access == Access::Snapshot) {
        flags |= SQLITE_OPEN_URI;
        name = immutableUri(path);
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        rc = sqlite3_exec(db, "select count(*) from sqlite_schema", nullptr, nullptr, nullptr);
    }
    // The keyword search folds letters of every script, not just ASCII, on
    // the main connection and on every reader alike.
    if (rc == SQLITE_OK)
        rc = registerLikeFunction(db);
    if (rc == SQLITE_OK)
        return db;
    failure->code = rc;
    failure->message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
}

// An immutable open ignores the -wal file, and with it the rows only that
// file holds: then a private copy of both is read instead.
sqlite3* trySnapshot(const QString& path, std::unique_ptr<PrivateCopy>* copy, OpenFailure* failure) {
    if (!copy || !isWalDatabase(path) || !hasWalFrames(path))
        return tryOpen(path, Access::Snapshot, failure);
    QString why;
    std::unique_ptr<PrivateCopy> made = PrivateCopy::make(path, &why);
    if (!made) {
        failure->code = SQLITE_CANTOPEN;
        failure->message = "its newest messages are in its -wal file, and " + why.toStdString();
        return nullptr;
    }
    sqlite3* db = tryOpen(made->path(), Access::ReadOnly, failure);
    if (db)
        *copy = std::move(made);
    return db;
}

// Tries each way in turn. Only a file SQLite cannot open or cannot prepare
// for reading in this place moves on to the next: a damaged or locked file
// fails at once, never falling back to reading it without locks. The first
// failure is the one reported, unless no copy could be made to read rows
// that only the -wal file holds.
sqlite3* openFirstThatWorks(const QString& path, std::initializer_list<Access> ways,
                            std::unique_ptr<PrivateCopy>* copy) {
    const QString notAFile = whyNotARegularFile(path);
    if (!notAFile.isEmpty())
        throw DatabaseError("Cannot open " + displayLocalPath(path).toStdString() + ": " +
                            notAFile.toStdString());
    OpenFailure first;
    for (const Access access : ways) {
        OpenFailure failure;
        sqlite3* db =
            access == Access::Snapshot ? trySnapshot(path, copy, &failure) : tryOpen(path, access, &failure);
        if (db)
            return db;
        if (first.code == SQLITE_OK || failure.message.starts_with("its newest messages"))
            first = failure;
        const int primary = failure.code & 0xff;
        if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY)
            break;
    }
    // SQLite says only "unable to open database file"; the system can say why.
    if ((first.code & 0xff) == SQLITE_CANTOPEN) {
        QFile file;
        QString why;
        if (!openRegularFile(file, path, QIODevice::ReadOnly, &why))
            first.message = why.toStdString();
    }
    throw DatabaseError("Cannot open " + displayLocalPath(path).toStdString() + ": " + first.message);
}

// Rows of a view, of a WITHOUT ROWID table or of one whose columns hide its
// rowid cannot be pointed at one by one. Their messages are copied into a
// table of the connection's own that takes the name sms first, so that every
// query reads them as it reads any backup; edits and deletes are refused.
void readThroughTemporaryTable(sqlite3* db) {
    QStringList columns;
    {
        Statement info(db, QStringLiteral("select name from pragma_table_xinfo('sms','main')"));
        while (info.step()) {
            const QString name = info.text(0);
            for (const char* wanted : {"_id", "thread_id", "address", "body", "date_text", "type"}) {
                if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
                    columns << QLatin1Char('"') + name + QLatin1Char('"');
            }
        }
    }
    if (columns.isEmpty())
        return;
    Statement copy(db, QStringLiteral("create temp table sms as select %1 from main.sms")
                           .arg(columns.join(QLatin1Char(','))));
    copy.step();
}
} // namespace

Database::Database() = default;

Database::~Database() {
    disconnect();
}

void Database::connect(const QString& path) {
    disconnect();
    m_path = path;
    // No SQLITE_OPEN_CREATE: a path without a file must fail, never leave an
    // empty database behind. A write-protected file opens for reading only;
    // one in a folder where SQLite cannot keep its -shm file (a WAL backup on
    // a read-only medium) opens as an unchanging snapshot, read-only too.
    sqlite3* db =
        isWriteProtected(path)
            ? openFirstThatWorks(path, {Access::ReadOnly, Access::Snapshot}, &m_copy)
            : openFirstThatWorks(path, {Access::ReadWrite, Access::ReadOnly, Access::Snapshot}, &m_copy);
    // A deleted or replaced message must not stay readable in the file's free
    // pages: this is the user's private correspondence.
    sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    m_db = db;
    try {
        const std::string problem = rowidProblem(db);
        if (!problem.empty()) {
            readThroughTemporaryTable(db);
            m_readOnlyReason = QString::fromStdString(problem);
        }
    } catch (const DatabaseError&) {
        disconnect();
        throw;
    }
}

QString Database::readerPath() const {
    if (!m_readOnlyReason.isEmpty())
        return {};
    return m_copy ? m_copy->path() : m_path;
}

void Database::disconnect() {
    // Closing may detach sets; walk a copy.
    const auto sets = m_sets;
    for (ResultSet* set : sets)
        set->close();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_copy.reset();
    m_readOnlyReason.clear();
}

bool Database::isReadOnly() const {
    return m_db && (sqlite3_db_readonly(m_db, "main") == 1 || !m_readOnlyReason.isEmpty());
}

void Database::raise(const char* what) const {
    std::string message = what;
    if (m_db) {
        message += ": ";
        message += sqlite3_errmsg(m_db);
    }
    throw DatabaseError(message);
}

void Database::attach(ResultSet* set) {
    m_sets.push_back(set);
}

void Database::detach(ResultSet* set) {
    m_sets.erase(std::remove(m_sets.begin(), m_sets.end(), set), m_sets.end());
}

ReaderConnection::ReaderConnection(const QString& path)
    : m_db(openFirstThatWorks(path, {Access::ReadOnly, Access::Snapshot}, nullptr)) {}

ReaderConnection::~ReaderConnection() {
    sqlite3_close(m_db);
}

ResultSet::ResultSet(Database& database) : m_database(database) {
    m_database.attach(this);
}

ResultSet::~ResultSet() {
    m_database.detach(this);
}
