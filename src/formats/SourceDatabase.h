#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct sqlite3;

// A SQLite file someone handed us, opened so that it cannot change: read-only,
// or, when that fails because the file is in WAL mode and its folder is
// read-only (SQLite then cannot make the shared-memory file it needs to read),
// as immutable. An immutable open ignores a -wal file beside it; a copy taken
// off a phone holds none that matters, and reading nothing is worse.
class SourceDatabase {
public:
    // Throws ConversionError with a reason a person can read ("file is not a
    // database", "the file is locked by another program", ...).
    explicit SourceDatabase(const QString& path);
    ~SourceDatabase();
    SourceDatabase(const SourceDatabase&) = delete;
    SourceDatabase& operator=(const SourceDatabase&) = delete;

    sqlite3* handle() const { return m_db; }
    // The URI the file was opened with, for attaching it to another connection
    // the same way.
    const QByteArray& uri() const { return m_uri; }
    bool isImmutable() const { return m_immutable; }

    // The columns of table `sms` in lower case; empty when there is no such
    // table. Throws ConversionError when the schema cannot be read.
    QStringList smsColumns() const;

    // A SQLite URI for `path` with the given query ("mode=ro"), every byte that
    // could be read as URI syntax escaped.
    static QByteArray uriFor(const QString& path, const char* query);

    // The reason for a SQLite result code, in words for the person at the screen.
    static QString reasonFor(int code, sqlite3* db);

private:
    bool open(const QString& path, const char* query);

    sqlite3* m_db = nullptr;
    QByteArray m_uri;
    bool m_immutable = false;
    int m_error = 0;
};
