#pragma once

#include <QString>

#include <memory>
#include <vector>

struct sqlite3;
class PrivateCopy;
class ResultSet;

// The connection to one backup file (`DbConnecttion`). Connecting never
// creates a file; disconnecting closes every result set open on it.
class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Connects to the file at `path`. Throws DatabaseError when the file
    // cannot be opened; the connection is then left disconnected.
    void connect(const QString& path);
    void disconnect();

    bool isConnected() const { return m_db != nullptr; }
    bool isReadOnly() const;
    // Why the messages cannot be changed one by one although the file could
    // be written (a view, a table without rowid): empty otherwise. Edits and
    // deletes are refused with it.
    const QString& readOnlyReason() const { return m_readOnlyReason; }
    const QString& path() const { return m_path; }
    // The file a ReaderConnection opens to see what this connection sees (a
    // private copy, see PrivateCopy); empty when no other connection can.
    QString readerPath() const;
    sqlite3* handle() const { return m_db; }

    // Throws DatabaseError with the connection's last error, prefixed by `what`.
    [[noreturn]] void raise(const char* what) const;

private:
    friend class ResultSet;
    void attach(ResultSet* set);
    void detach(ResultSet* set);

    sqlite3* m_db = nullptr;
    QString m_path;
    std::unique_ptr<PrivateCopy> m_copy;
    QString m_readOnlyReason;
    std::vector<ResultSet*> m_sets;
};

// A read-only connection of its own to a backup file, for work on another
// thread. Closed when it goes out of scope.
class ReaderConnection {
public:
    explicit ReaderConnection(const QString& path); // throws DatabaseError
    ~ReaderConnection();
    ReaderConnection(const ReaderConnection&) = delete;
    ReaderConnection& operator=(const ReaderConnection&) = delete;

    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Something that is open on a connection and must close when it goes.
class ResultSet {
public:
    explicit ResultSet(Database& database);
    virtual ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    Database& database() const { return m_database; }

private:
    Database& m_database;
};
