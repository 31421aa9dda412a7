#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// One prepared statement; finalised when it goes out of scope.
class Statement {
public:
    // What a statement does when SQLite refuses to prepare, bind or step it,
    // given the connection and SQLite's result code: throws, in the terms of
    // whoever made the statement (a reader says its source cannot be read,
    // the backup writer that the disk is full). Without one, DatabaseError
    // carries SQLite's own explanation.
    using Failure = std::function<void(sqlite3* db, int code)>;

    Statement() = default;
    Statement(sqlite3* db, const QString& sql); // throws DatabaseError
    Statement(sqlite3* db, std::string_view sql, Failure failure);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    sqlite3_stmt* handle() const { return m_stmt; }

    // Binds values to the placeholders 1..n: integers as integers, anything
    // else as text.
    void bind(int index, const QVariant& value);
    // The same, without QVariant and QString between. A text or blob is not
    // copied: its bytes must stay as they are until the statement has been
    // stepped with them. A value read from a row (sqliteValue()) is copied.
    void bindInt64(int index, qint64 value);
    void bindNull(int index);
    void bindText(int index, std::string_view utf8);
    void bindBlob(int index, std::string_view bytes);
    void bindValue(int index, sqlite3_value* value);
    // Back to before the first step, to be bound and stepped again.
    void reset();

    // Steps once: true for a row, false at the end. Throws DatabaseError, or
    // as the statement's Failure says.
    bool step();

    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const QString& name) const; // case-insensitive; -1 when absent

    // SQLite's own type of the value: SQLITE_INTEGER, SQLITE_FLOAT,
    // SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int type(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;          // NULL reads as empty text
    std::string_view utf8(int column) const; // valid until the next step
    std::string_view blob(int column) const; // the bytes as stored; valid until the next step
    int integer(int column) const;           // NULL (and text that is no number) reads as 0
    qint64 int64(int column) const;
    std::optional<qint64> optionalInt64(int column) const; // none for NULL
    // The value as stored: invalid for NULL, an integer, a real, or a text
    // (a BLOB reads as text).
    QVariant value(int column) const;
    // The value as SQLite holds it, to be compared or bound again as it is
    // (bindValue()); valid until the next step.
    sqlite3_value* sqliteValue(int column) const;

private:
    void prepare(std::string_view sql);
    [[noreturn]] void fail(int code);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    Failure m_failure;
};
