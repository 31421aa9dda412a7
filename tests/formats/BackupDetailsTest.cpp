// The tables beside `sms`: written with a backup, read back, renumbered with
// the final sort, and cleaned up when a message is deleted.

#include "support/FormatsFixture.h"

#include "backup/BackupFile.h"
#include "backup/ConversionError.h"
#include "store/BackupDetails.h"
#include "support/TestDb.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using BackupDetailsTest = FormatsFixture;

// A picture larger than two pieces, so its bytes span three rows.
QByteArray picture() {
    QByteArray bytes(2 * kPartPiece + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

struct Opened {
    sqlite3* db = nullptr;
    explicit Opened(const QString& path) { sqlite3_open(path.toUtf8().constData(), &db); }
    ~Opened() { sqlite3_close(db); }
};

// Writes one backup out of date order, then reads parts, people, members and conversation names
// back through BackupDetails, checking that each stayed with its message after finish() renumbered
// the rows.
TEST_F(BackupDetailsTest, PartsPeopleAndGroupsFollowTheirMessagesThroughTheSort) {
    const QByteArray bytes = picture();
    const QString backup = path(QStringLiteral("b.quillet.db"));
    {
        // The writer lives in its own block, so it is destroyed before the file is opened again
        // for reading below.
        BackupFile out(backup);
        // Written newest first, so finish() sorts and renumbers.
        BackupRow late;
        late.date = 2000;
        late.body = "late";
        late.address = "+44 7700 900123";
        // "late" is appended first and gets the lower number. Its date 2000 sorts after the 1000
        // of "early", so finish() makes it _id 2, which is why its part is read below as parts(2).
        const std::int64_t lateId = out.append(late);
        BackupRow early;
        early.date = 1000;
        early.body = "early";
        early.threadId = 7;
        const std::int64_t earlyId = out.append(early);

        // The three spellings reduce to one normalized address, so they all return the id first
        // handed out. The later "Not Ann" does not replace "Ann", as the read-back below expects.
        const std::int64_t ann = out.person("+44 7700 900123");
        EXPECT_EQ(out.person("+447700900123", "Ann", "xml"), ann);
        EXPECT_EQ(out.person("+44-7700-900123", "Not Ann", "vcard"), ann);
        const std::int64_t bob = out.person("555", "Bob", "vcard");
        // Met first without a name, then named, spelt the same both times.
        const std::int64_t carol = out.person("+1 202 555 0100");
        EXPECT_EQ(out.person("+1 202 555 0100"), carol);
        EXPECT_EQ(out.person("+1 202 555 0100", "Carol", "vcard"), carol);
        // Conversation 7 is the threadId given to "early" above.
        out.setConversation(7, "Climbing", true);
        // The seq values 0 and 1 fix the member order that the read-back expects: Ann, then Bob.
        out.addMember(7, 0, ann);
        out.addMember(7, 1, bob);
        // earlyId is the pre-sort number. The address and the details must move with the row to
        // _id 1, because sender(1) is expected to be Bob.
        out.addAddress(earlyId, 0, bob, AddressKind::From);
        MessageDetails details;
        details.senderId = bob;
        details.subject = "hi";
        out.addDetails(earlyId, details);

        // Each part is keyed by message number and seq. The charset is kept as the string given.
        BackupFile::Part text = out.beginPart(earlyId, 0, {.contentType = "text/plain", .charset = "106"});
        text.write("early", 5);
        text.finish();
        BackupFile::Part pic = out.beginPart(earlyId, 1, {.contentType = "image/jpeg", .name = "p.jpg"});
        // Writes of 100000 bytes, whose edges need not meet the piece edges, so the writer must
        // join and split them itself.
        for (qsizetype at = 0; at < bytes.size(); at += 100000)
            pic.write(bytes.constData() + at, std::min<qsizetype>(100000, bytes.size() - at));
        pic.finish();
        // A part that is finished with a note and a declared size of 999, but never written, so it
        // has no data rows.
        BackupFile::Part gone = out.beginPart(lateId, 0, {.contentType = "video/mp4", .name = "v.mp4"});
        gone.finish("its data was not in the source", 999);
        // finish() sorts and renumbers, then commit() keeps the result. Both run before the block
        // ends and the file is read.
        out.finish();
        out.commit();
    }

    Opened opened(backup);
    BackupDetails details(opened.db);
    // True here because the writer created the side tables next to sms.
    ASSERT_TRUE(details.available());
    EXPECT_EQ(details.formatVersion(), kBackupFormatVersion);
    // "early" is now _id 1.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select body from sms order by _id")),
              QStringLiteral("early|late"));
    // Message 1 is "early" after the sort. Its parts come back in seq order: the text, then the
    // picture.
    const std::vector<MessagePartInfo> parts = details.parts(1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].isText());
    EXPECT_EQ(parts[1].name, QStringLiteral("p.jpg"));
    EXPECT_EQ(parts[1].size, bytes.size());
    EXPECT_TRUE(details.hasAttachments(1));
    QByteArray read;
    // readPart hands the bytes over in chunks to the callback. Returning true asks for more, and
    // the joined chunks must equal the picture.
    EXPECT_TRUE(details.readPart(parts[1].id, [&](const char* data, std::int64_t n) {
        read.append(data, qsizetype(n));
        return true;
    }));
    EXPECT_EQ(read, bytes);
    // partBytes returns only the first n bytes of the part, here 10.
    EXPECT_EQ(details.partBytes(parts[1].id, 10), bytes.left(10));

    const std::vector<MessagePartInfo> late = details.parts(2);
    ASSERT_EQ(late.size(), 1u);
    // With no data rows, hasData is false, but size still reports the 999 passed to finish().
    EXPECT_FALSE(late[0].hasData);
    EXPECT_EQ(late[0].size, 999);
    EXPECT_EQ(late[0].note, QStringLiteral("its data was not in the source"));
    QString error;
    // Reading a part that has no data fails and fills the optional error string.
    EXPECT_FALSE(details.readPart(
        late[0].id, [](const char*, std::int64_t) { return true; }, &error));
    EXPECT_FALSE(error.isEmpty());

    // The lookup normalizes spaces and parentheses the same way the writer did, so this spelling
    // finds Ann.
    EXPECT_EQ(details.person(QStringLiteral("+44 (7700) 900123"))->name, QStringLiteral("Ann"));
    EXPECT_EQ(details.sender(1)->name, QStringLiteral("Bob"));
    EXPECT_EQ(details.person(QStringLiteral("+12025550100"))->name, QStringLiteral("Carol"));
    // "late" was given no MessageDetails, so it has no sender.
    EXPECT_FALSE(details.sender(2).has_value());
    const std::vector<PersonInfo> members = details.members(7);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name + members[1].name, QStringLiteral("AnnBob"));
    EXPECT_EQ(details.conversationName(7), QStringLiteral("Climbing"));

    // Deleting a message takes what belongs to it along.
    testdb::exec(backup, QStringLiteral("delete from sms where _id=1"));
    // Deleting _id 1 removes its three picture pieces and its text data, and "late" had none. So
    // no data rows remain, only the message_info of "early" is gone, and late's bodiless part is
    // the one message_part left.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from message_part_data")),
              QStringLiteral("0"));
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from message_info")),
              QStringLiteral("0"));
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from message_part")),
              QStringLiteral("1"));
}

