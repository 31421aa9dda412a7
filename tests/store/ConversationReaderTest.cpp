// The conversation reader: the same rows as the list shows for a tree node,
// in date order, read on demand, and following edits and deletes.

#include "store/ConversationReader.h"
#include "backup/BackupFile.h"
#include "store/Database.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "support/QtPrinters.h"
#include "support/TestDb.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// Each test gets a fresh temporary directory, the database file inside it and a Database connected
// to that file; make() fills the file and connects, so tests that write with BackupFile instead
// connect db themselves afterwards.
class ConversationReaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, which is declared above it and so constructed first; reordering these
    // members would make dir.filePath run on an unconstructed object.
    QString path = dir.filePath(QStringLiteral("backup.db"));
    Database db;

    // The table statement comes first and the rows are appended after it, so a test can pass its
    // own create statement to change the column types while the inserts still find their table.
    void make(const QString& rows, const char* table = testdb::kSmsTable) {
        testdb::makeDb(path, QLatin1String(table) + rows);
        db.connect(path);
    }

    // Reads every row through message(i) in the reader's own order, so the list shows the date
    // order the reader keeps.
    QStringList bodies(ConversationReader& reader) {
        QStringList list;
        for (int i = 0; i < reader.count(); ++i)
            list << reader.message(i)->body;
        return list;
    }
};

// Conversation 3, a group of Ann and the unnamed 555; their person ids.
std::pair<std::int64_t, std::int64_t> addGroup(BackupFile& out) {
    // Ann is stored with a name, while 555 is stored only by its number, so anything shown for Bob
    // falls back to "555".
    const std::int64_t ann = out.person("+44 7700 900123", "Ann");
    const std::int64_t bob = out.person("555");
    out.setConversation(3, std::nullopt, true);
    // Member seq 0 is Ann and seq 1 is Bob, the order the title "Ann, 555" and the numbers "+44
    // 7700 900123, 555" are given in.
    out.addMember(3, 0, ann);
    out.addMember(3, 1, bob);
    return {ann, bob};
}

TEST_F(ConversationReaderTest, HoldsTheRowsTheListShowsForTheNodeInDateOrder) {
    // The integer 7, the text '7' and NULL are three conversations (in a
    // column without a type, which keeps the text a text); the rows come out
    // of date order, and those without a date go first.
    make("insert into sms(_id,thread_id,address,date,body,type) values"
         "(1,7,'555',3000,'third',1),(2,'7','555',1000,'text key',1),(3,7,'555',1000,'first',2),"
         "(4,null,'556',10,'null key',1),(5,7,'555',2000,'second',1),(6,7,'555',null,'undated',1),"
         "(7,7,'555',2000,'second too',2)",
         "create table sms(_id INTEGER PRIMARY KEY, thread_id, address TEXT, date INTEGER, "
         "date_text TEXT, type INTEGER, body TEXT);");
    MessageQuery list(db);
    // The integer 7, the text '7' and an invalid QVariant (NULL) are tried in turn, and each must
    // pick out its own conversation.
    for (const QVariant& key : {QVariant(qint64(7)), QVariant(QStringLiteral("7")), QVariant()}) {
        // Every reader in these tests is reloaded before count(), idAt() or message() is used.
        ConversationReader reader(db.handle(), key);
        reader.reload();
        ApplyFilter(db, list, MessageFilter{std::nullopt, key, {}});
        QList<qint64> listed, read;
        for (int i = 0; i < list.rowCount(); ++i)
            listed << list.rowAt(i).rowid;
        for (int i = 0; i < reader.count(); ++i)
            read << reader.idAt(i);
        // Both id lists are sorted before comparing, so this checks only that the reader and the
        // list hold the same rows; the order is checked further down.
        std::sort(listed.begin(), listed.end());
        QList<qint64> readSorted = read;
        std::sort(readSorted.begin(), readSorted.end());
        EXPECT_EQ(readSorted, listed) << key.toString().toStdString();
    }
    ConversationReader reader(db.handle(), qint64(7));
    reader.reload();
    // Row 2 belongs to the text key and row 4 to NULL, so five rows remain: undated first, then
    // 1000, the two at 2000 (ids 5 and 7, here in id order) and 3000.
    EXPECT_EQ(bodies(reader), (QStringList{"undated", "first", "second", "second too", "third"}));
    // Index 0 is the row inserted with a NULL date.
    EXPECT_FALSE(reader.dateAt(0).has_value());
    // Index 1 is 'first', the row inserted with type 2.
    EXPECT_EQ(reader.message(1)->type, 2);

    // First on or after a date; past the last is count().
    EXPECT_EQ(reader.indexOfDate(1500), 2);
    // 2000 lands on the first of the two rows dated 2000, index 2, not on the second.
    EXPECT_EQ(reader.indexOfDate(2000), 2);
    // Even date 0 gives 1, not 0: the undated row at index 0 counts as coming before any date.
    EXPECT_EQ(reader.indexOfDate(0), 1);
    // 9999 is past every date, so the answer is count(), 5.
    EXPECT_EQ(reader.indexOfDate(9999), 5);
}

