#pragma once

#include "text/Address.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <unordered_map>
#include <vector>

// One person of a contact file: a vCard or a contact of the phone's contacts
// database.
struct Contact {
    QString name;
    QStringList phones; // as written (a 4.0 card may give a "tel:" URI)
    QStringList emails;
    QByteArray photo;
    QString photoType; // "image/jpeg"; empty when unknown
};

// The type of a picture told by its first bytes ("image/jpeg"); empty when
// it is none that phones keep for a contact.
QString pictureTypeOf(const QByteArray& bytes);

// The contacts of the files the user gave, found by a message's address.
// Addresses match as matchAddresses() says. A contact found exactly wins over
// one found by its last digits; between equals, the one added first (the
// earlier file, the earlier card).
class ContactBook {
public:
    // Keeps only the contacts that match one of `addresses`, so that a
    // large contact file with pictures costs memory only for the people the
    // messages name. Call before add().
    void restrictTo(const QStringList& addresses);

    // Takes a contact in, with the `source` to record for its name ("vcard",
    // "contacts2.db"). False when it names no one wanted.
    bool add(Contact contact, const char* source);

    struct Found {
        const Contact* contact = nullptr;
        const char* source = nullptr;
    };
    Found find(const QString& address) const;

    std::size_t size() const { return m_contacts.size(); }

private:
    using Key = AddressKey;

    // Keys by their exact form and their last digits, each to the numbers of
    // what they were added with.
    class KeyIndex {
    public:
        void add(const Key& key, std::size_t number);
        // The best match of `key`: its number and how it matched; None when none.
        std::pair<std::size_t, AddressMatch> best(const Key& key) const;

    private:
        std::vector<Key> m_keys;
        std::vector<std::size_t> m_numbers;
        std::unordered_map<std::string, std::vector<std::size_t>> m_exact;
        std::unordered_map<std::string, std::vector<std::size_t>> m_suffix;
    };

    struct Entry {
        Contact contact;
        const char* source;
    };
    std::vector<Entry> m_contacts;
    KeyIndex m_index;
    KeyIndex m_wanted;
    bool m_restricted = false;
};