// Whole pieces may go in without a copy: the bytes, the size and the pieces
// are the same whatever the sizes of the writes that give them.
TEST_F(BackupDetailsTest, APartsPiecesAreTheSameWhateverItsWritesAre) {
    const QByteArray bytes = picture();
    // Each list adds up to 2 * kPartPiece + 12345. For example, kPartPiece - 1 + 1 + kPartPiece +
    // 1 + 12344 gives that total, with the first piece made of two writes.
    const std::vector<std::vector<qsizetype>> writes = {
        {bytes.size()},                            // all at once
        {kPartPiece, kPartPiece, 12345},           // piece by piece
        {10, kPartPiece, kPartPiece + 12335},      // a little first, then more than a piece
        {kPartPiece - 1, 1, kPartPiece + 1, 12344} // a piece made of two writes
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Labels any failure with the index of the write pattern that caused it.
        SCOPED_TRACE(i);
        const QString backup = path(QStringLiteral("writes%1.quillet.db").arg(i));
        {
            BackupFile out(backup);
            BackupRow row;
            row.body = "m";
            // The only message is the first appended, so its number is 1, which parts(1) reads
            // below.
            BackupFile::Part part = out.beginPart(out.append(row), 0, {.contentType = "image/jpeg"});
            qsizetype at = 0;
            for (const qsizetype n : writes[i]) {
                part.write(bytes.constData() + at, n);
                at += n;
            }
            ASSERT_EQ(at, bytes.size());
            // size() counts the bytes written so far, before finish().
            EXPECT_EQ(part.size(), bytes.size());
            part.finish();
            out.finish();
            out.commit();
        }
        // The pieces are stored at lengths kPartPiece, kPartPiece and 12345 in seq order, whatever
        // the split of the writes.
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select group_concat(length(data)) from (select "
                                                             "data from message_part_data order by seq)")),
                  QStringLiteral("%1,%1,12345").arg(kPartPiece));
        Opened opened(backup);
        BackupDetails details(opened.db);
        const std::vector<MessagePartInfo> parts = details.parts(1);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].size, bytes.size());
        QByteArray read;
        EXPECT_TRUE(details.readPart(parts[0].id, [&](const char* data, std::int64_t n) {
            read.append(data, qsizetype(n));
            return true;
        }));
        EXPECT_EQ(read, bytes);
    }
}