// Conversation 1 holds two addresses, so only the greater one, '+44 7700 900123', is its caption
// and finds it.
TEST_F(ConversationReaderTest, FindsTheTreesConversationByItsCaption) {
    make("insert into sms(_id,thread_id,address,body) values"
         "(1,1,'+44 7700 900123','a'),(2,1,'+44 7700 900100','b'),(3,'x','(555) 01','c'),(4,null,'9','d')");
    using R = ConversationReader;
    // The caption is the greatest address of the conversation.
    EXPECT_EQ(R::threadForAddress(db.handle(), "+44 7700 900123"), QVariant(qint64(1)));
    // '555-01' finds the row stored as '(555) 01', so differences in punctuation between the two
    // spellings do not stop the lookup.
    EXPECT_EQ(R::threadForAddress(db.handle(), "555-01"), QVariant(QStringLiteral("x")));
    // An address in the NULL conversation gives a value holding an invalid QVariant, which is how
    // "found, with a NULL key" stays apart from "not found" (an empty optional).
    const std::optional<QVariant> null = R::threadForAddress(db.handle(), "9");
    ASSERT_TRUE(null.has_value());
    EXPECT_FALSE(null->isValid());
    EXPECT_FALSE(R::threadForAddress(db.handle(), "+44 7700 900100").has_value());
    // Looked up by row id instead: row 3 sits in the text-keyed conversation 'x'.
    EXPECT_EQ(R::threadOfMessage(db.handle(), 3), QVariant(QStringLiteral("x")));
}

TEST_F(ConversationReaderTest, FollowsEditsAndDeletesOnTheConnection) {
    make("insert into sms(_id,thread_id,address,date,body,type) values"
         "(1,1,'5',1,'one',1),(2,1,'5',2,'two',1),(3,1,'5',3,'three',1)");
    ConversationReader reader(db.handle(), qint64(1));
    reader.reload();
    // A row deleted by another program before it was read reads as gone
    // rather than failing.
    {
        // A second reader on the same handle; the delete below goes through the file path, apart
        // from this handle, after reload() has listed the ids but before any text is read.
        ConversationReader other(db.handle(), qint64(1));
        other.reload();
        testdb::exec(path, "delete from sms where _id=3");
        EXPECT_TRUE(other.message(2)->gone);
        EXPECT_EQ(other.message(1)->body, "two");
        // Row 3 is put back so the outer reader, reloaded before the delete, still finds it.
        testdb::exec(path,
                     "insert into sms(_id,thread_id,address,date,body,type) values(3,1,'5',3,'three',1)");
    }
    // Reading index 1 here keeps its text, so the edit below shows only if messageChanged() drops
    // what was kept.
    ASSERT_EQ(reader.message(1)->body, "two"); // now cached

    MessageQuery list(db);
    ApplyFilter(db, list, MessageFilter{});
    // The list's second row is id 2; its body is changed through the list, not through the reader.
    list.setField(1, MessageQuery::Field::Body, QStringLiteral("TWO"));
    // messageChanged() takes a row id and answers with that row's index in the reader, 1 here.
    EXPECT_EQ(reader.messageChanged(2), 1);
    EXPECT_EQ(reader.message(1)->body, "TWO");

    // The list's first row is id 1, which is deleted here.
    list.moveTo(0);
    list.deleteCurrent();
    // messageRemoved() answers with the index the row had, 0, and drops it from the reader, so two
    // rows remain.
    EXPECT_EQ(reader.messageRemoved(1), 0);
    EXPECT_EQ(bodies(reader), (QStringList{"TWO", "three"}));
    // Asked again about an id the reader no longer holds, it answers -1.
    EXPECT_EQ(reader.messageRemoved(1), -1);
}

