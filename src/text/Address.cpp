/*
 * Turns the free-form address of a message or contact into an AddressKey and compares two keys.
 * addressKey() strips a tel: or mailto: scheme and then normalises the rest: an e-mail address is
 * lower-cased whole, and anything else loses its punctuation. keyOf() then takes off an
 * international marker, and for an all-digit number keeps a canonical form plus its last nine
 * digits. matchAddressKeys() compares the exact forms first, then the suffixes. The UTF-8 overload
 * avoids QString for pure ASCII input, with withoutSchemeAscii() and the ASCII path of lowerCase()
 * doing the work of the Qt calls.
 */
#include "text/Address.h"

namespace {

// The number of trailing digits by which the same number is found with and
// without its country code or trunk prefix.
constexpr std::size_t kSuffixDigits = 9;

bool isEmailAddress(std::string_view address) {
    return address.find('@') != std::string_view::npos;
}

// Bytes below 0x80 are lowered in place; a single byte of 0x80 or above sends the whole original
// text through QString::toLower for Unicode case rules.
std::string lowerCase(std::string_view text) {
    std::string out(text);
    bool ascii = true;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    if (ascii)
        return out;
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

std::string_view trimmed(std::string_view text) {
    // Space, plus the control characters from tab through carriage return (0x09 to 0x0D).
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

QString withoutScheme(QString address) {
    address = address.trimmed();
    // Only the first scheme that matches is removed, and only once.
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

std::string normaliseAddress(std::string_view address) {
    if (isEmailAddress(address))
        return lowerCase(trimmed(address));
    return normaliseAddressAsBefore(address);
}

std::string normaliseAddressAsBefore(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    // The listed characters are dropped wherever they stand: "+44 (0) 7700-900" becomes
    // "+4407700900".
    for (const char c : address) {
        switch (c) {
        case ' ':
        case '\t':
        case '-':
        case '.':
        case '(':
        case ')':
        case '[':
        case ']':
            break;
        case '+':
            // Only a '+' that comes before any kept character survives: "1+2" becomes "12".
            if (out.empty())
                out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// withoutScheme() of an address in ASCII, without making a QString of it:
// for ASCII text both trim the same spaces.
std::string_view withoutSchemeAscii(std::string_view address) {
    address = trimmed(address);
    for (const std::string_view scheme : {std::string_view("tel:"), std::string_view("mailto:")}) {
        if (address.size() < scheme.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            const char c = address[i];
            same = (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == scheme[i];
        }
        if (!same)
            continue;
        address = trimmed(address.substr(scheme.size()));
        if (scheme == "tel:")
            address = address.substr(0, address.find(';'));
        break;
    }
    return address;
}

// Worked examples: "+447700900123" gives exact "+447700900123" and suffix "700900123";
// "00447700900123" gives the same exact form; "07700900123" gives exact "07700900123" and the same
// suffix, so it matches the first two as Suffix.
AddressKey keyOf(const std::string& normal) {
    AddressKey key;
    if (isEmailAddress(normal)) {
        key.exact = normal;
        return key;
    }
    std::string_view digits = normal;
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
        key.exact = lowerCase(normal);
        return key;
    }
    key.exact = (key.international ? "+" : "") + std::string(digits);
    if (digits.size() >= kSuffixDigits)
        key.suffix = std::string(digits.substr(digits.size() - kSuffixDigits));
    return key;
}

} // namespace

AddressKey addressKey(const QString& address) {
    return keyOf(normaliseAddress(withoutScheme(address).toStdString()));
}

AddressKey addressKey(std::string_view utf8) {
    // A byte of 0x80 or above sends the text through the QString overload, for Unicode trimming
    // and lower-casing.
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return addressKey(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    }
    return keyOf(normaliseAddress(withoutSchemeAscii(utf8)));
}

AddressMatch matchAddressKeys(const AddressKey& a, const AddressKey& b) {
    // An empty exact form never matches, not even another empty one.
    if (!a.exact.empty() && a.exact == b.exact)
        return AddressMatch::Exact;
    // A suffix match is refused only when both numbers are international; one international and
    // one national number may still match.
    if (!a.suffix.empty() && a.suffix == b.suffix && !(a.international && b.international))
        return AddressMatch::Suffix;
    return AddressMatch::None;
}

AddressMatch matchAddresses(const QString& a, const QString& b) {
    return matchAddressKeys(addressKey(a), addressKey(b));
}
