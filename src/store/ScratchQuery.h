#pragma once

#include <QString>
#include <QVariant>

#include "store/Database.h"

#include <vector>

// A small result set for the tree's counting queries (`TempQuery`): every
// row is read at open and kept, so the row count is exact at once.
class ScratchQuery : public ResultSet {
public:
    explicit ScratchQuery(Database& database);
    ~ScratchQuery() override;

    void setStatement(const QString& text) { m_statement = text; }
    const QString& statement() const { return m_statement; }

    void open(); // throws DatabaseError, stays closed then
    void close() override;
    bool isOpen() const override { return m_open; }

    int rowCount() const { return int(m_rows.size()); }
    void first() { m_row = 0; }
    void next() { ++m_row; }
    bool eof() const { return m_row >= rowCount(); }

    // Values of the current row by column name or alias (case-insensitive).
    // NULL reads as empty text or 0. Throws DatabaseError for an unknown name.
    QString text(const QString& column) const;
    int integer(const QString& column) const;
    bool isNull(const QString& column) const;

private:
    const QVariant& value(const QString& column) const;

    QString m_statement;
    bool m_open = false;
    int m_row = 0;
    std::vector<QString> m_columns;
    std::vector<std::vector<QVariant>> m_rows;
};