TEST_F(ConversationReaderTest, FindsFoldingCaseBothWays) {
    make("insert into sms(_id,thread_id,date,body) values"
         "(1,1,1,'Ça va'),(2,1,2,'nothing'),(3,1,3,'ÇA alors'),(4,1,4,'Straße')");
    ConversationReader reader(db.handle(), qint64(1));
    reader.reload();
    const auto holding = [&](const QString& needle) {
        QList<int> found;
        for (int i = 0; i < reader.count(); ++i)
            if (reader.holds(i, needle))
                found << i;
        return found;
    };
    // 'ça' finds both 'Ça va' and 'ÇA alors', at indexes 0 and 2, and skips 'nothing'.
    EXPECT_EQ(holding("ça"), (QList<int>{0, 2}));
    EXPECT_EQ(holding("STRASSE"), QList<int>{}); // simple folding only, as the search
    // Written with ß itself, the needle finds 'Straße' at index 3.
    EXPECT_EQ(holding("STRAßE"), QList<int>{3});
}

TEST_F(ConversationReaderTest, GroupSendersPartsAndTitleFromTheTablesBeside) {
    {
        // The backup is written to the fixture's path and committed at the end of this block,
        // before db connects to it below.
        BackupFile out(path);
        const auto [ann, bob] = addGroup(out);
        BackupRow row;
        row.threadId = 3;
        // The group's numbers joined with '~', as the backup stores a group's address.
        row.address = "+447700900123~555";
        row.type = 1;
        row.date = 1000;
        row.body = "from ann";
        // append() returns the new row's id, which the details and parts below are attached to.
        const std::int64_t first = out.append(row);
        MessageDetails details;
        details.senderId = ann;
        out.addDetails(first, details);
        // Part 0 is plain text and part 1 a picture; only the picture is reported by attachments()
        // below.
        BackupFile::Part text = out.beginPart(first, 0, {.contentType = "text/plain"});
        text.write("from ann", 8);
        text.finish();
        BackupFile::Part picture = out.beginPart(first, 1, {.contentType = "image/png", .name = "a.png"});
        picture.write("png", 3);
        picture.finish();
        // The same row is appended again as a sent message (type 2) in the same conversation, and
        // it gets no details.
        row.type = 2;
        row.date = 2000;
        row.body = "mine";
        out.append(row);
        out.finish();
        out.commit();
    }
    db.connect(path);
    ConversationReader reader(db.handle(), qint64(3));
    reader.reload();
    EXPECT_TRUE(reader.isGroup());
    EXPECT_EQ(reader.title(), "Ann, 555");
    const auto received = reader.message(0);
    EXPECT_EQ(received->senderName, "Ann");
    EXPECT_TRUE(received->hasAttachments);
    ASSERT_EQ(received->attachments().size(), 1u);
    EXPECT_EQ(received->attachments()[0].name, "a.png");
    EXPECT_EQ(reader.message(1)->senderName, ""); // sent: no name above it
}

