/*
 * Turns values of the sms type column into the words shown for a message, and builds the SQL text
 * that sorts rows into folders 1 to 6.
 */
#include "store/MessageType.h"

namespace MessageType {

QString statusText(int type) {
    switch (type) {
    case Received:
        return QStringLiteral("From");
    case Sent:
        return QStringLiteral("To");
    case Draft:
        return QStringLiteral("Drafts");
    case Outbox:
        return QStringLiteral("Outbox");
    case Failed:
        return QStringLiteral("Failed");
    case Queued:
        return QStringLiteral("Queued");
    default:
        return QString();
    }
}

QString partyLabel(int type) {
    switch (type) {
    case Received:
        return QStringLiteral("From:");
    case Sent:
        return QStringLiteral("To:");
    default:
        return QStringLiteral("Number:");
    }
}

QString folderCondition(int type) {
    return QStringLiteral("type=%1").arg(type);
}

QString folderOfRow() {
    QString expression = QStringLiteral("case");
    for (int type = Received; type <= Queued; ++type)
        expression += QStringLiteral(" when %1 then %2").arg(folderCondition(type)).arg(type);
    return expression + QStringLiteral(" else 0 end");
}

} // namespace MessageType
