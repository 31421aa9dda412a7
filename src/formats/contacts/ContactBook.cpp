/*
 * Tells a picture's type by its leading bytes and keeps contacts in an index of address keys.
 * add() puts the key of each phone and email under the contact's position, and find() asks the
 * index for the best match and returns that contact. A second index, of the messages' own
 * addresses, decides which contacts are taken at all.
 */
#include "formats/contacts/ContactBook.h"

QString pictureTypeOf(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    // Bytes 8 to 11 follow the RIFF size field; a shorter array gives fewer bytes and no match.
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (bytes.startsWith("BM"))
        return QStringLiteral("image/bmp");
    return {};
}

void ContactBook::KeyIndex::add(const Key& key, std::size_t number) {
    if (key.exact.empty())
        return;
    const std::size_t at = m_keys.size();
    m_keys.push_back(key);
    m_numbers.push_back(number);
    m_exact[key.exact].push_back(at);
    if (!key.suffix.empty())
        m_suffix[key.suffix].push_back(at);
}

std::pair<std::size_t, AddressMatch> ContactBook::KeyIndex::best(const Key& key) const {
    if (key.exact.empty())
        return {0, AddressMatch::None};
    // Keys were added in order, so the first of a list is the earliest.
    if (const auto exact = m_exact.find(key.exact); exact != m_exact.end())
        return {m_numbers[exact->second.front()], AddressMatch::Exact};
    if (key.suffix.empty())
        return {0, AddressMatch::None};
    if (const auto suffix = m_suffix.find(key.suffix); suffix != m_suffix.end()) {
        for (const std::size_t at : suffix->second) {
            // Keys that share the last digits may still not match by the rules, so each is
            // checked; the first that does is the earliest added.
            if (matchAddressKeys(key, m_keys[at]) == AddressMatch::Suffix)
                return {m_numbers[at], AddressMatch::Suffix};
        }
    }
    return {0, AddressMatch::None};
}

void ContactBook::restrictTo(const QStringList& addresses) {
    m_restricted = true;
    // Only whether an address matches counts here, so each is stored with number 0.
    for (const QString& address : addresses)
        m_wanted.add(addressKey(address), 0);
}

bool ContactBook::add(Contact contact, const char* source) {
    std::vector<Key> keys;
    bool wanted = !m_restricted;
    for (const QStringList* list : {&contact.phones, &contact.emails}) {
        for (const QString& address : *list) {
            keys.push_back(addressKey(address));
            wanted = wanted || m_wanted.best(keys.back()).second != AddressMatch::None;
        }
    }
    // A contact with no phone or email is never taken, even when nothing is restricted.
    if (!wanted || keys.empty())
        return false;
    const std::size_t number = m_contacts.size();
    for (const Key& key : keys)
        m_index.add(key, number);
    m_contacts.push_back(Entry{std::move(contact), source});
    return true;
}

ContactBook::Found ContactBook::find(const QString& address) const {
    const auto [number, match] = m_index.best(addressKey(address));
    if (match == AddressMatch::None)
        return {};
    return {&m_contacts[number].contact, m_contacts[number].source};
}
