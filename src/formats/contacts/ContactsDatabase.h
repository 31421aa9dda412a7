#pragma once

#include "formats/contacts/ContactBook.h"
#include "formats/reading/SourceDatabase.h"

#include <QString>

#include <functional>

struct sqlite3;

// The phone's contacts database (contacts2.db): its contacts with their
// names, numbers, e-mail addresses and photos, read from the tables `data`,
// `mimetypes` and `raw_contacts` that every version has (the views some
// have are not needed). Opened as a conversion's source is, so neither the
// file nor its folder changes; contacts that were deleted are left out.
class ContactsDatabase {
public:
    // Throws ConversionError when the file cannot be read or is not a
    // contacts database.
    explicit ContactsDatabase(const QString& path);

    // Hands each contact to `sink` in turn; only one is held at a time.
    // Throws ConversionError when reading fails.
    void read(const std::function<void(Contact&)>& sink) const;

    // Whether the database holds the tables of a phone's contacts.
    static bool isContactsDatabase(sqlite3* db);

private:
    SourceDatabase m_source;
};
