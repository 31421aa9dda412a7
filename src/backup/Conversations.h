#pragma once

#include "backup/RecentTexts.h"
#include "text/Address.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What the phone writes among an MMS's addresses for its own number when it
// does not know it.
inline constexpr std::string_view kOwnAddress = "insert-address-token";

// The conversation of a message between `parties`: the sorted set of their
// normalised addresses, joined by "~" (so a group's source id is kept). A
// single party gives its normalised address, so a one-to-one MMS falls into
// the same conversation as the SMS with that number. Empty when the message
// names no one.
std::string conversationKey(const std::vector<std::string_view>& parties);

// The parties of an address as an XML backup writes a group's, joined by "~",
// in its order; empty ones left out.
std::vector<std::string_view> partiesOf(std::string_view address);

// The parties sorted, without repeats: one order for a set of addresses,
// whatever order a message lists them in.
std::vector<std::string_view> sortedParties(std::vector<std::string_view> parties);

// Numbers conversations from 1 upward in the order they first appear. A
// party is the same in every spelling that matchAddresses() finds the same
// (as contacts are found): "07746 345825" and "+44 7746 345825" are one
// conversation, "+44 7746 345825" and "+33 7746 345825" two. A national
// number that several international ones end with goes with the first of
// them. Grows with the number of conversations and their parties' spellings,
// never with the number of messages.
class ConversationNumbers {
public:
    // `key` as conversationKey() gives it. 0 for an empty key: a message with
    // no address belongs to no conversation.
    std::int64_t numberFor(const std::string& key);
    std::int64_t count() const { return m_count; }

private:
    // The party a normalised address is, numbered from 0.
    std::size_t partyOf(std::string_view address);

    // The keys met lately, each to its conversation, asked before m_byKey.
    RecentTexts<64> m_recent{4096};
    std::unordered_map<std::string, std::int64_t> m_byKey;     // each key met, to its conversation
    std::unordered_map<std::string, std::int64_t> m_byParties; // the parties' numbers, sorted
    std::unordered_map<std::string, std::size_t> m_partyByExact;
    std::unordered_map<std::string, std::vector<std::size_t>> m_partiesBySuffix;
    std::vector<std::string> m_international; // each party's international number, once one was met
    std::int64_t m_count = 0;
};
