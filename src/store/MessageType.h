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

// The status text the grid shows: "From", "To", "Drafts", ... and nothing
// for any other value.
QString statusText(int type);

// The label before the number in the detail pane, the text export and the
// report: "From:", "To:", or "Number:" for every other type.
QString partyLabel(int type);
} // namespace MessageType
