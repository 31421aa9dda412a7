#include "store/MessageFilter.h"

#include "store/Database.h"
#include "store/MessageQuery.h"
#include "store/TreeNodeData.h"

#include <exception>

namespace {

// A conversation key is the thread_id read back as text. Bind it with the
// storage class it came from, so it matches also in a column without
// integer affinity.
QVariant threadKeyValue(const QString& key) {
    bool ok = false;
    const qlonglong number = key.toLongLong(&ok);
    if (ok && QString::number(number) == key)
        return number;
    return key;
}

} // namespace

void ApplyFilter(Database& database, MessageQuery& query, const TreeNodeData* node, const QString& keyword) {
    if (!database.isConnected())
        return;
    QString statement = QLatin1String(kMessageStatement);
    QList<QVariant> values;
    if (node && node->Kind >= NodeKind::FirstConversation) {
        // The key comes from the file: it is bound, never spliced into the
        // statement. The messages without a conversation share an empty key.
        if (node->Key.isEmpty()) {
            statement += QLatin1String(" and thread_id is null");
        } else {
            statement += QLatin1String(" and thread_id=?");
            values << threadKeyValue(node->Key);
        }
    } else if (node && node->Kind >= NodeKind::FirstFolder) {
        bool ok = false;
        const int type = node->Key.toInt(&ok);
        statement += QLatin1String(" and type=") + (ok ? QString::number(type) : QStringLiteral("NULL"));
    }
    if (!keyword.isEmpty()) {
        statement += QLatin1String(" and (address like ? or body like ?)");
        const QString pattern = QLatin1Char('%') + keyword + QLatin1Char('%');
        values << pattern << pattern;
    }
    query.close();
    query.setStatement(statement, values);
    try {
        query.open();
    } catch (const std::exception&) {
        // A rejected statement leaves the grid empty without a message.
    }
}
