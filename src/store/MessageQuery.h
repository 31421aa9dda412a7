#pragma once

#include <QCache>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include "store/Database.h"
#include "store/MessageRow.h"
#include "store/RowIdList.h"
#include "store/Statement.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// The message result set (`MainQuery`). It behaves as a static cursor: the
// set of rows is fixed when it opens, and changes only through its own edits
// and deletes. Only the identity of each row (its table rowid) is kept in
// memory; the texts are read from the file when asked for and a window of
// recently used rows is cached, so a backup of a million messages opens in
// little memory.
//
// The statement is always a query over table `sms`; the result must carry
// the columns address, body, date_text and type, or it fails to open.
class MessageQuery : public QObject, public ResultSet {
    Q_OBJECT
public:
    enum class Field { Address, Body, DateText };

    explicit MessageQuery(Database& database, QObject* parent = nullptr);
    ~MessageQuery() override;

    // The statement ("SQL.Text") and the values bound to its placeholders.
    // Both stay in place while the set is closed.
    void setStatement(const QString& text, const QList<QVariant>& values = {});
    const QString& statement() const { return m_statement; }
    const QList<QVariant>& values() const { return m_values; }

    // Runs the statement and reads every row once, so a damaged file fails
    // here rather than later while scrolling. Throws DatabaseError and stays
    // closed on failure. The first row of a non-empty result becomes current.
    void open();
    void close() override;
    bool isOpen() const override { return m_open; }

    int rowCount() const { return m_rowids.size(); }
    bool isEmpty() const { return m_rowids.empty(); }
    // -1 when the set is closed or empty.
    int currentRow() const { return m_current; }
    bool hasCurrentRow() const { return m_current >= 0; }

    // The table rowids of the rows, in result order.
    std::vector<std::int64_t> rowids() const;

    // Row navigation. next() on the last row sets eof() and stays there.
    void first();
    void next();
    void last();
    void moveTo(int row);
    bool eof() const { return m_eof; }

    // The current row; an empty row (type 0) when there is none.
    MessageRow current() const;
    MessageRow rowAt(int row) const;
    // Row `row` for something that will write it back: unlike rowAt() it
    // throws DatabaseError when the file cannot be read just now, rather
    // than giving an empty row whose texts would overwrite the real ones.
    MessageRow readRow(int row) const;

    // Visits the rows from `fromRow` on, in result order, reading the file
    // sequentially where it can; `visit` returns false to stop. The current
    // row does not move. Throws DatabaseError.
    void scan(int fromRow, const std::function<bool(int row, const MessageRow&)>& visit) const;

    // The same walk with the three texts as the file holds them (UTF-8),
    // valid only during the call, for writers that want bytes.
    struct RawMessage {
        std::string_view address;
        std::string_view body;
        std::string_view dateText;
        int type = 0;
        bool gone = false; // as MessageRow::gone
    };
    void scanRaw(int fromRow, const std::function<bool(int row, const RawMessage&)>& visit) const;

    // Writes one text field of a row to its table row at once. Throws
    // DatabaseError (read-only file, locked file, row gone); nothing changes then.
    void setField(int row, Field field, const QString& value);
    // Deletes the current row from the table at once. The next row becomes
    // current, or the previous one when the last row went. Throws DatabaseError.
    void deleteCurrent();

    // Tables with at least this many rowids are read by two threads at once.
    static void setParallelThreshold(qint64 rows);

signals:
    // `MainQueryAfterScroll`: the current row changed (every move, an open
    // with rows, every delete).
    void afterScroll();
    // The set of rows is about to be replaced or dropped; opened() or
    // closed() follows.
    void aboutToReset();
    void opened();
    void closed();
    void rowChanged(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);

private:
    qint64 rowidAt(int row) const { return m_rowids.at(row); }
    // `readable` turns false when the file could not be read just now.
    MessageRow fetch(qint64 rowid, bool* readable) const;
    // Calls `visit` for each row from `fromRow` with a statement whose columns
    // from `column` on are address, body, date_text, type, thread_id and the
    // folder, or
    // with none when the row is no longer in the table.
    void visitRows(int fromRow,
                   const std::function<bool(int row, const Statement* st, int column)>& visit) const;
    void setCurrent(int row, bool notify);
    // Runs an update (value in ?1) or delete of table row `rowid` (?2);
    // throws with `gone` when it touched no row.
    void changeOneRow(const QString& sql, qint64 rowid, const QVariant& value, const char* gone);

    static qint64 s_parallelThreshold;

    QString m_statement;
    QList<QVariant> m_values;
    bool m_open = false;
    bool m_eof = true;
    int m_current = -1;
    bool m_hasThreadColumn = true;
    // The table's rowid under a name none of its columns takes (rowidName()).
    QString m_rowidName = QStringLiteral("rowid");
    RowIdList m_rowids;
    mutable Statement m_fetch;
    mutable QCache<qint64, MessageRow> m_cache;
};