// Checks that PartsInOrder, a cursor reused across calls, answers each message exactly as a direct
// parts(id) does, whether it steps forward, backward or past the end.
TEST_F(BackupDetailsTest, PartsInOrderAreEachMessagesWhereverTheReadGoes) {
    // Sixty messages; every third has one to three parts.
    const QString backup = path(QStringLiteral("many.quillet.db"));
    {
        BackupFile out(backup);
        for (int i = 0; i < 60; ++i) {
            BackupRow row;
            row.date = 1000 + i;
            row.body = "m";
            const std::int64_t id = out.append(row);
            // Only when i % 3 == 0 is there a part, and the count is 1 + (i / 3) % 3: i = 0 gives
            // 1 part, i = 3 gives 2, i = 6 gives 3, and i = 9 gives 1 again.
            for (int k = 0; i % 3 == 0 && k < 1 + (i / 3) % 3; ++k) {
                // The message number is in each name, so a part returned for the wrong message
                // shows up in the comparison.
                const std::string name = "m" + std::to_string(id) + "-" + std::to_string(k) + ".png";
                BackupFile::Part part = out.beginPart(id, k, {.contentType = "image/png", .name = name});
                part.write("p", 1);
                part.finish();
            }
        }
        out.finish();
        out.commit();
    }
    Opened opened(backup);
    BackupDetails details(opened.db);
    // Built over the same BackupDetails and kept across the whole loop, so every call starts where
    // the previous one left off.
    BackupDetails::PartsInOrder inOrder(details);
    const auto names = [](const std::vector<MessagePartInfo>& parts) {
        QStringList list;
        for (const MessagePartInfo& part : parts)
            list << part.name;
        return list;
    };
    // On by small steps, past one without parts, a leap over many parts,
    // back again, the same message twice, and past the last.
    for (const std::int64_t id : {1, 2, 4, 7, 58, 59, 61, 10, 13, 13, 62}) {
        // Starts with one default element, so of() must replace the contents rather than append to
        // them.
        std::vector<MessagePartInfo> parts(1); // filled afresh
        inOrder.of(id, parts);
        EXPECT_EQ(names(parts), names(details.parts(id))) << id;
    }
}

// E-mail addresses that differ by a dot are two people; a backup made when
// they were one (their `normalized` without dots) still finds its person.
TEST_F(BackupDetailsTest, PeopleByEmailAddressAreFoundWholeAndInOlderBackups) {
    const QString backup = path(QStringLiteral("mail.quillet.db"));
    {
        BackupFile out(backup);
        // The two addresses differ only by a dot and get different ids.
        EXPECT_NE(out.person("ann.lee@example.com", "Ann Dot", "vcard"),
                  out.person("annlee@example.com", "Ann Plain", "vcard"));
        out.finish();
        out.commit();
    }
    {
        Opened opened(backup);
        BackupDetails details(opened.db);
        EXPECT_EQ(details.person(QStringLiteral("Ann.Lee@Example.com"))->name, QStringLiteral("Ann Dot"));
        EXPECT_EQ(details.person(QStringLiteral("annlee@example.com"))->name, QStringLiteral("Ann Plain"));
        // Mimics an older file: Ann Plain is removed, and Ann Dot gets a normalized value with
        // every dot dropped. The reopened file below must still find her by the dotted address.
        sqlite3_exec(opened.db,
                     "delete from person where name='Ann Plain'; "
                     "update person set normalized='annlee@examplecom' where name='Ann Dot'",
                     nullptr, nullptr, nullptr);
    }
    Opened opened(backup);
    BackupDetails details(opened.db);
    EXPECT_EQ(details.person(QStringLiteral("ann.lee@example.com"))->name, QStringLiteral("Ann Dot"));
}

