#pragma once

#include "output/ConversationExport.h"

#include <QString>

#include <functional>

class ConversationReader;
struct BubbleContent;
struct ConversationMessage;

// The day separator above message `index`, as the window shows it: the
// date in the system's long form where a new day starts, empty otherwise.
QString conversationDayText(ConversationReader& reader, int index);

// Goes through the conversation's messages in order for an export: hands
// each one still in the backup, with its bubble's content, to `write`;
// counts the others in `result.leftOut` and those written in
// `result.messages`; reports progress. False when `options.cancel` stopped it.
bool walkConversation(ConversationReader& reader, const ConversationExportOptions& options,
                      ConversationExportResult& result,
                      const std::function<void(const ConversationMessage&, const BubbleContent&)>& write);
