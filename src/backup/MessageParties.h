#pragma once

#include "store/BackupSchema.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class BackupFile;

// One party of a message as its source spells it, with the contact name the
// source gives it, if any.
struct Party {
    std::string_view address;
    std::optional<std::string_view> name;
};

// Who a message is between, as a reader found them: everything the writer
// needs for the message's people, its rows of message_address, its
// conversation's members and its sender. Every address is as the source
// spells it; the writer finds each one's person.
struct MessageParties {
    // The people the source names before the message's own addresses (a
    // chat's members, the parties of a group's address with their contact
    // names), in its order. People are numbered in the order they are first
    // met, so the order matters.
    std::vector<Party> first;
    // The message's rows of message_address, in the source's order.
    std::vector<std::pair<std::string_view, AddressKind>> addresses;
    // The conversation, when the message says who is in it: written the first
    // time it comes, with these details. Each member not yet among its
    // members joins them, after those before.
    std::optional<std::int64_t> thread;
    bool group = false;
    std::optional<std::string_view> conversationName;
    std::optional<std::string_view> conversationSourceId;
    std::vector<std::string_view> members;
    // Who sent it, for a received message in a group.
    std::optional<std::string_view> sender;

    // Empties it for the next message, keeping its room.
    void clear();
};

// The parties of a group as the row of `sms` shows them: joined by ", ".
std::string shownAddress(const std::vector<std::string_view>& parties);

// Writes the parties of messages into a backup: people, addresses, the
// conversations' members and senders. Holds each conversation's members, so
// it grows with the conversations and their members, never with messages.
class PartiesWriter {
public:
    // `nameSource` is kept with a name a party brings ("xml", ...).
    explicit PartiesWriter(BackupFile& out, std::string_view nameSource = {});

    // Writes the parties of the message `messageId`. Returns the person who
    // sent it when `parties.sender` is set, for its details.
    std::optional<std::int64_t> write(std::int64_t messageId, const MessageParties& parties);

    // Whether a conversation was written (a group, or any conversation a
    // reader describes in full).
    bool knows(std::int64_t thread) const { return m_members.contains(thread); }

private:
    BackupFile& m_out;
    std::string m_nameSource;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> m_members; // each conversation's, in order
};
