// Contact files read for people's names and pictures: vCards of each
// version, the phone's contacts database, how an address finds its contact,
// and a conversion that puts them into the backup.

#include "support/FormatsFixture.h"

#include <QFile>

#include "backup/BackupFile.h"
#include "backup/ConversionError.h"
#include "formats/BackupConversion.h"
#include "formats/contacts/ContactBook.h"
#include "formats/contacts/ContactFiles.h"
#include "formats/contacts/ContactsDatabase.h"
#include "formats/contacts/VCardReader.h"
#include "store/BackupDetails.h"
#include "support/TestDb.h"

#include <QCryptographicHash>

#include <sqlite3.h>

namespace {

using ContactsTest = FormatsFixture;

// A tiny JPEG's first bytes are enough: only the start tells its type.
const QByteArray kJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + "jpeg picture bytes";
// Both pictures are a few leading bytes plus a text tail, so their sizes are fixed: kJpeg is 4 +
// 18 = 22 bytes and kPng is 8 + 17 = 25. These are the numbers after "image/jpeg:" and
// "image/png:" in the expected strings below.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1A\n", 8) + "png picture bytes";

// A card as "name|phones|emails|type:size", phones and e-mails joined by ",".
QString described(const Contact& card) {
    // Missing parts stay as empty fields, so every card gives three bars: a card named Cy with
    // phone 3 and nothing else reads "Cy|3||". The photo field holds only the type and byte count,
    // never the bytes.
    return card.name + QLatin1Char('|') + card.phones.join(QLatin1Char(',')) + QLatin1Char('|') +
           card.emails.join(QLatin1Char(',')) + QLatin1Char('|') +
           (card.photo.isEmpty() ? QString()
                                 : card.photoType + QLatin1Char(':') + QString::number(card.photo.size()));
}

// What one pass over a vCard file yields: each card as described() renders it, plus the reader's
// two tallies of what it dropped.
struct Read {
    QStringList cards;
    // Cards the reader gave up on as damaged. A card that lost only its picture is not counted
    // here; the oversized-photo cases expect 0.
    std::int64_t skipped = 0;
    // Pictures dropped for size while the rest of their card was still returned.
    std::int64_t photosLeftOut = 0;
};

// Drains the reader with next() until it returns false, reusing one Contact for every card. The
// two tallies are read only after the loop, so they cover the whole file.
Read readCards(const QString& file) {
    Read read;
    VCardReader reader(file);
    Contact card;
    while (reader.next(card))
        read.cards << described(card);
    read.skipped = reader.skipped();
    read.photosLeftOut = reader.photosLeftOut();
    return read;
}

// One table-driven vCard case: a label for SCOPED_TRACE, the raw file bytes, the cards expected in
// file order and the expected skipped count.
struct VCardCase {
    const char* name;
    QByteArray file;
    QStringList cards;
    std::int64_t skipped;
};

// In base64, 22 bytes become 32 characters and 25 bytes become 36. The cases below split these at
// 12, 10 and 5 characters, so a picture broken across lines must be joined back before it decodes
// to 22 or 25 bytes.
const QByteArray kJpegBase64 = kJpeg.toBase64();
const QByteArray kPngBase64 = kPng.toBase64();

// Expected cards are in file order. A nested AGENT card adds neither a card nor a skip. In the
// damaged case, "Lost" (a new BEGIN before its END) and "Cut" (the file ends) are both skipped,
// giving 2, while the garbage line between cards counts as neither.
const VCardCase kVCards[] = {
    {"2.1: N when there is no FN, quoted-printable UTF-8 with a soft line break, bare TYPEs",
     "BEGIN:VCARD\r\nVERSION:2.1\r\n"
     "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BC=\r\nrgen;;Dr;\r\n"
     "TEL;CELL;PREF:+49 170 1234567\r\nTEL;HOME:030 123456\r\nEMAIL;INTERNET:jm@example.org\r\n"
     "END:VCARD\r\n",
     {QStringLiteral("Dr Jürgen Müller|+49 170 1234567,030 123456|jm@example.org|")},
     0},
    {"2.1: ISO-8859-1 and windows-1252 without a CHARSET, a bare QUOTED-PRINTABLE",
     "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Ren=E9e\nTEL:1\nEND:VCARD\n"
     "BEGIN:VCARD\nVERSION:2.1\nFN:Fran\xE7ois \x80\nTEL:2\nEND:VCARD\n",
     {QStringLiteral("Renée|1||"), QStringLiteral("François €|2||")},
     0},
    {"2.1: a base64 photo in lines of its own up to a blank line, and an AGENT's card that is not this "
     "person's",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nPHOTO;ENCODING=BASE64;JPEG:" + kJpegBase64.left(12) + "\r\n" +
         kJpegBase64.mid(12) +
         "\r\n\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Assistant\r\nTEL:999\r\n"
         "END:VCARD\r\nTEL:+44 7700 900123\r\nEND:VCARD\r\n",
     {QStringLiteral("Ann|+44 7700 900123||image/jpeg:22")},
     0},
    {"3.0: folded lines, escapes, group prefixes, ENCODING=b photo, a byte-order mark",
     "\xEF\xBB\xBF"
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Smith\\, Ann\\; the sec\r\n ond\r\n"
     "item1.TEL;TYPE=CELL,VOICE:+1 555 "
     "0100\r\nitem1.X-ABLabel:work\r\nitem2.EMAIL;type=INTERNET:Ann@Example.org\r\n"
     "PHOTO;ENCODING=b;TYPE=PNG:" +
         kPngBase64.left(10) + "\r\n " + kPngBase64.mid(10) + "\r\nEND:VCARD\r\n",
     {QStringLiteral("Smith, Ann; the second|+1 555 0100|Ann@Example.org|image/png:25")},
     0},
    {"4.0: tel: URIs, a data: URI photo folded with a tab, quoted parameters, several cards",
     "BEGIN:VCARD\nVERSION:4.0\nFN:Bo\nTEL;VALUE=uri;TYPE=\"voice,cell\":tel:+1-555-555-0100;ext=2\n"
     "PHOTO:data:image/jpeg;base64," +
         kJpegBase64.left(5) + "\n\t" + kJpegBase64.mid(5) +
         "\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:4.0\nN:Li;Wei;;;\nEMAIL;PREF=1:wei@example.org\nEND:VCARD\n",
     {QStringLiteral("Bo|tel:+1-555-555-0100;ext=2||image/jpeg:22"),
      QStringLiteral("Wei Li||wei@example.org|")},
     0},
    {"a photo given by a link is not fetched, one with bad base64 is dropped, the card stays",
     "BEGIN:VCARD\nVERSION:3.0\nFN:Cy\nPHOTO;VALUE=uri:http://example.org/cy.jpg\nTEL:3\nEND:VCARD\n"
     "BEGIN:VCARD\nVERSION:3.0\nFN:Di\nPHOTO;ENCODING=b:@@not base64@@\nTEL:4\nEND:VCARD\n",
     {QStringLiteral("Cy|3||"), QStringLiteral("Di|4||")},
     0},
    {"damaged: a card with no end before the next is left out, as is a card the file ends in",
     "BEGIN:VCARD\nVERSION:3.0\nFN:Lost\nTEL:5\nBEGIN:VCARD\nVERSION:3.0\nFN:Kept\nTEL:6\nEND:VCARD\n"
     "garbage between cards\nBEGIN:VCARD\nVERSION:3.0\nFN:Cut\nTEL:7\n",
     {QStringLiteral("Kept|6||")},
     2},
};

// Every case is written to its own file, c1.vcf, c2.vcf and so on, and read with a fresh reader,
// so no two cases share a file or a reader.
TEST_F(ContactsTest, VCardsOfEachVersionAreRead) {
    int n = 0;
    for (const VCardCase& c : kVCards) {
        SCOPED_TRACE(c.name);
        const Read read = readCards(writeFile(QStringLiteral("c%1.vcf").arg(++n), c.file));
        EXPECT_EQ(read.cards, c.cards);
        EXPECT_EQ(read.skipped, c.skipped);
    }
}

// A line longer than any card's (32 MB) is never held whole. A picture or a
// note that long is left out of its card, which is read; a name or number
// that long, or a line that says nothing of what it is, spoils its card.
TEST_F(ContactsTest, AVCardLineTooLongToHoldCostsOnlyWhatItHeld) {
    // 33 << 20 is 34,603,008 bytes, 33 MiB, which is over the 32 MB limit named above for every
    // case.
    const QByteArray huge(33 << 20, 'x');
    QByteArray folded;
    // Splits the same bytes into 75-byte pieces, each opened by CRLF and a space (vCard 3.0
    // folding), so no physical line is long; only the unfolded value is. 34,603,008 / 75 rounds up
    // to 461,374 pieces.
    for (qsizetype i = 0; i < huge.size(); i += 75)
        folded += "\r\n " + huge.mid(i, 75);
    // A sound card after the oversized one; every case expects "After|2||" last, so the reader
    // must go on past the long line.
    const QByteArray after = "BEGIN:VCARD\nVERSION:3.0\nFN:After\nTEL:2\nEND:VCARD\n";
    struct Case {
        const char* name;
        QByteArray line;
        QStringList cards;
        std::int64_t skipped;
        std::int64_t photosLeftOut;
    };
    // The first three cases keep "Huge|1||" with skipped 0, and the two photos are counted in
    // photosLeftOut. The last two lose the Huge card entirely and count it as skipped. For the 2.1
    // photo, 'x' becomes 'A', a base64 character, and a newline at 40 breaks it into lines of its
    // own. Its trailing newline plus the template's newline leave the blank line that ends the
    // picture.
    const Case cases[] = {
        {"a note on one line",
         "NOTE:" + huge,
         {QStringLiteral("Huge|1||"), QStringLiteral("After|2||")},
         0,
         0},
        {"a 3.0 photo folded over many lines",
         "PHOTO;ENCODING=b;TYPE=JPEG:" + folded,
         {QStringLiteral("Huge|1||"), QStringLiteral("After|2||")},
         0,
         1},
        {"a 2.1 photo in lines of its own",
         "PHOTO;ENCODING=BASE64;JPEG:" + QByteArray(huge).replace('x', 'A').insert(40, "\n") + "\n",
         {QStringLiteral("Huge|1||"), QStringLiteral("After|2||")},
         0,
         1},
        {"a name", "N:" + huge, {QStringLiteral("After|2||")}, 1, 0},
        {"a line of no kind", huge, {QStringLiteral("After|2||")}, 1, 0},
    };
    // n numbers the files huge1.vcf to huge5.vcf.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case puts its long line in the same card, between FN:Huge and TEL:1, followed by
        // the "after" card.
        const QString file =
            writeFile(QStringLiteral("huge%1.vcf").arg(++n),
                      "BEGIN:VCARD\nVERSION:3.0\nFN:Huge\n" + c.line + "\nTEL:1\nEND:VCARD\n" + after);
        const Read read = readCards(file);
        EXPECT_EQ(read.cards, c.cards);
        EXPECT_EQ(read.skipped, c.skipped);
        EXPECT_EQ(read.photosLeftOut, c.photosLeftOut);
    }
}

