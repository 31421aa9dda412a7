#pragma once

#include <QString>

#include <vector>

struct sqlite3;
class ResultSet;

// The connection to one backup file (`DbConnecttion`). Connecting never
// creates a file; disconnecting closes every result set open on it.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Connects to the file at `path`. Throws DatabaseError when the file
    // cannot be opened; the connection is then left disconnected.
    void connect(const QString& path);
    void disconnect();

    bool isConnected() const { return m_db != nullptr; }
    bool isReadOnly() const;
    const QString& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    // Throws DatabaseError with the connection's last error, prefixed by `what`.
    [[noreturn]] void raise(const char* what) const;

private:
    friend class ResultSet;
    void attach(ResultSet* set);
    void detach(ResultSet* set);

    sqlite3* m_db = nullptr;
    QString m_path;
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
