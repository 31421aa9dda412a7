#pragma once

#include <QString>
#include <QVariant>

#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement; finalised when it goes out of scope.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const QString& sql); // throws DatabaseError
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
    void reset();

    // Steps once: true for a row, false at the end. Throws DatabaseError.
    bool step();

    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const QString& name) const; // case-insensitive; -1 when absent

    bool isNull(int column) const;
    QString text(int column) const;          // NULL reads as empty text
    std::string_view utf8(int column) const; // valid until the next step
    int integer(int column) const;           // NULL (and text that is no number) reads as 0
    qint64 int64(int column) const;
    // The value as stored: invalid for NULL, an integer, a real, or a text
    // (a BLOB reads as text).
    QVariant value(int column) const;

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};
