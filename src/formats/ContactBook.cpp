/*
 * Matches addresses such as phone numbers, e-mail addresses and tel:/mailto: URIs to contacts.
 * Each address becomes a Key: an exact spelling and, for phone numbers of nine or more digits,
 * their last nine digits. KeyIndex maps both parts to the order in which keys were added, so a
 * lookup returns the earliest contact that matches. restrictTo filters only the contacts added
 * after it. add keeps a contact when one of its addresses matches a wanted one, and find returns
 * the matched contact with its source.
 */
#include "formats/ContactBook.h"

#include "text/Address.h"

namespace {

// The number of trailing digits by which the same number is found with and
// without its country code or trunk prefix.
constexpr std::size_t kSuffixDigits = 9;

// Strips surrounding spaces and a leading tel: or mailto: in any case. For tel:, anything after
// ';' is dropped too, so " TEL:+44 20;ext=12" gives "+44 20".
QString withoutScheme(QString address) {
    address = address.trimmed();
    for (const QLatin1String scheme : {QLatin1String("tel:"), QLatin1String("mailto:")}) {
        if (address.startsWith(scheme, Qt::CaseInsensitive)) {
            address = address.mid(scheme.size()).trimmed();
            // A tel: URI's parameters (";ext=12", ";phone-context=...") are not the number.
            if (scheme == QLatin1String("tel:"))
                address = address.section(QLatin1Char(';'), 0, 0);
            break;
        }
    }
    return address;
}

// False for empty text, so a lone "+" or "00" prefix is not taken as a number.
bool allDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

// Gives the picture's MIME type from its leading signature bytes. WebP also needs "WEBP" at offset
// 8 inside a RIFF container. Anything else gives an empty string.
QString pictureTypeOf(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (bytes.startsWith("BM"))
        return QStringLiteral("image/bmp");
    return {};
}

ContactBook::Key ContactBook::keyOf(const QString& address) {
    const QString plain = withoutScheme(address);
    Key key;
    // An address with '@' is an e-mail address. It matches only by its whole lowercased text and
    // never by suffix.
    if (plain.contains(QLatin1Char('@'))) {
        key.exact = plain.toLower().toStdString();
        return key;
    }
    const std::string normal = normaliseAddress(plain.toStdString());
    std::string_view digits = normal;
    // A leading "+" or "00" marks an international number. A bare "00" stays as digits because of
    // the size check.
    if (digits.starts_with('+')) {
        key.international = true;
        digits.remove_prefix(1);
    } else if (digits.starts_with("00") && digits.size() > 2) {
        key.international = true;
        digits.remove_prefix(2);
    }
    if (!allDigits(digits)) {
        // A name or a service's code: only the same text is the same sender.
        key.international = false;
        key.exact = QString::fromStdString(normal).toLower().toStdString();
        return key;
    }
    // International numbers are always spelled with "+", so a normalised "0044123456789" gets the
    // exact key "+44123456789" and the suffix "123456789".
    key.exact = (key.international ? "+" : "") + std::string(digits);
    if (digits.size() >= kSuffixDigits)
        key.suffix = std::string(digits.substr(digits.size() - kSuffixDigits));
    return key;
}

// An empty exact key never matches, even another empty one. A suffix match needs at most one side
// to be international: two numbers that both carry country codes and differ are different numbers,
// however their last nine digits agree.
AddressMatch ContactBook::compare(const Key& a, const Key& b) {
    if (!a.exact.empty() && a.exact == b.exact)
        return AddressMatch::Exact;
    if (!a.suffix.empty() && a.suffix == b.suffix && !(a.international && b.international))
        return AddressMatch::Suffix;
    return AddressMatch::None;
}

AddressMatch matchAddresses(const QString& a, const QString& b) {
    return ContactBook::compare(ContactBook::keyOf(a), ContactBook::keyOf(b));
}

// Keys without an exact part are not indexed. `at` is the key's position, while `number` is the
// caller's contact number, so several keys can share one number.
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

// Looks up the exact key first. It then walks the suffix candidates in order and takes the first
// that compare accepts, skipping any that are international when the query is too.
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
            if (compare(key, m_keys[at]) == AddressMatch::Suffix)
                return {m_numbers[at], AddressMatch::Suffix};
        }
    }
    return {0, AddressMatch::None};
}

// Each wanted key gets number 0, since only whether a match exists matters.
void ContactBook::restrictTo(const QStringList& addresses) {
    m_restricted = true;
    for (const QString& address : addresses)
        m_wanted.add(keyOf(address), 0);
}

// Returns false, keeping nothing, when the contact has no phone or e-mail or, under restriction,
// none of them matches a wanted address. Otherwise the contact's number is its position in
// m_contacts.
bool ContactBook::add(Contact contact, const char* source) {
    std::vector<Key> keys;
    bool wanted = !m_restricted;
    for (const QStringList* list : {&contact.phones, &contact.emails}) {
        for (const QString& address : *list) {
            keys.push_back(keyOf(address));
            wanted = wanted || m_wanted.best(keys.back()).second != AddressMatch::None;
        }
    }
    if (!wanted || keys.empty())
        return false;
    const std::size_t number = m_contacts.size();
    for (const Key& key : keys)
        m_index.add(key, number);
    m_contacts.push_back(Entry{std::move(contact), source});
    return true;
}

// Returns an empty Found when neither an exact nor a suffix match exists.
ContactBook::Found ContactBook::find(const QString& address) const {
    const auto [number, match] = m_index.best(keyOf(address));
    if (match == AddressMatch::None)
        return {};
    return {&m_contacts[number].contact, m_contacts[number].source};
}
