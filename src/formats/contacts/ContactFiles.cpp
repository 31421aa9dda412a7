/*
 * Names the people of a converted backup from contact files. addContactNames() first hands each
 * party of every message address to the backup's person(), then reads the given vCard files and
 * contacts databases into a ContactBook restricted to the people still lacking a name or photo,
 * records each file it read, and fills only a name or photo that is still empty. Files are read in
 * the order given, so an earlier file wins between equal matches. A cancel, checked along the way,
 * ends everything with a ConversionError.
 */
#include "formats/contacts/ContactFiles.h"

#include "backup/FileHash.h"

#include "backup/BackupFile.h"
#include "backup/ConversionError.h"
#include "formats/contacts/ContactBook.h"
#include "formats/contacts/ContactsDatabase.h"
#include "formats/contacts/VCardReader.h"
#include "platform/LocalPath.h"
#include "store/Statement.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

const char* const kVCardSource = "vcard";
const char* const kDatabaseSource = "contacts2.db";

void stopIfCancelled(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw ConversionError("cancelled");
}

// Calls `each` with the parties of an address as the conversions write
// them: one, or a group's joined by ", " (or by "~", as a phone keeps them),
// each without the spaces around it.
template <typename Each> void forEachParty(std::string_view address, Each each) {
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t start = 0;
    // The `<=` lets the text after the last separator be seen: "a, b~c" gives a, b and c, while an
    // empty address or a trailing comma gives an empty party, which is skipped.
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find_first_of(",~", start), address.size());
        std::string_view party = address.substr(start, end - start);
        while (!party.empty() && isSpace(party.front()))
            party.remove_prefix(1);
        while (!party.empty() && isSpace(party.back()))
            party.remove_suffix(1);
        if (!party.empty() && (static_cast<unsigned char>(party.front()) >= 0x80 ||
                               static_cast<unsigned char>(party.back()) >= 0x80)) {
            // A space beyond ASCII (a no-break space, say) is trimmed as well.
            const QByteArray trimmed =
                QString::fromUtf8(party.data(), qsizetype(party.size())).trimmed().toUtf8();
            // The trimmed bytes live only for the call to `each`.
            if (!trimmed.isEmpty())
                each(std::string_view(trimmed.constData(), std::size_t(trimmed.size())));
        } else if (!party.empty()) {
            each(party);
        }
        start = end + 1;
    }
}

// Runs a statement that gives no rows, to be bound and run again.
void run(Statement& s) {
    s.step();
    s.reset();
}

