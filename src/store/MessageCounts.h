#pragma once

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

class ScratchQuery;

// The two grouping queries that give every conversation and every folder
// its count in one pass over the table each, run on the scratch query
// (`TempQuery`).
namespace MessageCounts {

inline constexpr const char* kConversations =
    "select MAX(address) as ADress,count(*) as num,thread_id from sms group by thread_id";
inline constexpr const char* kFolders = "select type,count(*) as num from sms group by type";

struct Conversation {
    QString address;    // the greatest number in the conversation
    QString key;        // thread_id as text; empty for NULL
    QVariant threadKey; // thread_id exactly as stored
    int count = 0;
};

struct Folder {
    int type = 0;
    int count = 0;
};

// Every conversation with its count. With `foldersNext`, the folder counts
// start reading alongside on a connection of their own. Nothing when the
// statement fails; the query is left closed or on its rows.
std::optional<std::vector<Conversation>> conversations(ScratchQuery& tempQuery, bool foldersNext);

// The count of every message type present; nothing when the statement fails.
std::optional<std::vector<Folder>> folders(ScratchQuery& tempQuery);

} // namespace MessageCounts
