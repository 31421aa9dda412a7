#pragma once

#include <QString>

#include <string>
#include <string_view>

// The number written as `address` by phones varies ("+44 7700 900123",
// "+44-7700-900.123", "(020) 7946 0000"); the party is the same. This drops
// spaces, dashes, dots and brackets from a number (or a sender's name) and
// keeps a leading "+". An e-mail address (one with an "@") is another matter:
// "ann.lee@example.com" and "annlee@example.com" are two people, so it is
// kept whole, in lower case. It is the key a person is found by in a backup's
// own tables.
std::string normaliseAddress(std::string_view address);
// The same as Quillet wrote it before, when an e-mail address lost its dots
// too: how a backup made then finds its people.
std::string normaliseAddressAsBefore(std::string_view address);

// How two addresses of a message or a contact are the same person, as phones
// match them:
// - e-mail addresses (those with an "@") when they are equal letter case aside;
// - numbers that normaliseAddress() makes equal, and international numbers
//   ("+44...", "0044...") whose digits are equal: Exact;
// - otherwise numbers of at least 9 digits whose last 9 digits are equal,
//   unless both are international and differ (another country's number
//   that happens to end the same): Suffix. This is the same number written
//   with and without its country code or trunk prefix ("+44 7700 900123",
//   "07700 900123").
// Short numbers (service numbers, "12345") and names ("Bank") only match
// exactly, letter case aside.
enum class AddressMatch { None, Suffix, Exact };

// What an address is compared by: found once, compared often.
struct AddressKey {
    std::string exact;  // the e-mail address or name in lower case, or the number's canonical form
    std::string suffix; // the last 9 digits of a number that has at least 9; else empty
    bool international = false;
};
AddressKey addressKey(const QString& address);
// The same of an address in UTF-8.
AddressKey addressKey(std::string_view utf8);
AddressMatch matchAddressKeys(const AddressKey& a, const AddressKey& b);
AddressMatch matchAddresses(const QString& a, const QString& b);
