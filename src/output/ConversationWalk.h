#pragma once

#include "output/ConversationExport.h"

#include <QString>

#include <cstddef>
#include <functional>

class ConversationReader;
struct sqlite3;
struct BubbleContent;
struct ConversationMessage;

// The texts an export keeps in memory (ConversationReader::reload()) so
// that it reads the table only once; a larger conversation is read twice.
inline constexpr std::size_t kExportTextBytes = 64 * 1024 * 1024;

// Goes through the conversation's messages in order for an export: hands
// each one still in the backup, with its bubble's content, to `write`;
// counts the others in `result.leftOut` and those written in
// `result.messages`; reports progress. Days and times are worded as the
// window words them. False when `options.cancel` stopped it.
bool walkConversation(ConversationReader& reader, const ConversationExportOptions& options,
                      ConversationExportResult& result,
                      const std::function<void(const ConversationMessage&, const BubbleContent&)>& write);

// Reads through `db` in one transaction while it lives: the export sees the
// backup as it was when it began, and the thousands of statements it runs
// do not each take and drop the file's lock.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* m_db;
    bool m_open = false;
};
