/*
 * Builds and reads SQLite files directly through the C API, apart from the program's own store
 * classes, so a test can set up a file and then check what the program wrote to it. Each helper
 * opens a connection of its own and closes it before it returns or throws std::runtime_error; no
 * handle is kept between calls.
 */
#include "support/TestDb.h"

#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <stdexcept>

namespace testdb {

void makeDb(const QString& path, const QString& sql) {
    // Removing the file first keeps old tables out of the new file; a file that does not exist yet
    // is not an error here.
    QFile::remove(path);
    exec(path, sql);
}

void exec(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open can return a handle even when it fails, so the message is read from that handle
    // before the handle is closed.
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(msg);
    }
    char* error = nullptr;
    // sqlite3_exec runs the statements in turn and stops at the first failure; its message must be
    // freed with sqlite3_free.
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string msg = error ? error : "sqlite error";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error(msg);
    }
    sqlite3_close(db);
}

void makeWalCopy(const QString& path, const QString& checkpointed, const QString& walOnly) {
    QTemporaryDir live;
    const QString livePath = live.filePath(QStringLiteral("live.db"));
    makeDb(livePath, QStringLiteral("pragma journal_mode=wal;") + checkpointed);
    sqlite3* db = nullptr;
    sqlite3_open(livePath.toUtf8().constData(), &db);
    char* error = nullptr;
    // Turning off automatic checkpoints keeps the walOnly writes in the -wal file instead of
    // moving them into the main file.
    if (sqlite3_exec(db, ("pragma wal_autocheckpoint=0;" + walOnly).toUtf8().constData(), nullptr, nullptr,
                     &error) != SQLITE_OK) {
        const std::string msg = error ? error : "sqlite error";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error(msg);
    }
    // The copies are taken while db is still open, because closing the last connection would
    // checkpoint the log into the main file; the -shm file is never copied.
    for (const char* suffix : {"", "-wal"}) {
        QFile::remove(path + QLatin1String(suffix));
        if (!QFile::copy(livePath + QLatin1String(suffix), path + QLatin1String(suffix))) {
            sqlite3_close(db);
            throw std::runtime_error("cannot copy " + livePath.toStdString() + suffix);
        }
    }
    sqlite3_close(db);
}

QString queryColumn(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    // Opened read-only, so checking a file never changes it.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.toStdString());
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(msg);
    }
    QStringList values;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Rows holding 'a' and then NULL give "a|<null>"; a query that returns no rows gives an
        // empty string.
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
            values << QStringLiteral("<null>");
        else
            values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                        sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values.join(QLatin1Char('|'));
}

QStringList filesUnder(const QString& folder) {
    QStringList files;
    // Hidden and System are added to the filter so that dot files and special files are listed as
    // well.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace testdb