// A person is added once, whether the writer remembers them or must look in
// the file: one written by a statement on it, and one met again after more
// people than it keeps in memory.
TEST_F(BackupDetailsTest, APersonIsAddedOnceWhetherRememberedOrNot) {
    // Counts the person rows through the writer's own connection, giving -1 if no row comes back.
    const auto people = [](BackupFile& out) {
        Statement count = out.query("select count(*) from person");
        return count.step() ? count.int64(0) : -1;
    };
    {
        BackupFile out(path(QStringLiteral("statement.quillet.db")));
        // A person added by a raw statement, outside person(). The call below, with a differently
        // spelt address, must find this row, rowid 1, instead of adding a second.
        out.query("insert into person(address,normalized) values('+44 7700 900123','+447700900123')").step();
        EXPECT_EQ(out.person("+447700900123", "Ann", "xml"), 1);
        EXPECT_EQ(people(out), 1);
    }
    {
        BackupFile out(path(QStringLiteral("many.quillet.db")));
        // More people than the writer keeps in memory, so early ones must be found in the file
        // again.
        constexpr int kMany = 30000;
        std::vector<std::int64_t> ids;
        for (int i = 0; i < kMany; ++i)
            ids.push_back(out.person(std::to_string(7700000000LL + i)));
        // Every 997th address comes back with a name and must keep the id it got the first time.
        for (int i = 0; i < kMany; i += 997)
            EXPECT_EQ(out.person(std::to_string(7700000000LL + i), "Someone", "xml"), ids[std::size_t(i)]);
        // Exactly kMany rows means that no repeat call added a duplicate.
        EXPECT_EQ(people(out), kMany);
    }
}

TEST_F(BackupDetailsTest, ABackupWithoutTheTablesAnswersEmpty) {
    // A file with only a plain sms table and none of the side tables.
    const QString backup = db(QStringLiteral("plain.db"),
                              QStringLiteral("create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, "
                                             "address TEXT, date_text TEXT, type INTEGER, body TEXT)"));
    Opened opened(backup);
    BackupDetails details(opened.db);
    // Without the tables, each query answers with false, an empty list or no value rather than
    // failing.
    EXPECT_FALSE(details.available());
    EXPECT_TRUE(details.parts(1).empty());
    EXPECT_FALSE(details.person(QStringLiteral("1")).has_value());
    EXPECT_FALSE(details.readPart(1, [](const char*, std::int64_t) { return true; }));
}

TEST_F(BackupDetailsTest, AMessageNumberedOutOfTurnStopsTheWriting) {
    // The rows take the numbers append() returns; one put in by other means
    // would shift them, and must not go unseen.
    BackupFile out(path(QStringLiteral("gap.quillet.db")));
    BackupRow row;
    row.body = "one";
    EXPECT_EQ(out.append(row), 1);
    // Row 7 is added behind the writer's back. append() still returns its own count, 2, and the
    // mismatch only throws at the next query.
    out.query("insert into sms(_id, body) values(7, 'stray')").step();
    EXPECT_EQ(out.append(row), 2);
    EXPECT_THROW(out.query("select 1"), ConversionError);
}

TEST_F(BackupDetailsTest, DetailsGoToTheirMessagesInWhateverOrderTheyCome) {
    BackupFile out(path(QStringLiteral("order.quillet.db")));
    for (int i = 0; i < 6; ++i)
        out.append(BackupRow());
    // Details arrive out of id order.
    for (const std::int64_t id : {1, 4, 2, 3, 5, 6}) {
        const std::string note = "note " + std::to_string(id);
        MessageDetails details;
        details.note = note;
        out.addDetails(id, details);
    }
    Statement s = out.query("select group_concat(message_id || '=' || note, ',') from message_info");
    ASSERT_TRUE(s.step());
    // No ORDER BY is used, yet the ids are expected in ascending order, so the table must hold its
    // rows by message_id.
    EXPECT_EQ(s.utf8(0), "1=note 1,2=note 2,3=note 3,4=note 4,5=note 5,6=note 6");
}