// Refusal happens in the constructor, before next() is called. Both throw ConversionError: a file
// whose first line is "hello" rather than a card's BEGIN, and a path with no file at all.
TEST_F(ContactsTest, AFileThatIsNoVCardIsRefused) {
    EXPECT_THROW(VCardReader(writeFile(QStringLiteral("x.vcf"), "hello\nBEGIN:VCARD\n")), ConversionError);
    EXPECT_THROW(VCardReader(path(QStringLiteral("missing.vcf"))), ConversionError);
}

// A contacts2.db as phones write it, cut down to the tables and columns read.
const char* const kContactsSchema =
    "create table mimetypes(_id INTEGER PRIMARY KEY AUTOINCREMENT, mimetype TEXT NOT NULL);"
    "insert into mimetypes(_id, mimetype) values (1,'vnd.android.cursor.item/email_v2'),"
    "(5,'vnd.android.cursor.item/phone_v2'),(7,'vnd.android.cursor.item/name'),"
    "(10,'vnd.android.cursor.item/photo'),(11,'vnd.android.cursor.item/organization');"
    "create table raw_contacts(_id INTEGER PRIMARY KEY AUTOINCREMENT, contact_id INTEGER, "
    "deleted INTEGER NOT NULL DEFAULT 0, display_name TEXT, display_name_source INTEGER NOT NULL DEFAULT 0);"
    "create table contacts(_id INTEGER PRIMARY KEY AUTOINCREMENT, name_raw_contact_id INTEGER, photo_id "
    "INTEGER);"
    "create table data(_id INTEGER PRIMARY KEY AUTOINCREMENT, mimetype_id INTEGER NOT NULL, "
    "raw_contact_id INTEGER NOT NULL, data1 TEXT, data2 TEXT, data3 TEXT, data4 TEXT, data15 BLOB);";

