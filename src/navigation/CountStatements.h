#pragma once

// The two grouping queries that give every conversation and every folder
// its count in one pass over the table each.
namespace CountStatements {
inline constexpr const char* Conversations =
    "select MAX(address) as ADress,count(*) as num,thread_id from sms group by thread_id";
inline constexpr const char* Folders = "select type,count(*) as num from sms group by type";
} // namespace CountStatements
