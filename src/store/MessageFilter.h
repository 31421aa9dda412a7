#pragma once

#include <QString>

class Database;
class MessageQuery;
struct TreeNodeData;

// The statement every filter starts from: all messages.
inline constexpr const char* kMessageStatement =
    "select _id,address,date_text,body,type,thread_id from sms where 1=1";

// `ApplyFilter`: rebuilds the statement of `query` from a tree node (a
// folder or a conversation narrows it; a root or none does not) and a
// keyword matched anywhere in the number or the text, and reopens it. A
// failing open is swallowed and leaves the set closed with the new statement.
void ApplyFilter(Database& database, MessageQuery& query, const TreeNodeData* node, const QString& keyword);
