/*
 * Turns a reader's MessageParties into rows through BackupFile, in a fixed order: the named people
 * first, so they are numbered before the message's addresses, then the address rows, then the
 * conversation and its new members, then the sender's person. Only m_members outlives a call, so
 * each conversation's details are written once however many messages name it.
 */
#include "backup/MessageParties.h"

#include "backup/BackupFile.h"

#include <algorithm>

std::string shownAddress(const std::vector<std::string_view>& parties) {
    std::string shown;
    for (const std::string_view party : parties) {
        if (!shown.empty())
            shown += ", ";
        shown += party;
    }
    return shown;
}

void MessageParties::clear() {
    first.clear();
    addresses.clear();
    thread.reset();
    group = false;
    conversationName.reset();
    conversationSourceId.reset();
    members.clear();
    sender.reset();
}

PartiesWriter::PartiesWriter(BackupFile& out, std::string_view nameSource)
    : m_out(out), m_nameSource(nameSource) {}

std::optional<std::int64_t> PartiesWriter::write(std::int64_t messageId, const MessageParties& parties) {
    for (const Party& party : parties.first)
        m_out.person(party.address, party.name, m_nameSource);
    // Address rows are numbered from 0 for each message, in the source's order.
    int seq = 0;
    for (const auto& [address, kind] : parties.addresses)
        m_out.addAddress(messageId, seq++, m_out.person(address), kind);
    if (parties.thread) {
        // Only the first message of a thread inserts its empty member list and writes the
        // conversation; later messages' name, group flag and source id are not written.
        const auto [at, isNew] = m_members.try_emplace(*parties.thread);
        if (isNew)
            m_out.setConversation(*parties.thread, parties.conversationName, parties.group,
                                  parties.conversationSourceId);
        std::vector<std::int64_t>& members = at->second;
        for (const std::string_view member : parties.members) {
            const std::int64_t person = m_out.person(member);
            // A person already among the members is skipped; a new one takes the next position.
            // For example, with members A and B, a message naming B and C adds C at 2.
            if (std::find(members.begin(), members.end(), person) == members.end()) {
                m_out.addMember(*parties.thread, int(members.size()), person);
                members.push_back(person);
            }
        }
    }
    if (!parties.sender)
        return std::nullopt;
    return m_out.person(*parties.sender);
}
