#include "store/RowidName.h"

#include "store/DatabaseError.h"
#include "store/Statement.h"

#include <QStringList>

namespace {

struct RowidLookup {
    QString name;
    std::string problem;
};

// Looks at the table the name sms stands for in a statement: the
// connection's own temporary one first, then the file's.
RowidLookup lookUp(sqlite3* db) {
    // The clause order by schema='main' sorts false first, so a temp table shadowing the file's
    // table is the one examined; wr is nonzero for a WITHOUT ROWID table.
    Statement kind(db, QStringLiteral("select type,wr,schema from pragma_table_list('sms') "
                                      "where schema in ('temp','main') order by schema='main'"));
    if (!kind.step())
        return {QStringLiteral("rowid"), {}};
    const QString type = kind.text(0);
    const QString schema = kind.text(2);
    if (type == QLatin1String("view"))
        return {{}, "sms is a view, not a table: its messages cannot be edited or deleted one by one"};
    if (kind.integer(1) != 0)
        return {{}, "sms is a WITHOUT ROWID table: its messages cannot be told apart for edits and deletes"};

    QStringList columns;
    // Bound to the schema found above, so the columns read are those of the same table whose type
    // was just checked.
    Statement info(db, QStringLiteral("select name from pragma_table_xinfo('sms',?)"));
    info.bind(1, schema);
    while (info.step())
        columns << info.text(0);
    // The first spelling not taken wins: with a column named rowid the result is _rowid_.
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        if (!columns.contains(QLatin1String(name), Qt::CaseInsensitive))
            return {QLatin1String(name), {}};
    }
    return {{},
            "sms has columns named rowid, _rowid_ and oid, which hide the row numbers that edits and deletes "
            "need"};
}

} // namespace

QString rowidName(sqlite3* db) {
    RowidLookup lookup = lookUp(db);
    if (!lookup.problem.empty())
        throw DatabaseError(lookup.problem);
    return lookup.name;
}

std::string rowidProblem(sqlite3* db) {
    return lookUp(db).problem;
}