TEST_F(BackupDetailsTest, RowsArriveWholeHoweverManyAndHoweverLong) {
    // More rows than one statement writes, one body too long to be copied on
    // the way, and the values gone from the caller's hands at once.
    constexpr int kRows = 150;
    // Row 70 gets a body of over 300 KiB, and it is checked apart from the others.
    constexpr int kLong = 70;
    const std::string longBody = std::string(300 * 1024, 'x') + "end";
    const QString backup = path(QStringLiteral("many.quillet.db"));
    QStringList rows, infos, reactions;
    {
        BackupFile out(backup);
        const std::int64_t ann = out.person("+447700900123");
        for (int i = 1; i <= kRows; ++i) {
            std::string body = i == kLong ? longBody : "message " + std::to_string(i);
            std::string note = "note " + std::to_string(i);
            BackupRow row;
            row.date = 1000 * i;
            // A row with i % 3 == 0 gets no thread, which reads back as NULL and is shown as '-'.
            if (i % 3)
                row.threadId = i % 3;
            row.body = body;
            const std::int64_t id = out.append(row);
            MessageDetails details;
            details.sourceId = i;
            details.note = note;
            out.addDetails(id, details);
            out.addAddress(id, 0, ann, AddressKind::From);
            for (int seq = 1; seq <= i % 3; ++seq)
                out.addReaction(id, seq, {.personId = ann, .kind = "liked", .date = i});
            // The caller's strings are overwritten right after use. The stored rows must still
            // hold the original text.
            body.assign(body.size(), '?');
            note.assign(note.size(), '?');
            // The expected strings are built as each row is written. The long row is left out of
            // the joined list and compared on its own below.
            if (i != kLong)
                rows << QStringLiteral("%1,%2,%3,message %1")
                            .arg(i)
                            .arg(i % 3 ? QString::number(i % 3) : QStringLiteral("-"))
                            .arg(1000 * i);
            infos << QStringLiteral("%1,%1,note %1").arg(i);
            for (int seq = 1; seq <= i % 3; ++seq)
                reactions << QStringLiteral("%1.%2").arg(i).arg(seq);
            if (i == 100) {
                // A statement on the connection sees every row added before it.
                Statement s = out.query("select count(*) from sms");
                ASSERT_TRUE(s.step());
                EXPECT_EQ(s.integer(0), i);
            }
        }
        out.finish();
        out.commit();
    }
    EXPECT_EQ(testdb::queryColumn(backup,
                                  QStringLiteral("select group_concat(_id||','||ifnull(thread_id,'-')||','||"
                                                 "date||','||body,'|') from (select * from sms where _id "
                                                 "<> %1 order by _id)")
                                      .arg(kLong)),
              rows.join(QLatin1Char('|')));
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select body from sms where _id = %1").arg(kLong)),
              QString::fromStdString(longBody));
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select group_concat(message_id||','||source_id||','||"
                                                   "note,'|') from (select * from message_info "
                                                   "order by message_id)")),
        infos.join(QLatin1Char('|')));
    // One From address at seq 0 for each of the 150 rows.
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select count(*) from message_address where seq = 0")),
        QString::number(kRows));
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select group_concat(message_id||'.'||seq,'|') from "
                                                   "(select * from reaction order by message_id, seq)")),
        reactions.join(QLatin1Char('|')));
}

// Every row of every table of the backup at `path`, one line each, sorted.
QStringList everyRow(const QString& path) {
    // Reads every table named in sqlite_master, splicing each name into its own select.
    QStringList lines;
    Opened opened(path);
    for (const QString& table :
         testdb::queryColumn(path, QStringLiteral("select group_concat(name,'|') from (select name from "
                                                  "sqlite_master where type='table' order by name)"))
             .split(QLatin1Char('|'))) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(opened.db, QStringLiteral("select * from %1").arg(table).toUtf8().constData(), -1,
                           &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            QString line = table;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // sqlite3_column_text gives null for SQL NULL, which prints as "NULL" so it
                // differs from an empty string.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                line += QLatin1Char('|') +
                        (text ? QString::fromUtf8(text, sqlite3_column_bytes(s, i)) : QStringLiteral("NULL"));
            }
            lines << line;
        }
        sqlite3_finalize(s);
    }
    // Sorting makes the comparison ignore the order in which rows are stored.
    lines.sort();
    return lines;
}

