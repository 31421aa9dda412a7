#include "store/RowidName.h"

#include "store/DatabaseError.h"
#include "store/Statement.h"

#include <QStringList>

QString rowidName(sqlite3* db) {
    Statement kind(db, QStringLiteral("select type,wr from pragma_table_list('sms')"));
    if (!kind.step())
        return QStringLiteral("rowid");
    const QString type = kind.text(0);
    if (type == QLatin1String("view"))
        throw DatabaseError(
            "sms is a view, not a table: its messages cannot be edited or deleted one by one");
    if (kind.integer(1) != 0)
        throw DatabaseError("sms is a WITHOUT ROWID table: its messages cannot be told apart for edits and "
                            "deletes");

    QStringList columns;
    Statement info(db, QStringLiteral("select name from pragma_table_xinfo('sms')"));
    while (info.step())
        columns << info.text(0);
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        if (!columns.contains(QLatin1String(name), Qt::CaseInsensitive))
            return QLatin1String(name);
    }
    throw DatabaseError("sms has columns named rowid, _rowid_ and oid, which hide the row numbers that edits "
                        "and deletes need");
}
