/*
 * Reads a phone's contacts database through SQLite. The constructor turns away a file that lacks
 * the columns `read` joins on. `read` builds one query that adapts to whichever optional columns
 * the file has. Because rows come ordered by contact, consecutive rows are gathered into one
 * Contact, which goes to the sink when the id changes and once more after the last row. The name
 * comes from the structured-name row, or else from the raw contact's display name.
 */
#include "formats/contacts/ContactsDatabase.h"

#include "backup/ConversionError.h"
#include "store/DatabaseError.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// False also when the schema cannot be read: the file is then no contacts
// database to read.
bool hasColumn(sqlite3* db, const char* table, const char* column) {
    try {
        // The table is a bound parameter, so a missing table gives no rows instead of an error,
        // and step() is true only when the column exists.
        Statement s(db, QStringLiteral("select 1 from pragma_table_info(?1) where name = ?2 collate nocase"));
        s.bindText(1, table);
        s.bindText(2, column);
        return s.step();
    } catch (const DatabaseError&) {
        return false;
    }
}

// Android's DisplayNameSources below which a contact's display name is only
// its number or e-mail address: 10 e-mail, 20 phone.
constexpr int kNamedDisplaySource = 30;

} // namespace

ContactsDatabase::ContactsDatabase(const QString& path) : m_source(path) {
    if (!isContactsDatabase(m_source.handle()))
        throw ConversionError("it is not a phone's contacts database");
}

bool ContactsDatabase::isContactsDatabase(sqlite3* db) {
    return hasColumn(db, "data", "raw_contact_id") && hasColumn(db, "data", "mimetype_id") &&
           hasColumn(db, "mimetypes", "mimetype") && hasColumn(db, "raw_contacts", "_id");
}

void ContactsDatabase::read(const std::function<void(Contact&)>& sink) const {
    sqlite3* db = m_source.handle();
    // Columns that not every version has; their names are ours, never the file's.
    const bool grouped = hasColumn(db, "raw_contacts", "contact_id");
    const bool deletedColumn = hasColumn(db, "raw_contacts", "deleted");
    const bool displayName = hasColumn(db, "raw_contacts", "display_name");
    const bool displaySource = hasColumn(db, "raw_contacts", "display_name_source");
    // A column missing from `data` is read as null, so the column numbers below stay fixed: 2 to 5
    // are data1 to data4, 6 is data15, 7 the display name and 8 its source.
    const auto data = [db](const char* column) {
        return hasColumn(db, "data", column) ? std::string("d.") + column : std::string("null");
    };
    // Grouping by coalesce(contact_id, _id) merges raw contacts joined into one contact, and
    // ordering by that column first keeps each contact's rows together, which the grouping loop
    // relies on.
    const std::string sql =
        std::string("select ") + (grouped ? "coalesce(r.contact_id, r._id)" : "r._id") + ", m.mimetype, " +
        data("data1") + ", " + data("data2") + ", " + data("data3") + ", " + data("data4") + ", " +
        data("data15") + ", " + (displayName ? "r.display_name" : "null") + ", " +
        (displaySource ? "r.display_name_source" : "null") +
        " from data d join mimetypes m on m._id = d.mimetype_id join raw_contacts r on r._id = "
        "d.raw_contact_id where m.mimetype in ('vnd.android.cursor.item/name', "
        "'vnd.android.cursor.item/phone_v2', 'vnd.android.cursor.item/email_v2', "
        "'vnd.android.cursor.item/photo')" +
        (deletedColumn ? " and coalesce(r.deleted, 0) = 0" : "") + " order by 1, d.raw_contact_id, d._id";
    Statement s = m_source.statement(sql);
    const auto textAt = [&s](int column) { return s.text(column).trimmed(); };

    Contact contact;
    QString fallbackName;
    std::int64_t current = 0;
    bool any = false;
    // Before any row there is nothing to send, so an empty result hands nothing to the sink. After
    // sending, the contact and the fallback name are both reset for the next id.
    const auto flush = [&] {
        if (!any)
            return;
        if (contact.name.isEmpty())
            contact.name = fallbackName;
        sink(contact);
        contact = Contact();
        fallbackName.clear();
    };
    while (s.step()) {
        const std::int64_t id = s.int64(0);
        // For ids 4, 4, 7 the contact of id 4 is sent when the row of id 7 arrives.
        if (!any || id != current) {
            flush();
            current = id;
            any = true;
        }
        const QString mimetype = textAt(1);
        if (mimetype.endsWith(QLatin1String("/name"))) {
            if (contact.name.isEmpty()) {
                contact.name = textAt(2);
                // With no whole name in data1, data2 and data3 are joined with a space, and
                // trimming drops the space when one of them is empty.
                if (contact.name.isEmpty())
                    contact.name = QStringList{textAt(3), textAt(4)}.join(QLatin1Char(' ')).trimmed();
            }
        } else if (mimetype.endsWith(QLatin1String("/phone_v2"))) {
            // Both data1 and data4 may hold a number; each distinct text is kept once.
            for (const int column : {2, 5}) {
                const QString number = textAt(column);
                if (!number.isEmpty() && !contact.phones.contains(number))
                    contact.phones << number;
            }
        } else if (mimetype.endsWith(QLatin1String("/email_v2"))) {
            if (const QString address = textAt(2); !address.isEmpty())
                contact.emails << address;
        } else if (mimetype.endsWith(QLatin1String("/photo"))) {
            // Only the first photo stored as a blob is kept.
            if (contact.photo.isEmpty() && s.type(6) == SQLITE_BLOB) {
                const std::string_view photo = s.blob(6);
                contact.photo = QByteArray(photo.data(), qsizetype(photo.size()));
                contact.photoType = pictureTypeOf(contact.photo);
            }
        }
        // The first display name whose source is unknown or at least kNamedDisplaySource, so a
        // bare number or address is never taken as a name.
        if (fallbackName.isEmpty() && (s.isNull(8) || s.integer(8) >= kNamedDisplaySource))
            fallbackName = textAt(7);
    }
    // The last contact has no following id to close it.
    flush();
}