// Builds a contacts2.db through the fixture's db() and returns its path. Raw contacts 1 and 2
// share contact_id 1 and are expected as one Ann. Raw 3 is marked deleted and must not appear. Raw
// 4 has only a number as display name, and raw 5 is named by an organization row. Ann's photo row
// gets kJpeg as a hex blob literal, so its size is 22. The contacts table is created but left
// empty.
QString contactsFixture(FormatsFixture& f, const QString& name) {
    return f.db(
        name,
        QString::fromLatin1(kContactsSchema) +
            QStringLiteral(
                // Ann is two raw contacts joined into one contact.
                "insert into raw_contacts(_id, contact_id, display_name, display_name_source) values"
                "(1, 1, 'Ann Smith', 40), (2, 1, 'Ann', 40), (3, 2, 'Gone', 40), (4, 3, '+1 555 0199', 20),"
                "(5, 4, 'Acme Ltd', 30);"
                "update raw_contacts set deleted = 1 where _id = 3;"
                "insert into data(mimetype_id, raw_contact_id, data1, data2, data3, data4, data15) values"
                "(7, 1, 'Ann Smith', 'Ann', 'Smith', null, null),"
                "(5, 1, '07700 900123', '2', null, '+447700900123', null),"
                "(10, 1, null, null, null, null, x'%1'),"
                "(5, 2, '+44 20 7946 0000', '3', null, '+442079460000', null),"
                "(1, 2, 'ann@example.org', '1', null, null, null),"
                "(7, 3, 'Gone', null, null, null, null), (5, 3, '111', '2', null, null, null),"
                "(5, 4, '+1 555 0199', '2', null, '+15550199', null),"
                "(11, 5, 'Acme Ltd', null, null, null, null), (5, 5, '0800 123 456', '3', null, null, null);")
                .arg(QString::fromLatin1(kJpeg.toHex())));
}

