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

} // namespace MessageType
