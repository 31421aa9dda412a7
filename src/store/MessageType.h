#pragma once

#include <QString>

// Column `type` of table sms.
namespace MessageType {
constexpr int Received = 1;
constexpr int Sent = 2;
constexpr int Draft = 3;
constexpr int Outbox = 4;
constexpr int Failed = 5;
constexpr int Queued = 6;

// The status of a message of this type in words: "From", "To", "Drafts",
// ... and nothing for any other value.
QString statusText(int type);

// The label before a message's number, wherever it is written out:
// "From:", "To:", or "Number:" for every other type.
QString partyLabel(int type);

// The condition that picks the messages of folder `type` (1 to 6), as the
// folder's list and its count both use it: the engine compares `type` by
// the column's own rules, so 4294967298 and the text '2' are not type 2 in
// a column without a declared type.
QString folderCondition(int type);

// An expression giving the folder (1 to 6) whose condition a row meets, or 0.
QString folderOfRow();
} // namespace MessageType