// ContactsDatabase::read calls the lambda once per contact, and each contact is rendered with
// described() in the order the callback receives them.
QStringList readDatabase(const QString& file) {
    QStringList contacts;
    ContactsDatabase(file).read([&](Contact& c) { contacts << described(c); });
    return contacts;
}

// Ann's two raw contacts merge: both phones appear, each followed by its data4 form where one was
// stored, and the e-mail comes from raw contact 2. "Gone" is absent because its raw contact is
// deleted. Acme's phone has no data4, so only one form is listed.
TEST_F(ContactsTest, ThePhonesContactsDatabaseGivesEachContactOnce) {
    EXPECT_EQ(
        readDatabase(contactsFixture(*this, QStringLiteral("contacts2.db"))),
        (QStringList{QStringLiteral("Ann Smith|07700 900123,+447700900123,+44 20 7946 0000,+442079460000|"
                                    "ann@example.org|image/jpeg:22"),
                     // Named by its number only: no name at all.
                     QStringLiteral("|+1 555 0199,+15550199||"), QStringLiteral("Acme Ltd|0800 123 456||")}));
}

// This schema lacks contact_id, deleted, display_name, data4 and data15 and has no contacts table,
// yet each raw contact is still read as its own contact. Raw 1 is named "Old Timer" from data2 and
// data3, although its phone row comes before its name row. Raw 2 has no name row and gets an empty
// name.
TEST_F(ContactsTest, AnOldContactsDatabaseWithoutTheLaterColumnsIsRead) {
    const QString file =
        db(QStringLiteral("old.db"),
           QStringLiteral("create table mimetypes(_id INTEGER PRIMARY KEY, mimetype TEXT);"
                          "insert into mimetypes values (1,'vnd.android.cursor.item/name'),"
                          "(2,'vnd.android.cursor.item/phone_v2');"
                          "create table raw_contacts(_id INTEGER PRIMARY KEY);"
                          "insert into raw_contacts values (1), (2);"
                          "create table data(_id INTEGER PRIMARY KEY, mimetype_id INTEGER, "
                          "raw_contact_id INTEGER, data1 TEXT, data2 TEXT, data3 TEXT);"
                          "insert into data values (1, 2, 1, '555 0101', '2', null),"
                          "(2, 1, 1, null, 'Old', 'Timer'), (3, 2, 2, '555 0102', '2', null);"));
    EXPECT_EQ(readDatabase(file),
              (QStringList{QStringLiteral("Old Timer|555 0101||"), QStringLiteral("|555 0102||")}));
}

// The folder listing and the file's bytes are taken before the read and compared after it. Any
// file the read adds or removes, or any byte it changes in contacts2.db, fails these checks, while
// the "Only In Wal" contact must still be found.
TEST_F(ContactsTest, AContactsDatabaseInWalModeIsReadWithoutChangingItsFolder) {
    const QString file = path(QStringLiteral("contacts2.db"));
    testdb::makeWalCopy(file, QString::fromLatin1(kContactsSchema),
                        QStringLiteral("insert into raw_contacts(_id, contact_id) values (1, 1);"
                                       "insert into data(mimetype_id, raw_contact_id, data1) values "
                                       "(7, 1, 'Only In Wal'), (5, 1, '555 0103');"));
    const QStringList before = entries();
    const QByteArray bytes = FormatsFixture::bytes(file);
    EXPECT_EQ(readDatabase(file), QStringList{QStringLiteral("Only In Wal|555 0103||")});
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(FormatsFixture::bytes(file), bytes);
}

