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

// The backup file an export's record names: the one the options give, or
// else the file the connection has open.
QString recordedBackupPath(sqlite3* db, const ConversationExportOptions& options);