std::string_view bytesOf(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

void givePeopleTheirRows(BackupFile& out, const std::atomic<bool>* cancel) {
    // The addresses the writer kept as the rows came, when it could, so that
    // the rows are not read again; taken first, as any statement on the
    // connection gives them up.
    const std::optional<std::vector<BackupFile::AddressSeen>> kept = out.takeAddressesSeen();
    // A group whose members are listed has them as its people; its own
    // address (an RCS group's group_8@rcs...) is nobody.
    std::unordered_set<std::int64_t> listedGroups;
    {
        // Only group conversations with members listed count; a group with none listed still makes
        // a person of its own address.
        Statement groups = out.query("select distinct m.thread_id from conversation_member m join "
                                     "conversation c on c.thread_id = m.thread_id where c.is_group = 1");
        while (groups.step())
            listedGroups.insert(groups.int64(0));
    }
    // Every address once, in the order of its first message.
    struct Hash {
        using is_transparent = void;
        // The transparent hash with equal_to<> lets an address be looked up as a string_view
        // without making a string of it.
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> seen;
    const auto take = [&](std::optional<std::int64_t> thread, std::string_view address) {
        // A message of a listed group names nobody, and an address seen before is not split again.
        if ((thread && listedGroups.contains(*thread)) || seen.contains(address))
            return;
        seen.emplace(address);
        forEachParty(address, [&out](std::string_view party) { out.person(party); });
    };
    if (kept) {
        for (std::size_t i = 0; i < kept->size(); ++i) {
            // The cancel is checked at entries 0, 4096, 8192 and so on, off most of them.
            if ((i & 4095) == 0)
                stopIfCancelled(cancel);
            take((*kept)[i].second, (*kept)[i].first);
        }
        return;
    }
    Statement all =
        out.query("select thread_id, address from sms where address is not null and address <> ''");
    for (std::int64_t row = 0; all.step(); ++row) {
        if ((row & 4095) == 0)
            stopIfCancelled(cancel);
        // A NULL or non-integer thread_id gives no thread, so such a message is never taken for a
        // listed group's.
        take(all.type(0) == SQLITE_INTEGER ? std::optional<std::int64_t>(all.int64(0)) : std::nullopt,
             all.utf8(1));
    }
}

struct Unnamed {
    std::int64_t id = 0;
    QString address;
};

std::vector<Unnamed> peopleToName(BackupFile& out) {
    std::vector<Unnamed> people;
    // Only the people still missing a name or a photo, in the order of their id.
    Statement s = out.query("select id, address from person where name is null or photo is null order by id");
    while (s.step())
        people.push_back({s.int64(0), s.text(1)});
    return people;
}

void recordFile(BackupFile& out, const QString& path) {
    Statement s = out.query("insert into conversion_file(conversion_id, role, name, size, sha256) "
                            "values(1, 'contacts', ?, ?, ?)");
    const QFileInfo info(path);
    const QByteArray name = info.fileName().toUtf8();
    const std::string sha = fileSha256(path);
    s.bindText(1, bytesOf(name));
    s.bindInt64(2, info.size());
    // An empty hash leaves the third parameter unbound, which SQLite takes as NULL.
    if (!sha.empty())
        s.bindText(3, sha);
    run(s);
}

enum class FileKind { VCard, Database, Other };

FileKind kindOf(const QString& path, QString& error) {
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly, &error))
        return FileKind::Other;
    // peek() looks at up to the first 4096 bytes without moving past them; a vCard is tried before
    // the header every SQLite database file starts with.
    const QByteArray head = file.peek(4096);
    if (VCardReader::looksLikeVCard(head))
        return FileKind::VCard;
    if (head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return FileKind::Database;
    error = QStringLiteral("it is neither a vCard file nor a phone's contacts database");
    return FileKind::Other;
}

// Reads one file into the book; the notes it gives.
QStringList readFile(const QString& path, ContactBook& book, bool& read, const std::atomic<bool>* cancel) {
    const QString name = QFileInfo(path).fileName();
    QStringList notes;
    std::int64_t kept = 0;
    read = false;
    QString error;
    try {
        switch (kindOf(path, error)) {
        case FileKind::VCard: {
            VCardReader reader(path);
            // `read` turns true only once the reader is made, so a file that fails at opening is
            // not recorded.
            read = true;
            Contact card;
            while (reader.next(card)) {
                stopIfCancelled(cancel);
                kept += book.add(std::move(card), kVCardSource) ? 1 : 0;
            }
            if (reader.skipped())
                notes << QStringLiteral("%1 in %2 %3 left out")
                             .arg(TextRules::counted(reader.skipped(), "damaged card", "damaged cards"), name,
                                  QLatin1String(reader.skipped() == 1 ? "was" : "were"));
            if (const std::int64_t photos = reader.photosLeftOut())
                notes << QStringLiteral("%1 in %2 %3 over 32 MB and left out; the rest of %4 read")
                             .arg(TextRules::counted(photos, "picture", "pictures"), name,
                                  QLatin1String(photos == 1 ? "was" : "were"),
                                  QLatin1String(photos == 1 ? "its card was" : "their cards were"));
            break;
        }
        case FileKind::Database: {
            const ContactsDatabase database(path);
            read = true;
            database.read([&](Contact& contact) {
                stopIfCancelled(cancel);
                kept += book.add(std::move(contact), kDatabaseSource) ? 1 : 0;
            });
            break;
        }
        case FileKind::Other:
            break;
        }
    } catch (const ConversionError& failure) {
        // A cancel during the reading comes as a ConversionError too; checked again here, it
        // leaves as a cancel instead of becoming a note.
        stopIfCancelled(cancel);
        error = QString::fromStdString(failure.what());
    }
    // An error is noted in place of the count; a file read whole with no one kept says that no one
    // named is in it.
    if (!error.isEmpty())
        notes << QStringLiteral("the contacts of %1 could not be read: %2").arg(name, error);
    else if (kept == 0)
        notes << QStringLiteral("no one the messages name is in %1").arg(name);
    return notes;
}

} // namespace

QStringList addContactNames(BackupFile& out, const QStringList& files, const std::atomic<bool>* cancel) {
    // Runs even with no contact files, so every address still becomes a person.
    givePeopleTheirRows(out, cancel);
    if (files.isEmpty())
        return {};
    const std::vector<Unnamed> people = peopleToName(out);
    QStringList addresses;
    for (const Unnamed& person : people)
        addresses << person.address;
    ContactBook book;
    book.restrictTo(addresses);
    QStringList notes;
    for (const QString& path : files) {
        bool read = false;
        notes << readFile(path, book, read, cancel);
        if (read)
            recordFile(out, path);
    }

    Statement name =
        out.query("update person set name = ?1, name_source = ?2 where id = ?3 and name is null");
    Statement photo =
        out.query("update person set photo = ?1, photo_type = ?2 where id = ?3 and photo is null");
    for (const Unnamed& person : people) {
        stopIfCancelled(cancel);
        const ContactBook::Found found = book.find(person.address);
        if (!found.contact)
            continue;
        if (!found.contact->name.isEmpty()) {
            const QByteArray text = found.contact->name.toUtf8();
            name.bindText(1, bytesOf(text));
            name.bindText(2, found.source);
            name.bindInt64(3, person.id);
            run(name);
        }
        if (!found.contact->photo.isEmpty()) {
            const QByteArray& bytes = found.contact->photo;
            const QByteArray type = found.contact->photoType.toUtf8();
            photo.bindBlob(1, bytesOf(bytes));
            // An unknown type is written as NULL, not as an empty string.
            if (type.isEmpty())
                photo.bindNull(2);
            else
                photo.bindText(2, bytesOf(type));
            photo.bindInt64(3, person.id);
            run(photo);
        }
    }
    return notes;
}

QStringList contactFilesBeside(const QString& source) {
    const QFileInfo message(source);
    const QFileInfo contacts(message.absoluteDir().filePath(QStringLiteral("contacts2.db")));
    // Only a contacts2.db beside the message source, and never the source itself when it is that
    // very file.
    if (!contacts.isFile() || contacts.absoluteFilePath() == message.absoluteFilePath())
        return {};
    return {contacts.absoluteFilePath()};
}