// A database built from testdb::kSmsTable is refused already in the ContactsDatabase constructor.
TEST_F(ContactsTest, ADatabaseOfAnotherKindIsRefused) {
    EXPECT_THROW(ContactsDatabase(db(QStringLiteral("mmssms.db"), QString::fromLatin1(testdb::kSmsTable))),
                 ConversionError);
}

// Two addresses and the rating matchAddresses should give them; each case is checked in both
// orders.
struct MatchCase {
    const char* a;
    const char* b;
    AddressMatch match;
};

// Punctuation, a leading 00, a tel: or mailto: scheme and letter case do not prevent Exact. A
// national number against an international one is Suffix: "+44 7700 900123" and "07700 900123"
// share the trailing 7700900123. Short numbers get no suffix match, so a leading 0 keeps 12345 and
// 012345 apart, while "55501" and "555-01" agree once the dash is dropped.
const MatchCase kMatches[] = {
    {"+44 7700 900123", "+447700900123", AddressMatch::Exact},
    {"+44 7700 900123", "0044 7700 900123", AddressMatch::Exact},
    {"tel:+1-555-555-0100;ext=2", "+15555550100", AddressMatch::Exact},
    {"Ann@Example.ORG", "mailto:ann@example.org", AddressMatch::Exact},
    {"+44 7700 900123", "07700 900123", AddressMatch::Suffix},
    {"+1 555 555 0100", "(555) 555-0100", AddressMatch::Suffix},
    {"07700 900123", "7700900123", AddressMatch::Suffix},
    // Another country's number that ends the same is someone else.
    {"+44 7700 900123", "+33 7700 900123", AddressMatch::None},
    // Short numbers match only as they are written.
    {"12345", "012345", AddressMatch::None},
    {"55501", "555-01", AddressMatch::Exact},
    {"+1 555 0100", "555 0101", AddressMatch::None},
    {"ann@example.org", "anne@example.org", AddressMatch::None},
    {"BANK", "Bank", AddressMatch::Exact},
    {"", "", AddressMatch::None},
};

// The first loop also checks that the rating is symmetric. The second checks that the QString and
// UTF-8 string_view overloads of addressKey build identical exact, suffix and international keys.
// It covers awkward spellings (surrounding whitespace, a scheme with nothing after it, a control
// byte, non-ASCII letters, a no-break space) and every address in kMatches.
TEST_F(ContactsTest, AddressesMatchAsPhonesMatchThem) {
    for (const MatchCase& c : kMatches) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(matchAddresses(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.match);
        EXPECT_EQ(matchAddresses(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), c.match);
    }
    // An address in UTF-8 gets the key it gets as a QString, spelled any way.
    std::vector<std::string> spellings = {" TEL: +44 7700 900123;ext=2 ",
                                          "Mailto:\tAnn@Example.ORG\n",
                                          "tel:",
                                          "tel:;x",
                                          "tel\x1a+44 7700 900123",
                                          "Ünïcode Bank",
                                          "\u00a0+44 7700 900123",
                                          "MAILTO"};
    // Adds both sides of every match case to the spellings.
    for (const MatchCase& c : kMatches)
        spellings.insert(spellings.end(), {c.a, c.b});
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        const AddressKey wide = addressKey(QString::fromStdString(spelling));
        const AddressKey utf8 = addressKey(std::string_view(spelling));
        EXPECT_EQ(utf8.exact, wide.exact);
        EXPECT_EQ(utf8.suffix, wide.suffix);
        EXPECT_EQ(utf8.international, wide.international);
    }
}

