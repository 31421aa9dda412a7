#pragma once

#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <vector>

class ScratchQuery;

// The two grouping queries that give every conversation and every folder
// its count in one pass over the table each, run on the scratch query
// (`TempQuery`).
namespace MessageCounts {

inline constexpr const char* kConversations =
    "select MAX(address) as ADress,count(*) as num,thread_id from sms group by thread_id";
// Each group of equal types says which folder's condition it meets (at
// most one), so a folder counts exactly the rows its condition
// (MessageType::folderCondition) picks.
QString foldersStatement();

struct Conversation {
    QString address;    // the greatest number in the conversation
    QString key;        // thread_id as text; empty for NULL
    QVariant threadKey; // thread_id exactly as stored
    int count = 0;
};

// The counts of the six folders, element t - 1 for type t.
using FolderCounts = std::array<int, 6>;

// Every conversation with its count. With `foldersNext`, the folder counts
// start reading alongside on a connection of their own. Nothing when the
// statement fails; the query is left closed or on its rows.
std::optional<std::vector<Conversation>> conversations(ScratchQuery& tempQuery, bool foldersNext);

// The count of every folder; nothing when the statement fails.
std::optional<FolderCounts> folders(ScratchQuery& tempQuery);

} // namespace MessageCounts
