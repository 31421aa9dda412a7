#pragma once

#include "text/Address.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The conversation of a message whose `address` may list several parties
// joined by "~" (a group MMS): the sorted set of their normalised addresses,
// joined by "~". A single party gives its normalised address, so a one-to-one
// MMS falls into the same conversation as the SMS with that number. Empty when
// the message names no one.
std::string conversationKey(std::string_view address);

// The parties sorted, without repeats, joined by "~": one spelling for a set of
// addresses, whatever order a message lists them in.
std::string joinParties(std::vector<std::string>& parties);

// Numbers conversations from 1 upward in the order they first appear. Grows
// with the number of conversations, never with the number of messages.
class ConversationNumbers {
public:
    // 0 for an empty key: a message with no address belongs to no conversation.
    std::int64_t numberFor(const std::string& key);
    std::int64_t count() const { return static_cast<std::int64_t>(m_numbers.size()); }

private:
    std::unordered_map<std::string, std::int64_t> m_numbers;
};