TEST_F(ContactsTest, AnExactMatchWinsOverAnEarlierSuffixMatchAndTheFirstWinsBetweenEquals) {
    // restrictTo limits the book to contacts matching one of these addresses, so add() refuses
    // Stranger and four contacts are held.
    ContactBook book;
    book.restrictTo({QStringLiteral("07700 900123"), QStringLiteral("555")});
    EXPECT_TRUE(book.add({.name = QStringLiteral("By suffix"), .phones = {QStringLiteral("+44 7700 900123")}},
                         "vcard"));
    EXPECT_TRUE(
        book.add({.name = QStringLiteral("Exact"), .phones = {QStringLiteral("07700-900-123")}}, "vcard"));
    EXPECT_TRUE(book.add({.name = QStringLiteral("First"), .phones = {QStringLiteral("555")}}, "vcard"));
    EXPECT_TRUE(
        book.add({.name = QStringLiteral("Second"), .phones = {QStringLiteral("555")}}, "contacts2.db"));
    // Named no one the messages name: not kept.
    EXPECT_FALSE(book.add({.name = QStringLiteral("Stranger"), .phones = {QStringLiteral("+1 212 555 0100")}},
                          "vcard"));
    EXPECT_EQ(book.size(), 4u);
    // Renders a lookup as "name;source", or an empty string when find() gives no contact.
    const auto nameFound = [&book](const char* address) {
        const ContactBook::Found found = book.find(QString::fromUtf8(address));
        return found.contact ? found.contact->name + QLatin1Char(';') + QLatin1String(found.source)
                             : QString();
    };
    // "By suffix" was added first but matches 07700 900123 only by suffix, while "Exact" matches
    // it exactly and wins despite coming later.
    EXPECT_EQ(nameFound("07700 900123"), QStringLiteral("Exact;vcard"));
    // For +447700900123 the two swap roles: "By suffix" is now the exact match and "Exact" only
    // the suffix one.
    EXPECT_EQ(nameFound("+447700900123"), QStringLiteral("By suffix;vcard"));
    // "First" and "Second" both match 555 exactly, so the earlier add wins and its own source tag,
    // vcard, comes with it.
    EXPECT_EQ(nameFound("555"), QStringLiteral("First;vcard"));
    EXPECT_EQ(book.find(QStringLiteral("+1 212 555 0100")).contact, nullptr);
}

// Hex SHA-256 of a file's bytes, compared with what conversion_file records.
QString sha256(const QString& file) {
    return QString::fromLatin1(
        QCryptographicHash::hash(FormatsFixture::bytes(file), QCryptographicHash::Sha256).toHex());
}

// A backup's people as "address;name;name_source;photo_type:size", by address.
QString peopleOf(const QString& backup) {
    // queryColumn joins the rows with "|", as the expected strings show. A missing name, source or
    // picture type reads as "-", and a missing picture reads as length 0.
    return testdb::queryColumn(backup,
                               QStringLiteral("select address||';'||coalesce(name,'-')||';'||"
                                              "coalesce(name_source,'-')||';'||coalesce(photo_type,'-')||"
                                              "':'||coalesce(length(photo),0) from person order by address"));
}

// Four contact files go in: a vCard with a good card, a card for 999 and a card without END; a
// path with no file; the contacts2.db fixture; and a vCard whose only picture is too long.
TEST_F(ContactsTest, TheContactPassNamesEveryPartyAndKeepsNamesTheSourceGave) {
    const QString vcf = writeFile(QStringLiteral("people.vcf"),
                                  "BEGIN:VCARD\nVERSION:3.0\nFN:Bo From VCard\nTEL:+1 555 555 0100\n"
                                  "PHOTO;ENCODING=b;TYPE=PNG:" +
                                      kPngBase64 +
                                      "\nEND:VCARD\n"
                                      "BEGIN:VCARD\nVERSION:3.0\nFN:Not Xml\nTEL:999\nEND:VCARD\n"
                                      "BEGIN:VCARD\nVERSION:3.0\nFN:Broken\nTEL:123\n");
    // A picture too large to hold costs its card nothing else.
    const QString big =
        writeFile(QStringLiteral("big.vcf"), "BEGIN:VCARD\nVERSION:3.0\nFN:Big\nPHOTO;ENCODING=b:" +
                                                 QByteArray(33 << 20, 'A') + "\nTEL:12345\nEND:VCARD\n");
    const QString contacts = contactsFixture(*this, QStringLiteral("contacts2.db"));
    const QString backup = path(QStringLiteral("p.quillet.db"));
    QStringList notes;
    {
        // BackupFile lives in its own block, so it is destroyed before the backup is queried
        // below. Rows are appended first, then names are added, then finish() and commit() are
        // called.
        BackupFile out(backup);
        // Each row carries only an address and a date. The second address holds two parties in one
        // string, and they come back as two people.
        for (const char* address : {"07700 900123", "(555) 555-0100, ann@EXAMPLE.org", "999", "12345"}) {
            BackupRow row;
            row.address = address;
            row.date = 1000;
            out.append(row);
        }
        // A name the source itself gave stays; its missing picture is filled.
        out.person("999", "From Xml", "xml");
        // The notes cover only the files that had trouble, in the order given; contacts2.db reads
        // cleanly and adds none.
        notes = addContactNames(out, {vcf, path(QStringLiteral("missing.vcf")), contacts, big});
        out.finish();
        out.commit();
    }
    EXPECT_EQ(peopleOf(backup), QStringLiteral("(555) 555-0100;Bo From VCard;vcard;image/png:25|"
                                               "07700 900123;Ann Smith;contacts2.db;image/jpeg:22|"
                                               "12345;Big;vcard;-:0|"
                                               "999;From Xml;xml;-:0|"
                                               "ann@EXAMPLE.org;Ann Smith;contacts2.db;image/jpeg:22"));
    EXPECT_EQ(
        notes,
        (QStringList{QStringLiteral("1 damaged card in people.vcf was left out"),
                     QStringLiteral("the contacts of missing.vcf could not be read: no file at this path"),
                     QStringLiteral("1 picture in big.vcf was over 32 MB and left out; the rest of its card "
                                    "was read")}));
    // Only the three files actually read are recorded, each with conversion id 1, role contacts,
    // its base name, size and SHA-256. missing.vcf, which could not be opened, has no row.
    EXPECT_EQ(
        testdb::queryColumn(backup,
                            QStringLiteral("select conversion_id||';'||role||';'||name||';'||size||';'||"
                                           "sha256 from conversion_file order by rowid")),
        QStringLiteral("1;contacts;people.vcf;%1;%2|1;contacts;contacts2.db;%3;%4|1;contacts;big.vcf;%5;%6")
            .arg(QFileInfo(vcf).size())
            .arg(sha256(vcf))
            .arg(QFileInfo(contacts).size())
            .arg(sha256(contacts))
            .arg(QFileInfo(big).size())
            .arg(sha256(big)));
}