// What the backup says of a message beside its text, in one line.
QString describedFacts(const ShownFacts& facts) {
    QStringList reactions;
    for (const MessageReaction& r : facts.reactions)
        reactions << (r.fromMe ? QStringLiteral("me") : r.who) + QLatin1Char(' ') + r.kind;
    // Gives e.g. "edited note|Ann loved, me loved": the edited and unsent marks and the note come
    // before the bar, then each reaction as "who kind", where "me" stands for one from the owner.
    return QStringLiteral("%1%2%3|").arg(facts.edited ? "edited " : "", facts.unsent ? "unsent " : "",
                                         facts.note) +
           reactions.join(QStringLiteral(", "));
}

TEST_F(ConversationReaderTest, ReactionsEditsAndNotesAsThePhoneShowedThem) {
    {
        BackupFile out(path);
        const auto [ann, bob] = addGroup(out);
        // Cy is not one of conversation 3's members.
        const std::int64_t cy = out.person("+44 7700 900999");
        BackupRow row;
        row.threadId = 3;
        row.address = "+447700900123~555";
        row.type = 1;
        std::int64_t ids[3] = {};
        for (int i = 0; i < 3; ++i) {
            // The third message has an empty body and is the one marked unsent below.
            row.body = i < 2 ? "a text" : "";
            // Dates 1000, 2000 and 3000 put the reader's order the same as the order of ids.
            row.date = 1000 * (i + 1);
            ids[i] = out.append(row);
        }
        const auto [first, second, third] = ids;
        MessageDetails edited;
        edited.dateEdited = 5000;
        edited.note = "it was edited; this is its last text";
        out.addDetails(first, edited);
        MessageDetails unsent;
        unsent.dateRetracted = 6000;
        out.addDetails(third, unsent);
        struct R {
            std::int64_t to;
            std::optional<std::int64_t> who; // none: from me
            const char* kind;
            bool removed;
        };
        const R reactions[] = {
            {first, ann, "loved", false},
            {first, bob, "laughed", false},
            {first, std::nullopt, "loved", false},
            {first, cy, "liked", false},
            {first, cy, "liked", true},       // taken back
            {first, bob, "questioned", true}, // taken back, but not the one Bob gave
            {second, ann, "liked", false},
            {second, ann, "\U0001F389", false}, // Ann's second reaction takes the place of her first
            {second, std::nullopt, "disliked", true},
            {third + 100, ann, "loved", false}, // to a message the backup does not have
        };
        // seq counts up across every reaction, so each reaction comes after all those listed above
        // it.
        int seq = 0;
        for (const R& r : reactions)
            out.addReaction(r.to, seq++,
                            {.personId = r.who, .fromMe = !r.who, .kind = r.kind, .removed = r.removed});
        out.finish();
        out.commit();
    }
    db.connect(path);
    ConversationReader reader(db.handle(), qint64(3));
    reader.reload();
    // Still three rows: the reaction to an id the backup lacks adds no message.
    ASSERT_EQ(reader.count(), 3);
    // The first keeps Ann, 555 and me; Cy's like is taken back and Bob's "questioned" removal
    // leaves his laugh. The second shows only Ann's 🎉, and my removed dislike is not shown. The
    // third shows only that it was unsent.
    const QStringList expected = {
        "edited it was edited; this is its last text|Ann loved, 555 laughed, me loved",
        QStringLiteral("|Ann ") + QString::fromUtf16(u"\U0001F389"),
        "unsent |",
    };
    QStringList alone;
    for (int i = 0; i < reader.count(); ++i)
        alone << describedFacts(reader.message(i)->facts);
    EXPECT_EQ(alone, expected);
    // The same facts must come out when the messages are walked through a Sequence as when each is
    // read on its own.
    ConversationReader::Sequence sequence(reader);
    QStringList inSequence;
    for (int i = 0; i < reader.count(); ++i)
        inSequence << describedFacts(sequence.at(i).facts);
    EXPECT_EQ(inSequence, expected);
    // A group's numbers, never as the backup joins them in one address.
    EXPECT_EQ(reader.numbers(), "+44 7700 900123, 555");
}

