/*
 * Turns a message's address field into a conversation key and numbers keys in order of first
 * appearance. conversationKey splits group addresses on "~" and normalises each party, then
 * joinParties gives one spelling for the set.
 */
#include "formats/Conversations.h"

#include <algorithm>

std::string conversationKey(std::string_view address) {
    if (address.find('~') == std::string_view::npos)
        return normaliseAddress(address);
    std::vector<std::string> parties;
    std::size_t start = 0;
    // The `<=` reads the party after the last "~". Empty parties, as in "a~~b", are dropped, and
    // "b~a~b" becomes "a~b".
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find('~', start), address.size());
        std::string party = normaliseAddress(address.substr(start, end - start));
        if (!party.empty())
            parties.push_back(std::move(party));
        start = end + 1;
    }
    return joinParties(parties);
}

std::string joinParties(std::vector<std::string>& parties) {
    std::sort(parties.begin(), parties.end());
    parties.erase(std::unique(parties.begin(), parties.end()), parties.end());
    std::string joined;
    for (const std::string& party : parties) {
        if (!joined.empty())
            joined += '~';
        joined += party;
    }
    return joined;
}

std::int64_t ConversationNumbers::numberFor(const std::string& key) {
    if (key.empty())
        return 0;
    // try_emplace keeps the number an existing key already has. count()+1 is taken before
    // insertion, so the first key gets 1.
    const auto [it, added] = m_numbers.try_emplace(key, count() + 1);
    return it->second;
}
