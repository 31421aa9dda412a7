#include "store/MessageFilter.h"

#include "store/Database.h"
#include "store/MessageQuery.h"
#include "store/MessageType.h"

#include <exception>

void ApplyFilter(Database& database, MessageQuery& query, const MessageFilter& filter) {
    if (!database.isConnected())
        return;
    QString statement = QLatin1String(kMessageStatement);
    QList<QVariant> values;
    if (filter.conversationKey) {
        // The key comes from the file: it is bound, never spliced into the
        // statement, with the storage class it was read with.
        if (filter.conversationKey->isNull()) {
            statement += QLatin1String(" and thread_id is null");
        } else {
            statement += QLatin1String(" and thread_id=?");
            values << *filter.conversationKey;
        }
    } else if (filter.folderType) {
        statement += QLatin1String(" and ") + MessageType::folderCondition(*filter.folderType);
    }
    if (!filter.keyword.isEmpty()) {
        statement += QLatin1String(" and (address like ? or body like ?)");
        const QString pattern = QLatin1Char('%') + filter.keyword + QLatin1Char('%');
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
