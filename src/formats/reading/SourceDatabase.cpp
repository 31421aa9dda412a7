/*
 * Opens a SQLite file read-only without changing it or its folder, choosing the way from its
 * journal mode. A rollback file opens with mode=ro. A WAL file with an empty -wal, or one read
 * only for its schema, opens with immutable=1. Any other WAL file is read through a PrivateCopy
 * opened with mode=ro. Every open goes through open() and openAs(), which keep the URI in m_uri
 * for openAnother() and the result code in m_error for fail(); failures and query errors become
 * ConversionError with reasonFor() wording.
 */
#include "formats/reading/SourceDatabase.h"

#include "backup/ConversionError.h"

#include "platform/LocalPath.h"
#include "store/PrivateCopy.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace {

// Long enough for a writer that holds the file for a moment, short enough that
// a file kept locked is reported without a noticeable wait.
constexpr int kBusyTimeoutMs = 1000;

// Extended result codes make errors such as SQLITE_BUSY_SNAPSHOT distinguishable, which is why
// reasonFor() masks to the primary code. NOMUTEX leaves each connection to one thread at a time.
int openAs(const QByteArray& uri, sqlite3** db) {
    const int rc = sqlite3_open_v2(uri.constData(), db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(*db, 1);
        sqlite3_busy_timeout(*db, kBusyTimeoutMs);
    }
    return rc;
}

} // namespace

SourceDatabase::SourceDatabase(const QString& path, Reading reading) {
    const QString notAFile = whyNotARegularFile(path);
    if (!notAFile.isEmpty())
        throw ConversionError(notAFile.toStdString());
    if (!isWalDatabase(path)) {
        if (!open(path, "mode=ro"))
            fail();
        return;
    }
    const bool walRows = hasWalFrames(path);
    if (!walRows || reading == Reading::Schema) {
        if (!open(path, "immutable=1"))
            fail();
        // m_missesWalRows records that schema-only reading skipped rows the -wal holds, so callers
        // can tell.
        m_immutable = true;
        m_missesWalRows = walRows;
        return;
    }
    QString why;
    m_copy = PrivateCopy::make(path, &why);
    if (!m_copy)
        throw ConversionError(
            QStringLiteral("its newest messages are in its -wal file, and %1").arg(why).toStdString());
    if (!open(m_copy->path(), "mode=ro"))
        fail();
}

// The connection is closed before the copy it reads is released.
SourceDatabase::~SourceDatabase() {
    sqlite3_close_v2(m_db);
    m_copy.reset();
}

void SourceDatabase::fail() {
    // The reason is taken before the connection is closed. With a null db, the default case falls
    // back to sqlite3_errstr().
    const QString reason = reasonFor(m_error, nullptr);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_copy.reset();
    throw ConversionError(reason.toStdString());
}

sqlite3* SourceDatabase::openAnother(std::string* why) const {
    sqlite3* db = nullptr;
    if (openAs(m_uri, &db) == SQLITE_OK)
        return db;
    *why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
}

bool SourceDatabase::open(const QString& path, const char* query) {
    // Closes any earlier connection first; sqlite3_close_v2 on null does nothing.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_uri = uriFor(path, query);
    m_error = openAs(m_uri, &m_db);
    if (m_error == SQLITE_OK) {
        // Opening reads nothing; the schema is where a file that is no
        // database, a locked file or a WAL file in a read-only folder shows.
        m_error = sqlite3_exec(m_db, "select count(*) from sqlite_schema", nullptr, nullptr, nullptr);
    }
    return m_error == SQLITE_OK;
}

QByteArray SourceDatabase::uriFor(const QString& path, const char* query) {
    const QByteArray bytes = encodeLocalPath(QFileInfo(path).absoluteFilePath());
    QByteArray uri = "file:";
    static const char kHex[] = "0123456789ABCDEF";
    // Every byte except letters, digits, '/', '-', '_', '.' and '~' is percent-encoded. So "a
    // b?.db" becomes "a%20b%3F.db", and a '?' or '#' in a file name cannot start the query.
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           u == '/' || u == '-' || u == '_' || u == '.' || u == '~';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[u >> 4];
            uri += kHex[u & 15];
        }
    }
    uri += '?';
    uri += query;
    return uri;
}

QString SourceDatabase::reasonFor(int code, sqlite3* db) {
    // Masking keeps the primary code: SQLITE_BUSY_SNAPSHOT (517) & 0xff is 5, which is
    // SQLITE_BUSY.
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        return QStringLiteral("file is not a database");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("the file is locked by another program");
    case SQLITE_CORRUPT:
        return QStringLiteral("the database is damaged");
    case SQLITE_CANTOPEN:
        return QStringLiteral("the file cannot be opened");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("permission denied");
    case SQLITE_IOERR:
        return QStringLiteral("the file cannot be read");
    case SQLITE_NOMEM:
        return QStringLiteral("out of memory");
    case SQLITE_FULL:
        return QStringLiteral("the disk is full");
    default:
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    }
}

QStringList SourceDatabase::smsColumns() const {
    return columns("sms");
}

QStringList SourceDatabase::columns(const char* table) const {
    return names("select lower(name) from pragma_table_xinfo(?1)", table);
}

QStringList SourceDatabase::tables() const {
    return names("select lower(name) from sqlite_schema where type = 'table'", nullptr);
}

QStringList SourceDatabase::views() const {
    return names("select lower(name) from sqlite_schema where type = 'view'", nullptr);
}

Statement SourceDatabase::statement(std::string_view sql) const {
    return Statement(m_db, sql,
                     [](sqlite3* db, int code) { throw ConversionError(reasonFor(code, db).toStdString()); });
}

QStringList SourceDatabase::names(const char* sql, const char* argument) const {
    Statement names = statement(sql);
    // Only the columns query takes a parameter.
    if (argument)
        names.bindText(1, argument);
    QStringList found;
    while (names.step())
        found << names.text(0);
    return found;
}