// Writes each case twice, plainly and with keepRowsAside(), and requires both files to hold the
// same rows and the same date order.
TEST_F(BackupDetailsTest, RowsKeptAsideMakeTheBackupTheSortWouldHaveMade) {
    // As an XML backup lists them: texts in date order, then messages with
    // parts in date order among themselves, their dates among the texts',
    // one the same as a text's (which came first, so stays first) and one
    // without a date. Written plainly they are sorted at the end.
    struct Message {
        std::optional<std::int64_t> date;
        int parts;
    };
    std::vector<Message> twoRuns;
    // Ninety texts dated 10 to 900.
    for (int i = 1; i <= 90; ++i)
        twoRuns.push_back({10 * i, 0});
    // Five messages with two parts each: date 5 before every text, 200 equal to a text's date, one
    // with no date, 455 between texts, and 901 after them all.
    for (const std::optional<std::int64_t> date : {std::optional<std::int64_t>(5), {200}, {}, {455}, {901}})
        twoRuns.push_back({date, 2});
    std::vector<Message> inOrder;
    // Seventy messages already in date order, where i = 20, 40 and 60 each carry one part.
    for (int i = 1; i <= 70; ++i)
        inOrder.push_back({10 * i, i % 20 == 0 ? 1 : 0});

    const QByteArray bytes = picture();
    // Writes `messages`; with `statementAfter` statements on the file after
    // that many, which see every row written so far.
    const auto write = [&](const QString& backup, const std::vector<Message>& messages, bool aside,
                           int statementAfter) {
        BackupFile out(backup);
        if (aside)
            out.keepRowsAside();
        int written = 0;
        for (const Message& m : messages) {
            const std::string body = "message " + std::to_string(written);
            const std::string address = "+4477009001" + std::to_string(written % 7);
            BackupRow row;
            row.date = m.date;
            row.body = body;
            row.address = address;
            row.threadId = written % 7 + 1;
            // Parts are begun before their row exists, using the number that the next append()
            // will return.
            for (int seq = 0; seq < m.parts; ++seq) {
                BackupFile::Part part =
                    out.beginPart(out.nextMessageId(), seq, {.contentType = "image/jpeg"});
                // Each seq is one byte shorter than the one before, so parts that get swapped
                // would differ.
                part.write(bytes.constData(), bytes.size() - seq);
                part.finish();
            }
            const std::int64_t id = out.append(row);
            MessageDetails details;
            details.sourceId = written;
            details.extra = R"({"k":"v"})";
            out.addDetails(id, details);
            out.addAddress(id, 0, out.person(address), AddressKind::From);
            if (written % 5 == 0)
                out.addReaction(id, 1, {.fromMe = true, .kind = "liked", .date = written});
            // Once statementAfter messages are written, a query must see a message_info row for
            // each of them. The delete that follows then runs on both files alike.
            if (++written == statementAfter) {
                Statement s = out.query("select count(*), count(distinct message_id) from message_info");
                ASSERT_TRUE(s.step());
                EXPECT_EQ(s.integer(0), written);
                EXPECT_EQ(s.integer(1), written);
                // A message deleted takes its details and parts along.
                out.query("delete from sms where _id in (3, 91)").step();
            }
        }
        out.finish();
        out.commit();
    };

    struct Case {
        const char* name;
        const std::vector<Message>& messages;
        int statementAfter;
    };
    // In twoRuns, 92 lands on the second message with parts, after the 90 texts. A statementAfter
    // of 0 never matches, so no statement or delete runs.
    const Case cases[] = {{"two runs", twoRuns, 0},
                          {"two runs, a statement inside the second", twoRuns, 92},
                          {"in date order", inOrder, 0},
                          {"in date order, a statement after the first", inOrder, 1}};
    int made = 0;
    for (const Case& c : cases) {
        const QString plain = path(QStringLiteral("plain%1.quillet.db").arg(++made));
        const QString aside = path(QStringLiteral("aside%1.quillet.db").arg(made));
        write(plain, c.messages, false, c.statementAfter);
        write(aside, c.messages, true, c.statementAfter);
        // The plain file is the reference that the aside file must equal.
        const QStringList expected = everyRow(plain);
        EXPECT_EQ(everyRow(aside), expected) << c.name;
        // Requires more than three rows per message across all tables, so the equality cannot pass
        // on nearly empty files.
        EXPECT_GT(expected.size(), int(c.messages.size()) * 3) << c.name;
        // Both files must also give the same dates in _id order, with a missing date shown as '-'.
        EXPECT_EQ(
            testdb::queryColumn(aside, QStringLiteral("select group_concat(date,',') from (select "
                                                      "ifnull(date,'-') as date from sms order by _id)")),
            testdb::queryColumn(plain, QStringLiteral("select group_concat(date,',') from (select "
                                                      "ifnull(date,'-') as date from sms order by _id)")))
            << c.name;
    }
}

} // namespace