// Everything a bubble is made from, in one line.
QString described(const ConversationMessage& m) {
    // Each part gives id, seq, content type, name and size; the whole line holds every field
    // compared below, so two messages are alike only if all of them are.
    QStringList parts;
    for (const MessagePartInfo& part : m.parts)
        parts << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(part.id)
                     .arg(part.seq)
                     .arg(part.contentType, part.name)
                     .arg(part.size);
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|")
               .arg(m.id)
               .arg(m.address)
               .arg(m.date ? QString::number(*m.date) : QStringLiteral("none"))
               .arg(m.dateText)
               .arg(m.type)
               .arg(m.body)
               .arg(m.senderName + QLatin1Char('/') + m.senderAddress)
               .arg(m.hasAttachments ? "attachments" : "-")
               .arg(m.gone ? "gone" : "here") +
           parts.join(QLatin1Char(',')) + QLatin1Char('|') + describedFacts(m.facts);
}

// Each file and conversation is read twice, message by message and through a Sequence, and the two
// readings must give identical lines.
TEST_F(ConversationReaderTest, InSequenceEachMessageIsAsReadAlone) {
    // Three conversations woven together in a converted backup: a group with
    // senders named, unnamed and missing, one with many parts between the
    // group's messages, and a group only by its address.
    const QString converted = dir.filePath(QStringLiteral("converted.db"));
    {
        BackupFile out(converted);
        const auto [ann, bob] = addGroup(out);
        for (int i = 0; i < 40; ++i) {
            // True for i = 7, 17 and 27: group messages known only by their '~' address, in
            // conversation 5.
            const bool byAddress = i % 10 == 7 && i < 30;
            // E.g. i = 8 (multiple of 4) and i = 31 (past 30) are group messages in conversation
            // 3; i = 5 is neither and lands in conversation 4.
            const bool group = i % 4 == 0 || i > 30 || byAddress;
            const std::string body = "message " + std::to_string(i);
            BackupRow row;
            row.threadId = byAddress ? 5 : group ? 3 : 4;
            // Group messages carry the joined address only when i is a multiple of 8, otherwise
            // the single number '556'.
            row.address = byAddress ? "556~557" : group ? (i % 8 == 0 ? "+447700900123~555" : "556") : "557";
            // 1 + (i % 3) / 2 is 2 (sent) when i % 3 is 2, e.g. i = 2 or 5, and 1 otherwise.
            row.type = 1 + i % 3 / 2;
            row.date = 1000 * i;
            // Message 5 has a date text but no date.
            if (i == 5) {
                row.date.reset();
                row.dateText = "some day";
            }
            row.body = body;
            const std::int64_t id = out.append(row);
            // E.g. i = 12 is from Bob with a note (even, multiple of 6) and i = 33 from Ann
            // without one.
            if (group && i % 3 == 0) {
                MessageDetails details;
                details.senderId = i % 2 ? ann : bob;
                if (i % 6 == 0)
                    details.note = "a note";
                out.addDetails(id, details);
            }
            // Reactions to messages of every conversation, near and far apart.
            for (int k = 0; k < i % 5; ++k)
                out.addReaction(id, k, {.personId = k % 2 ? ann : bob, .kind = k % 3 ? "liked" : "loved"});
            // Group messages get i % 3 parts and the others three; part 0 is always text/plain and
            // the rest are PNG pictures.
            for (int k = 0; k < (group ? i % 3 : 3); ++k) {
                BackupFile::Part part = out.beginPart(
                    id, k,
                    {.contentType = k == 0 ? "text/plain" : "image/png", .name = "p" + std::to_string(k)});
                part.write("x", 1);
                part.finish();
            }
        }
        out.finish();
        out.commit();
    }
    // A table from elsewhere, out of date order.
    const QString raw = dir.filePath(QStringLiteral("raw.db"));
    // Rows out of date order, plus one in the NULL conversation.
    testdb::makeDb(raw, QLatin1String(testdb::kSmsTable) +
                            "insert into sms(_id,thread_id,address,date,body,type) values"
                            "(1,1,'5',30,'c',1),(2,1,'5',10,'a',2),(3,null,'6',5,'n',1),(4,1,'5',20,'b',1)");

    // A backup that names the group's members but lost the tables of its
    // senders and parts: each message is read as far as it can be.
    const QString damaged = dir.filePath(QStringLiteral("damaged.db"));
    testdb::makeDb(damaged, QLatin1String(testdb::kSmsTable) +
                                "create table backup_format(name TEXT PRIMARY KEY, value TEXT);"
                                "insert into backup_format values('version','1');"
                                "create table person(id INTEGER PRIMARY KEY, address TEXT, name TEXT);"
                                "create table conversation_member(thread_id, seq, person_id);"
                                "insert into person values(1,'5','Ann'),(2,'6','Bob');"
                                "insert into conversation_member values(1,0,1),(1,1,2);"
                                "insert into sms(_id,thread_id,address,date,body,type) values"
                                "(1,1,'5',10,'a',1),(2,1,'6',20,'b',2)");

    // One file and conversation to read, whether a row is deleted after reload(), and the budget
    // passed to reload().
    struct Case {
        QString file;
        QVariant thread;
        bool deleteOne;            // a row goes after the reader read which rows there are
        std::size_t keepTextBytes; // the texts the reader keeps from its one read
    };
    // 1 << 20 is 1048576 bytes, more than every text in these files.
    const std::size_t all = 1 << 20;
    // Past a budget of 60 bytes after a few messages of the converted
    // backup, of 5 after two of the raw one: the texts are read again then.
    const Case cases[] = {
        {converted, qint64(3), false, 0},   {converted, qint64(4), false, 0},
        {converted, qint64(5), false, 0},   {converted, qint64(3), true, 0},
        {raw, qint64(1), false, 0},         {raw, QVariant(), false, 0},
        {converted, qint64(3), false, all}, {converted, qint64(4), false, all},
        {converted, qint64(5), false, all}, {converted, qint64(3), false, 60},
        {raw, qint64(1), false, all},       {raw, QVariant(), false, all},
        {raw, qint64(1), false, 5},         {damaged, qint64(1), false, 0},
        {damaged, qint64(1), false, all},
    };
    for (const Case& c : cases) {
        Database database;
        // Each case opens its own connection to its own file.
        database.connect(c.file);
        ConversationReader reader(database.handle(), c.thread);
        reader.reload(c.keepTextBytes);
        if (c.deleteOne)
            testdb::exec(c.file,
                         QStringLiteral("delete from sms where _id=%1").arg(reader.idAt(reader.count() / 2)));
        QStringList alone, inSequence;
        for (int i = 0; i < reader.count(); ++i)
            alone << described(*reader.message(i));
        // The Sequence is made after the delete, so it must report the same gone row as message().
        ConversationReader::Sequence sequence(reader);
        for (int i = 0; i < reader.count(); ++i)
            inSequence << described(sequence.at(i));
        EXPECT_EQ(inSequence, alone) << c.file.toStdString() << " " << c.thread.toString().toStdString()
                                     << " keeping " << c.keepTextBytes;
        // The described line holds "|gone|" only for a gone row, so exactly one appears when a row
        // was deleted and none otherwise.
        EXPECT_EQ(alone.filter(QStringLiteral("|gone|")).size(), c.deleteOne ? 1 : 0);
    }
}

TEST_F(ConversationReaderTest, TitleIsTheContactsNameAndNumberOrTheNumber) {
    // Conversation 1 has the plain number 555 with no name; conversation 2's address 'a~b' is
    // joined with '~', with no member table at all.
    make("insert into sms(_id,thread_id,address,body) values(1,1,'555','a'),(2,2,'a~b','b')");
    ConversationReader plain(db.handle(), qint64(1));
    plain.reload();
    EXPECT_FALSE(plain.isGroup());
    EXPECT_EQ(plain.title(), "555");
    ConversationReader group(db.handle(), qint64(2));
    group.reload();
    EXPECT_TRUE(group.isGroup());
    // With no names known, the group's title is its numbers, split at '~' and joined with ", ".
    EXPECT_EQ(group.title(), "a, b");
}

} // namespace