TEST_F(ContactsTest, AConversionTakesNamesFromTheContactFilesGivenAndNeverFailsOnThem) {
    // The MMS address, split at "~", names two parties. One of them, 07700900123, appears in no
    // sms of its own but must still get a person.
    const QString source =
        writeFile(QStringLiteral("sms.xml"),
                  xmlBackup(R"(<sms address="+44 7700 900123" date="1609488000000" type="1" body="hi" />
                     <mms date="1609488001000" msg_box="1" address="+15555550100~07700900123">
                       <parts><part seq="0" ct="text/plain" text="group" /></parts></mms>)"));
    const QString vcf =
        writeFile(QStringLiteral("bo.vcf"),
                  "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Brown;Bo\r\nTEL;CELL:555-555-0100\r\nEND:VCARD\r\n");
    const QString notContacts = writeFile(QStringLiteral("notes.txt"), "shopping list");
    const QString backup = path(QStringLiteral("sms.quillet.db"));
    BackupConversion conversion(source, backup);
    // notes.txt comes first and is neither a vCard nor a contacts database. It yields a note but
    // does not stop the other two files from being read.
    conversion.setContactFiles({notContacts, vcf, contactsFixture(*this, QStringLiteral("contacts2.db"))});
    const ConversionResult result = conversion.run();
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.notes(),
              QStringList{QStringLiteral("the contacts of notes.txt could not be read: it is neither "
                                         "a vCard file nor a phone's contacts database")});

    sqlite3* db = nullptr;
    // The backup is opened read-only, and BackupDetails lives in an inner block, so it is gone
    // before sqlite3_close.
    ASSERT_EQ(sqlite3_open_v2(backup.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    {
        BackupDetails details(db);
        const auto ann = details.person(QStringLiteral("+44 7700 900123"));
        ASSERT_TRUE(ann);
        EXPECT_EQ(ann->name, QStringLiteral("Ann Smith"));
        // Bo's 2.1 card gives N as family;given, and the name comes out given name first.
        // +15555550100 reaches the card's 555-555-0100 by suffix.
        const auto bo = details.person(QStringLiteral("+15555550100"));
        ASSERT_TRUE(bo);
        EXPECT_EQ(bo->name, QStringLiteral("Bo Brown"));
        // Every party of every message has its person.
        EXPECT_TRUE(details.person(QStringLiteral("07700900123")));
    }
    sqlite3_close(db);
    // Every person, the MMS-only party included, got a name from some contact file.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from person where name is null")),
              QStringLiteral("0"));
    // notes.txt was not read, so it is not recorded as a conversion file.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select name from conversion_file order by rowid")),
              QStringLiteral("bo.vcf|contacts2.db"));
}

