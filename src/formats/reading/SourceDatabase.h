#pragma once

#include "store/Statement.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
class PrivateCopy;

// A SQLite file someone handed us, opened so that neither it nor its folder
// changes. A file in rollback mode opens read-only. One in WAL mode never
// does, since a read-only connection makes -shm and -wal files beside it: it
// opens as immutable when its -wal file holds nothing, and otherwise a
// private copy of it and its -wal is read, so that the rows only the -wal
// holds are there too.
class SourceDatabase {
public:
    enum class Reading {
        AllRows, // every committed row
        Schema,  // its tables only: a -wal file is not copied (what it adds is seen in the rows)
    };

    // Throws ConversionError with a reason a person can read ("file is not a
    // database", "the file is locked by another program", ...).
    explicit SourceDatabase(const QString& path, Reading reading = Reading::AllRows);
    ~SourceDatabase();
    SourceDatabase(const SourceDatabase&) = delete;
    SourceDatabase& operator=(const SourceDatabase&) = delete;

    sqlite3* handle() const { return m_db; }
    // The URI the file was opened with, for attaching it to another connection
    // the same way.
    const QByteArray& uri() const { return m_uri; }
    // Another connection to the same file, opened the same way, for reading
    // beside this one on another thread; the caller closes it. Null, with
    // `why` said, when it cannot be opened.
    sqlite3* openAnother(std::string* why) const;
    bool isImmutable() const { return m_immutable; }
    // Opened as immutable with rows in its -wal file that it does not see.
    bool missesWalRows() const { return m_missesWalRows; }

    // A statement on the source whose failure is a ConversionError with the
    // reason in words (reasonFor()).
    Statement statement(std::string_view sql) const;

    // The columns of table `sms` in lower case; empty when there is no such
    // table. Throws ConversionError when the schema cannot be read.
    QStringList smsColumns() const;
    // The columns of `table`, and the tables, in lower case. Throw as above.
    QStringList columns(const char* table) const;
    QStringList tables() const;
    QStringList views() const;

    // A SQLite URI for `path` with the given query ("mode=ro"), every byte that
    // could be read as URI syntax escaped.
    static QByteArray uriFor(const QString& path, const char* query);

    // The reason for a SQLite result code, in words for the person at the screen.
    static QString reasonFor(int code, sqlite3* db);

private:
    bool open(const QString& path, const char* query);

    [[noreturn]] void fail();
    QStringList names(const char* sql, const char* argument) const;

    std::unique_ptr<PrivateCopy> m_copy;
    sqlite3* m_db = nullptr;
    QByteArray m_uri;
    bool m_immutable = false;
    bool m_missesWalRows = false;
    int m_error = 0;
};
