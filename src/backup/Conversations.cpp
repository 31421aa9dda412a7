/*
 * Turns a message's addresses into a conversation number. partiesOf splits a "~"-joined address,
 * and conversationKey normalises, sorts and dedupes the parties into one key. numberFor first
 * checks the recent cache, then m_byKey. For a new key it maps each party to a party number
 * through partyOf and numbers the sorted set of those, so differently spelt keys whose parties
 * match share one conversation.
 */
#include "backup/Conversations.h"

#include <QString>

#include <algorithm>
#include <optional>

std::vector<std::string_view> partiesOf(std::string_view address) {
    std::vector<std::string_view> parties;
    std::size_t start = 0;
    // The `<=` takes the piece after the last '~': find gives npos, min makes it size, and start
    // then passes size, ending the loop. For "a~~b" this gives "a" and "b".
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find('~', start), address.size());
        if (end > start)
            parties.push_back(address.substr(start, end - start));
        start = end + 1;
    }
    return parties;
}

std::string conversationKey(const std::vector<std::string_view>& parties) {
    // A single party is not sorted or deduplicated. Its normalised address may be empty, which
    // numberFor maps to 0.
    if (parties.size() == 1)
        return normaliseAddress(parties.front());
    std::vector<std::string> normal;
    for (const std::string_view party : parties) {
        if (std::string address = normaliseAddress(party); !address.empty())
            normal.push_back(std::move(address));
    }
    std::sort(normal.begin(), normal.end());
    normal.erase(std::unique(normal.begin(), normal.end()), normal.end());
    std::string key;
    for (const std::string& party : normal) {
        if (!key.empty())
            key += '~';
        key += party;
    }
    return key;
}

std::vector<std::string_view> sortedParties(std::vector<std::string_view> parties) {
    std::sort(parties.begin(), parties.end());
    parties.erase(std::unique(parties.begin(), parties.end()), parties.end());
    return parties;
}

std::int64_t ConversationNumbers::numberFor(const std::string& key) {
    if (key.empty())
        return 0;
    const std::size_t hash = recentTextHash(key);
    if (const auto recent = m_recent.find(hash, key))
        return *recent;
    if (const auto known = m_byKey.find(key); known != m_byKey.end()) {
        m_recent.keep(hash, key, known->second);
        return known->second;
    }
    std::vector<std::size_t> parties;
    for (const std::string_view party : partiesOf(key))
        parties.push_back(partyOf(party));
    std::sort(parties.begin(), parties.end());
    parties.erase(std::unique(parties.begin(), parties.end()), parties.end());
    // The party numbers {3,0} become "0,3,", one text for the set whatever order its parties came
    // in.
    std::string set;
    for (const std::size_t party : parties)
        set += std::to_string(party) + ',';
    // A new set takes the next number; a set already met keeps its own.
    const auto [it, added] = m_byParties.try_emplace(set, m_count + 1);
    if (added)
        ++m_count;
    m_byKey.emplace(key, it->second);
    m_recent.keep(hash, key, it->second);
    return it->second;
}

std::size_t ConversationNumbers::partyOf(std::string_view address) {
    AddressKey key = addressKey(address);
    if (key.exact.empty())
        key.exact = "\x01" + std::string(address);
    if (const auto known = m_partyByExact.find(key.exact); known != m_partyByExact.end())
        return known->second;
    std::optional<std::size_t> party;
    if (!key.suffix.empty()) {
        // Two international numbers that differ are two parties, however
        // they end; a national number goes with the first that ends as it does.
        for (const std::size_t candidate : m_partiesBySuffix[key.suffix]) {
            if (!key.international || m_international[candidate].empty()) {
                party = candidate;
                break;
            }
        }
    }
    // A party not matched is numbered by its slot in m_international, which starts with no
    // international number.
    if (!party) {
        party = m_international.size();
        m_international.emplace_back();
        if (!key.suffix.empty())
            m_partiesBySuffix[key.suffix].push_back(*party);
    }
    // The first international number met fixes the party's, so a later different international
    // number with the same suffix does not join it (see the test above).
    if (key.international && m_international[*party].empty())
        m_international[*party] = key.exact;
    m_partyByExact.emplace(key.exact, *party);
    return *party;
}