// Only a number loses its punctuation: an e-mail address is a person whole,
// letter case aside, in the backup's people, its conversations and its groups.
TEST_F(ContactsTest, EmailAddressesThatDifferByADotAreTwoPeople) {
    const QString source =
        writeFile(QStringLiteral("mail.xml"),
                  xmlBackup(R"(<sms address="ann.lee@example.com" date="1609488000000" type="1" body="a" />
                     <sms address="annlee@example.com" date="1609488001000" type="1" body="b" />
                     <sms address="Ann.Lee@Example.COM" date="1609488002000" type="1" body="c" />
                     <sms address="+44 7700-900.123" date="1609488003000" type="1" body="d" />
                     <sms address="+447700900123" date="1609488004000" type="1" body="e" />
                     <mms date="1609488005000" msg_box="1" address="ann.lee@example.com~annlee@example.com">
                       <addrs><addr address="annlee@example.com" type="137" />
                         <addr address="ann.lee@example.com" type="151" /><addr address="me@example.com" type="151" /></addrs>
                     </mms>)"));
    const QString vcf =
        writeFile(QStringLiteral("ann.vcf"),
                  "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Dot\nEMAIL:ANN.LEE@example.com\nEND:VCARD\n"
                  "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Plain\nEMAIL:annlee@example.com\nEND:VCARD\n");
    const QString backup = path(QStringLiteral("mail.quillet.db"));
    BackupConversion conversion(source, backup);
    conversion.setContactFiles({vcf});
    const ConversionResult result = conversion.run();
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.conversations, 4);
    // One thread id per sms row, in _id order.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select thread_id from sms order by _id")),
              QStringLiteral("1|2|1|3|3|4"));
    // Each vCard e-mail matches only the address spelled like it apart from case, so the two Anns
    // get different names.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select normalized||';'||coalesce(name,'-') from "
                                                         "person order by id")),
              QStringLiteral("ann.lee@example.com;Ann Dot|annlee@example.com;Ann Plain|+447700900123;-|"
                             "me@example.com;-"));
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select p.address from conversation_member m join "
                                                         "person p on p.id=m.person_id order by m.seq")),
              QStringLiteral("ann.lee@example.com|annlee@example.com"));
    // The MMS sender resolves to annlee as a person of its own, not merged with ann.lee.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select p.address from message_info i join person p "
                                                         "on p.id=i.sender_id")),
              QStringLiteral("annlee@example.com"));
}

TEST_F(ContactsTest, APhoneDatabaseTakesTheContactsDatabaseBesideIt) {
    // Creates a databases folder in the fixture's directory, so the SMS and contacts databases sit
    // side by side.
    QDir(m_dir.path()).mkdir(QStringLiteral("databases"));
    const QString source =
        db(QStringLiteral("databases/mmssms.db"),
           QStringLiteral(
               "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER, "
               "type INTEGER, body TEXT, read INTEGER, status INTEGER);"
               "insert into sms(thread_id, address, date, type, body) values "
               "(1, '+447700900123', 1609488000000, 1, 'hi'), (2, '0800 123 456', 1609488001000, 1, 'x');"));
    // Only the placement matters here. No contact files are set, so the conversion finds this
    // database by itself and says so in its note.
    contactsFixture(*this, QStringLiteral("databases/contacts2.db"));
    const QString backup = path(QStringLiteral("phone.quillet.db"));
    BackupConversion conversion(source, backup);
    const ConversionResult result = conversion.run();
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.notes(), QStringList{QStringLiteral(
                                  "names and pictures were taken from the contacts2.db beside the source")});
    // The first sms address matches Ann by her data4 form, and 0800 123 456 matches Acme's number
    // exactly.
    EXPECT_EQ(peopleOf(backup), QStringLiteral("+447700900123;Ann Smith;contacts2.db;image/jpeg:22|"
                                               "0800 123 456;Acme Ltd;contacts2.db;-:0"));

    // One that cannot be read says so, and only so.
    QFile damaged(path(QStringLiteral("databases/contacts2.db")));
    // Overwrites the contacts database with plain text. The conversion still finishes, with a
    // single note saying the file could not be read.
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a database at all");
    damaged.close();
    BackupConversion unread(source, path(QStringLiteral("unread.quillet.db")));
    const ConversionResult unreadResult = unread.run();
    ASSERT_EQ(unreadResult.status, ConversionResult::Status::Done) << unreadResult.error.toStdString();
    ASSERT_EQ(unreadResult.notes().size(), 1);
    EXPECT_TRUE(unreadResult.notes().first().startsWith(
        QLatin1String("the contacts of contacts2.db could not be read")))
        << unreadResult.notes().first().toStdString();

    // Contact files given, even none, are what is read.
    const QString bare = path(QStringLiteral("bare.quillet.db"));
    BackupConversion without(source, bare);
    // An explicit empty list turns off the lookup beside the source, so no person gets a name.
    without.setContactFiles({});
    ASSERT_EQ(without.run().status, ConversionResult::Status::Done);
    EXPECT_EQ(testdb::queryColumn(bare, QStringLiteral("select count(*) from person where name is not null")),
              QStringLiteral("0"));
}

} // namespace
