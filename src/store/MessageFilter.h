#pragma once

#include <QString>
#include <QVariant>

#include <optional>

class Database;
class MessageQuery;

// The statement every filter starts from: all messages.
inline constexpr const char* kMessageStatement =
    "select _id,address,date_text,body,type,thread_id from sms where 1=1";

// Which messages a result set holds: one folder (a message type) or one
// conversation or everything, narrowed by a keyword found in the number or
// the text.
struct MessageFilter {
    // The `type` of the folder's messages.
    std::optional<int> folderType;
    // The conversation's `thread_id` exactly as the file holds it: an
    // integer, a text or NULL (a null QVariant). It is never guessed from its
    // text, so the text '7' and the integer 7 are different conversations.
    std::optional<QVariant> conversationKey;
    QString keyword;
};

// `ApplyFilter`: rebuilds the statement of `query` from `filter` and reopens
// it. A failing open is swallowed and leaves the set closed with the new
// statement.
void ApplyFilter(Database& database, MessageQuery& query, const MessageFilter& filter);
