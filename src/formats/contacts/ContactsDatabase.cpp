#include "formats/contacts/ContactsDatabase.h"

#include "backup/ConversionError.h"

#include <sqlite3.h>

#include <string>

namespace {

bool hasColumn(sqlite3* db, const char* table, const char* column) {
    sqlite3_stmt* s = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "select 1 from pragma_table_info(?1) where name = ?2 collate nocase", -1, &s,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, column, -1, SQLITE_STATIC);
        found = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
    return found;
}

QString textAt(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, column)).trimmed() : QString();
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
    const auto data = [db](const char* column) {
        return hasColumn(db, "data", column) ? std::string("d.") + column : std::string("null");
    };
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
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    if (rc != SQLITE_OK) {
        const QString reason = SourceDatabase::reasonFor(rc, db);
        sqlite3_finalize(s);
        throw ConversionError(reason.toStdString());
    }

    Contact contact;
    QString fallbackName;
    sqlite3_int64 current = 0;
    bool any = false;
    const auto flush = [&] {
        if (!any)
            return;
        if (contact.name.isEmpty())
            contact.name = fallbackName;
        sink(contact);
        contact = Contact();
        fallbackName.clear();
    };
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(s, 0);
        if (!any || id != current) {
            flush();
            current = id;
            any = true;
        }
        const QString mimetype = textAt(s, 1);
        if (mimetype.endsWith(QLatin1String("/name"))) {
            if (contact.name.isEmpty()) {
                contact.name = textAt(s, 2);
                if (contact.name.isEmpty())
                    contact.name = QStringList{textAt(s, 3), textAt(s, 4)}.join(QLatin1Char(' ')).trimmed();
            }
        } else if (mimetype.endsWith(QLatin1String("/phone_v2"))) {
            for (const int column : {2, 5}) {
                const QString number = textAt(s, column);
                if (!number.isEmpty() && !contact.phones.contains(number))
                    contact.phones << number;
            }
        } else if (mimetype.endsWith(QLatin1String("/email_v2"))) {
            if (const QString address = textAt(s, 2); !address.isEmpty())
                contact.emails << address;
        } else if (mimetype.endsWith(QLatin1String("/photo"))) {
            if (contact.photo.isEmpty() && sqlite3_column_type(s, 6) == SQLITE_BLOB) {
                contact.photo = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 6)),
                                           sqlite3_column_bytes(s, 6));
                contact.photoType = pictureTypeOf(contact.photo);
            }
        }
        if (fallbackName.isEmpty() &&
            (sqlite3_column_type(s, 8) == SQLITE_NULL || sqlite3_column_int(s, 8) >= kNamedDisplaySource))
            fallbackName = textAt(s, 7);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE)
        throw ConversionError(SourceDatabase::reasonFor(rc, db).toStdString());
    flush();
}
