#pragma once

#include <QString>
#include <QVariant>

#include "store/Database.h"

#include <future>
#include <optional>
#include <vector>

// A small result set for counting queries (`TempQuery`): every
// row is read at open and kept, so the row count is exact at once.
class ScratchQuery : public ResultSet {
public:
    explicit ScratchQuery(Database& database);
    ~ScratchQuery() override;

    void setStatement(const QString& text) { m_statement = text; }
    const QString& statement() const { return m_statement; }

    // Starts reading `statement` now, on a connection of its own on another
    // thread; the next open() of that same statement takes its rows from
    // there. The counting queries each scan the whole table, so the second
    // one runs while the first is read.
    void prefetch(const QString& statement);

    void open(); // throws DatabaseError, stays closed then
    void close() override;
    bool isOpen() const override { return m_open; }

    int rowCount() const { return m_result.rows; }
    void first() { m_row = 0; }
    void next() { ++m_row; }
    bool eof() const { return m_row >= rowCount(); }

    // Values of the current row by column name or alias (case-insensitive).
    // NULL reads as empty text or 0. Throws DatabaseError for an unknown name.
    QString text(const QString& column) const;
    int integer(const QString& column) const;
    bool isNull(const QString& column) const;
    // The value as stored: NULL, an integer, a real or a text.
    const QVariant& value(const QString& column) const;

private:
    struct Result {
        std::vector<QString> columns;
        std::vector<QVariant> cells; // row after row
        int rows = 0;
    };

    static Result read(sqlite3* db, const QString& statement);

    QString m_statement;
    bool m_open = false;
    int m_row = 0;
    Result m_result;
    std::optional<std::future<Result>> m_pending;
    QString m_pendingStatement;
    QString m_pendingPath;
};
