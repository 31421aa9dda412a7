// iPhone sources made by the generator, of every generation, converted and
// read back.

#include "support/FormatsFixture.h"

#include "backup/BackupFile.h"
#include "formats/BackupConversion.h"
#include "formats/SourceKind.h"
#include "formats/iphone/IphoneBackup.h"
#include "formats/iphone/IphoneMessages.h"
#include "formats/reading/SourceDatabase.h"
#include "samplegen/IphoneSamples.h"
#include "support/TestDb.h"
#ifndef _WIN32
#include "support/TestFifo.h"

#include <unistd.h>
#endif

namespace {

using Status = ConversionResult::Status;

// Fixture for converting unencrypted iPhone sources: generator-made databases and backup folders,
// or small hand-made databases, converted and then queried back.
class IphoneTest : public FormatsFixture {
protected:
    // queryColumn returns the rows joined by '|', as the splits and expected strings in this file
    // rely on.
    QString query(const QString& backup, const char* sql) const {
        return testdb::queryColumn(backup, QLatin1String(sql));
    }
    // A small message database of the present generation, with `sql` run on
    // it: the tables a conversion reads, and one handle.
    QString smallDatabase(const QString& name, const QString& sql) const {
        // Every message defaults to handle_id 1 and is_from_me 0, so a row inserted without them
        // is received from the one handle. Each test appends its own inserts to the schema.
        return db(name,
                  QStringLiteral("create table handle(ROWID INTEGER PRIMARY KEY, id TEXT); "
                                 "create table message(ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, "
                                 "attributedBody BLOB, date INTEGER, is_from_me INTEGER DEFAULT 0, "
                                 "handle_id INTEGER DEFAULT 1, associated_message_guid TEXT, "
                                 "associated_message_type INTEGER DEFAULT 0); "
                                 "create table attachment(ROWID INTEGER PRIMARY KEY, filename TEXT, "
                                 "mime_type TEXT, transfer_name TEXT); "
                                 "create table message_attachment_join(message_id, attachment_id); "
                                 "insert into handle values(1, '+15550001'); ") +
                      sql);
    }
    // A backup folder made by the generator, with `attachments` among `messages`.
    QString backupFolder(const QString& name, int messages, int attachments) const {
        // Unencrypted, since no IphoneEncryption is passed.
        samplegen::IphoneOptions options;
        options.messages = messages;
        options.attachments = attachments;
        samplegen::writeIphoneBackup(path(name).toStdString(), options);
        return path(name);
    }
    // Converts with `early` messages read while the reactions are sorted,
    // giving what the reader counted.
    static IphoneCounts convertReadingEarly(const QString& source, const QString& backup, std::size_t early) {
        // No IphoneBackup is passed, so the source is read as a bare database; earlyMessages is
        // the only option set.
        const SourceDatabase database(source);
        BackupFile out(backup);
        const std::atomic<bool> cancel{false};
        const IphoneCounts counts =
            convertIphoneMessages(database, source, nullptr, out, cancel, {}, {.earlyMessages = early});
        out.finish();
        out.commit();
        return counts;
    }
    // The values `g` of the rows of `rows` in `database`, sorted, joined by commas.
    static QString sortedList(const QString& database, const QString& rows) {
        // Wraps rows in an outer query that orders by g and joins with commas, so two sides
        // compare equal whatever order each produced.
        return testdb::queryColumn(
            database, QStringLiteral("select group_concat(g, ',') from (%1 order by g)").arg(rows));
    }
};

TEST_F(IphoneTest, EveryGenerationConvertsWithEveryMessage) {
    struct Case {
        samplegen::IphoneSchema schema;
        const char* name;
        bool inWal;
    };
    // The WAL case uses the same schema as ios16; only where the rows are kept differs.
    const Case cases[] = {{samplegen::IphoneSchema::Ios5, "ios5", false},
                          {samplegen::IphoneSchema::Ios10, "ios10", false},
                          {samplegen::IphoneSchema::Ios16, "ios16", false},
                          {samplegen::IphoneSchema::Ios16, "ios16-wal", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        samplegen::IphoneOptions options;
        options.schema = c.schema;
        options.messages = 300;
        options.chats = 8;
        options.attachments = 12;
        // Leaves rows in the -wal file, so a reader that ignores it would miss messages.
        options.leaveInWal = c.inWal;
        const QString source = path(QLatin1String(c.name) + QStringLiteral(".db"));
        const samplegen::IphoneCounts counts = samplegen::writeIphoneDatabase(source.toStdString(), options);
        if (c.inWal) {
            // Proves the WAL file really exists before the conversion, so the case tests what its
            // name says.
            ASSERT_TRUE(QFile::exists(source + QStringLiteral("-wal")));
        }
        EXPECT_EQ(identifySource(source).kind, SourceKind::IphoneDatabase)
            << identifySource(source).reason.toStdString();
        const QString backup = path(QLatin1String(c.name) + QStringLiteral(".quillet.db"));
        const ConversionResult result = BackupConversion(source, backup).run();
        ASSERT_EQ(result.status, Status::Done) << result.error.toStdString();
        // Only the Ios10 and Ios16 generations have reactions, so the reaction checks apply to
        // them alone.
        const bool current = c.schema != samplegen::IphoneSchema::Ios5;
        // Every message, and each reaction to a message that is not there as one of its own.
        EXPECT_EQ(result.messages, counts.messages + (current ? 1 : 0));
        // The one reaction with no message of its own is kept as a message. That is the +1 above
        // and the tapbacks − 1 reactions below.
        EXPECT_EQ(result.orphanReactions, current ? 1 : 0);
        // More than 50 messages whose text is kept outside the text column, so the "whole text"
        // checks below cover that path.
        EXPECT_GT(counts.bodyOnly, 50);
        // The backup holds exactly as many sms rows as the conversion reported.
        EXPECT_EQ(query(backup, "select count(*) from sms").toLongLong(), result.messages);
        EXPECT_EQ(query(backup, "select count(*) from reaction").toLongLong(),
                  current ? counts.tapbacks - 1 : 0);
        // One part per attachment the generator wrote.
        EXPECT_EQ(query(backup, "select count(*) from message_part").toLongLong(), counts.attachments);
        // Each text is one the generator writes, whole, wherever it was kept.
        EXPECT_EQ(query(backup, "select count(*) from sms s join message_info i on i.message_id = s._id "
                                "where (s.body is null or s.body = '') and i.date_retracted is null"),
                  QStringLiteral("0"));
        // hex(zeroblob(150)) is 300 '0' characters, and replacing '00' with 'xx' gives 300 x's. A
        // body holding "xxx" passes only if it also holds a space followed by 300 x's, so a run
        // cut short is counted.
        EXPECT_EQ(query(backup, "select count(*) from sms where body like '%xxx%' and body not like '% ' || "
                                "replace(hex(zeroblob(150)), '00', 'xx') || '%'"),
                  QStringLiteral("0"));
        EXPECT_EQ(query(backup, "select count(*) from sms where body like '%\xEF\xBF\xBC%'"),
                  QStringLiteral("0"));
        // Sent and received, with dates in the generator's years.
        EXPECT_EQ(query(backup, "select count(distinct type) from sms where type in (1, 2)"),
                  QStringLiteral("2"));
        // Compared as text on date_text.
        EXPECT_EQ(query(backup, "select count(*) from sms where date_text not between '2011' and '2023'"),
                  QStringLiteral("0"));
        if (current) {
            EXPECT_EQ(query(backup, "select count(*) from sms where type = 5") != QStringLiteral("0"), true);
            // Exactly two of the generator's chats come out as groups.
            EXPECT_EQ(query(backup, "select count(*) from conversation where is_group = 1"),
                      QStringLiteral("2"));
            // Every received message in a group conversation must name its sender.
            EXPECT_EQ(query(backup, "select count(*) from message_info i join sms s on s._id = i.message_id "
                                    "where s.type = 1 and i.sender_id is null and s.thread_id in "
                                    "(select thread_id from conversation where is_group = 1)"),
                      QStringLiteral("0"));
        }
        // Edits and unsends appear only in the Ios16 generation, each with its note.
        if (c.schema == samplegen::IphoneSchema::Ios16) {
            EXPECT_NE(query(backup, "select count(*) from message_info where date_edited is not null and "
                                    "note = 'it was edited; this is its last text'"),
                      QStringLiteral("0"));
            EXPECT_NE(
                query(backup, "select count(*) from message_info where note = 'it was unsent by its sender'"),
                QStringLiteral("0"));
        }
    }
}

TEST_F(IphoneTest, ReactionsAndConversationsGoToTheirOwnMessages) {
    // Some messages in a second chat too (the first one counts), some in
    // none, as the phone's tables have them now and then.
    samplegen::IphoneOptions options;
    options.messages = 400;
    options.chats = 12;
    options.attachments = 0;
    const QString source = path(QStringLiteral("reactions.db"));
    samplegen::writeIphoneDatabase(source.toStdString(), options);
    // Every ROWID divisible by 7 joins chat 12 unless it is already there, and then every message
    // id divisible by 11 loses all its chat rows. Of the odd rows put back, only (NULL, 22) names
    // such an id, with a NULL chat, so those messages must end up in no chat's conversation, as
    // the last check of the loop asserts.
    testdb::exec(source,
                 QStringLiteral("insert into chat_message_join(chat_id, message_id) select 12, ROWID "
                                "from message where ROWID % 7 = 0 and ROWID not in (select message_id "
                                "from chat_message_join where chat_id = 12); "
                                "delete from chat_message_join where message_id % 11 = 0; "
                                // Odd rows as a damaged or hand-edited file may hold: a chat
                                // that is NULL, text or a blob beside a number, and message
                                // ids that are no message's.
                                "insert or ignore into chat_message_join(chat_id, message_id) values "
                                "(NULL, 3), (12, 3), ('zz', 5), (x'00', 6), (1, 'abc'), (1, 4.5), "
                                "(NULL, 22), (NULL, NULL), (2, x'07'); "
                                // and senders that are no handle
                                "update message set handle_id = 0 where ROWID = 8; "
                                "update message set handle_id = 99999 where ROWID = 9; "
                                "update message set handle_id = 'abc' where ROWID = 10; "
                                "update message set handle_id = 2.5 where ROWID = 12; "
                                // Reactions to reactions: to rows among the messages,
                                // and to one after every message.
                                "insert into message(guid, associated_message_guid, "
                                "associated_message_type, date, handle_id) select 'rr-' || ROWID, "
                                "'p:0/' || guid, 2001, date + 1, handle_id from message where "
                                "associated_message_type >= 2000 and ROWID % 3 = 0 limit 4; "
                                "insert into message(guid, associated_message_guid, "
                                "associated_message_type, date, handle_id) select 'rrr', 'bp:' || guid, "
                                "3000, date + 1, handle_id from message where guid like 'rr-%' "
                                "order by ROWID desc limit 1"));
    // None of the messages is read while the reactions are sorted, some are,
    // or all.
    for (const std::size_t early : {std::size_t(0), std::size_t(150), kEarlyMessages}) {
        // Run with no messages read early, 150 of them, and kEarlyMessages, so the reaction sort's
        // result must not depend on how much reading ran ahead.
        SCOPED_TRACE(early);
        const QString backup = path(QStringLiteral("reactions-%1.quillet.db").arg(early));
        const IphoneCounts counts = convertReadingEarly(source, backup, early);

        // The guid of the message each reaction is to, read straight from the
        // source, and the chat of each message.
        const QString target =
            QStringLiteral("case when m.associated_message_guid like 'bp:%' then "
                           "substr(m.associated_message_guid, 4) else "
                           "substr(m.associated_message_guid, instr(m.associated_message_guid, '/') "
                           "+ 1) end");
        // The target expression removes a leading "bp:", or everything up to the first '/', from
        // associated_message_guid. Each reaction to a plain message (type 0) is then listed as
        // target@milliseconds. 978307200000 is what iphoneDateMs(0) gives, and date / 1000000
        // turns nanoseconds into milliseconds.
        const QString sourceReactions = sortedList(
            source,
            QStringLiteral("select %1 || '@' || (978307200000 + m.date / 1000000) as g from message m where "
                           "m.associated_message_type >= 2000 and exists (select 1 from message x where "
                           "x.guid = %1 and x.associated_message_type = 0)")
                .arg(target));
        // min(chat_id) chooses one chat for a message in several, the one the backup is expected
        // to put it in. Messages left in no chat drop out of the join.
        const QString sourceChats = sortedList(
            source,
            QStringLiteral("select m.guid || '>' || c.guid as g from message m join chat c on c.ROWID = "
                           "(select min(chat_id) from chat_message_join j where j.message_id = m.ROWID) "
                           "where m.associated_message_type = 0"));
        // More than 30 reactions and, below, more than 100 senders, so the equalities cannot pass
        // on near-empty lists.
        EXPECT_GT(sourceReactions.count(QLatin1Char(',')), 30);
        // The backup side: the guid of the message each reaction is attached to, with the
        // reaction's stored date.
        EXPECT_EQ(
            sortedList(backup, QStringLiteral("select json_extract(i.extra, '$.guid') || '@' || r.date as g "
                                              "from reaction r join message_info i on i.message_id = "
                                              "r.message_id")),
            sourceReactions);
        // Rows whose extra mentions associated_message_type are reactions kept as messages; they
        // are left out here and compared with the orphans below.
        EXPECT_EQ(
            sortedList(backup, QStringLiteral("select json_extract(i.extra, '$.guid') || '>' || v.source_id "
                                              "as g from sms s join message_info i on i.message_id = s._id "
                                              "join conversation v on v.thread_id = s.thread_id where "
                                              "v.source_id is not null and i.extra not like "
                                              "'%associated_message_type%'")),
            sourceChats);
        // Each received message is from its handle.
        const QString sourceSenders = sortedList(
            source,
            QStringLiteral("select m.guid || '>' || h.id as g from message m join handle h on h.ROWID = "
                           "m.handle_id where m.is_from_me = 0 and m.associated_message_type = 0"));
        EXPECT_GT(sourceSenders.count(QLatin1Char(',')), 100);
        // Senders come from message_address rows of kind 137. Messages with a handle_id that names
        // no handle (rows 8, 9, 10 and 12 above) drop out of both sides' joins.
        EXPECT_EQ(
            sortedList(backup, QStringLiteral("select json_extract(i.extra, '$.guid') || '>' || p.address as "
                                              "g from message_address a join person p on p.id = "
                                              "a.person_id join message_info i on i.message_id = "
                                              "a.message_id where a.kind = 137 and i.extra not like "
                                              "'%associated_message_type%'")),
            sourceSenders);
        // A reaction to no message, or to one that is a reaction itself, is a
        // message of its own.
        const QString sourceOrphans = sortedList(
            source,
            QStringLiteral("select m.ROWID as g from message m where m.associated_message_type >= 2000 "
                           "and not exists (select 1 from message x where x.guid = %1 and "
                           "x.associated_message_type = 0)")
                .arg(target));
        // Several reactions in the source point at no plain message, including the reactions to
        // reactions inserted above.
        EXPECT_GE(counts.orphanReactions, 5);
        // The count the reader reported matches the source rows that are orphans by the same
        // target rule.
        EXPECT_EQ(sourceOrphans.split(QLatin1Char(',')).size(), counts.orphanReactions);
        // Each orphan keeps its source ROWID in source_id, so the two lists match row for row.
        EXPECT_EQ(
            sortedList(backup, QStringLiteral("select i.source_id as g from message_info i where i.extra "
                                              "like '%associated_message_type%'")),
            sourceOrphans);
        // Those in no chat are in no chat's conversation.
        EXPECT_EQ(query(backup,
                        "select count(*) from sms s join message_info i on i.message_id = s._id where "
                        "i.source_id % 11 = 0 and s.thread_id in (select thread_id from conversation "
                        "where source_id is not null)"),
                  QStringLiteral("0"));
    }
}

// One case fails while reading and the other is cancelled. Both must end with nothing named
// quillet left in the folder.
TEST_F(IphoneTest, AFailureOnEitherSideEndsTheConversionAndLeavesNothing) {
    // More messages than the reading runs ahead of the writing by.
    samplegen::IphoneOptions options;
    options.messages = 4000;
    options.attachments = 0;
    const QString whole = path(QStringLiteral("whole.db"));
    samplegen::writeIphoneDatabase(whole.toStdString(), options);
    // A page of table message halfway through the file (only its rows hold
    // archives) gets a type no page has: reading fails partway.
    QByteArray content = bytes(whole);
    QList<qsizetype> archives;
    // Records every offset where an archive's marker begins; ++at moves past each match so the
    // search goes on.
    for (qsizetype at = 0; (at = content.indexOf("streamtyped", at)) >= 0; ++at)
        archives << at;
    // More than 100 archive rows, so the middle one lies well inside the file.
    ASSERT_GT(archives.size(), 100);
    // Rounds the middle archive's offset down to a multiple of 4096 and overwrites that byte. When
    // the file's pages are 4096 bytes, this is the first byte of the page holding it, where SQLite
    // keeps a b-tree page's type.
    content[archives[archives.size() / 2] / 4096 * 4096] = '\xff';
    const QString damaged = writeFile(QStringLiteral("damaged.db"), content);

    struct Case {
        QString source;
        bool cancelled; // writing stops at once
        Status status;
    };
    // The cancelled case reads the whole file, so its result comes from the cancel alone.
    const Case cases[] = {{damaged, false, Status::Failed}, {whole, true, Status::Cancelled}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString backup = path(QStringLiteral("out.quillet.db"));
        BackupConversion conversion(c.source, backup);
        // Cancelled before run starts.
        if (c.cancelled)
            conversion.cancel();
        const ConversionResult result = conversion.run();
        EXPECT_EQ(result.status, c.status);
        if (c.status == Status::Failed) {
            // In the reader's words, with SQLite's reason.
            EXPECT_EQ(result.error.toStdString(),
                      "the source cannot be read: database disk image is malformed");
        }
        // Covers the output and any other file whose name holds quillet.
        EXPECT_EQ(entries().filter(QStringLiteral("quillet")), QStringList());
    }
}

TEST_F(IphoneTest, BackupFolderKeepsAttachmentBytesAndNotesWhatIsMissing) {
    const QString folder = path(QStringLiteral("00008030-001A2B3C"));
    samplegen::IphoneOptions options;
    options.messages = 200;
    options.attachments = 10;
    options.maxAttachmentBytes = 3 << 20; // some take several pieces
    const samplegen::IphoneCounts counts = samplegen::writeIphoneBackup(folder.toStdString(), options);
    // Both the folder and its Manifest.db are taken as the backup.
    EXPECT_EQ(identifySource(folder).kind, SourceKind::IphoneBackup)
        << identifySource(folder).reason.toStdString();
    EXPECT_EQ(identifySource(folder + QStringLiteral("/Manifest.db")).kind, SourceKind::IphoneBackup);
    // Given Manifest.db, the default output sits beside the folder and is named after the folder,
    // not after the file.
    EXPECT_EQ(defaultBackupPath(folder + QStringLiteral("/Manifest.db")),
              path(QStringLiteral("00008030-001A2B3C.quillet.db")));

    const QString backup = path(QStringLiteral("folder.quillet.db"));
    // Converted through Manifest.db, to show that the file also leads to the whole folder.
    const ConversionResult result = BackupConversion(folder + QStringLiteral("/Manifest.db"), backup).run();
    ASSERT_EQ(result.status, Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.source, SourceKind::IphoneBackup);
    EXPECT_EQ(result.missingAttachments, 2); // every fifth was not backed up
    // The kept parts' sizes add up to the bytes the generator wrote, so no attachment was cut or
    // read twice.
    EXPECT_EQ(query(backup, "select sum(size) from message_part where has_data = 1").toLongLong(),
              counts.attachmentBytes);
    // The two missing attachments each carry this note and no data.
    EXPECT_EQ(query(backup, "select count(*) from message_part where has_data = 0 and "
                            "note = 'the attachment was not in the backup'"),
              QStringLiteral("2"));
    // The bytes of a part are those of its file in the backup.
    const QString phonePath =
        query(backup, "select content_location from message_part where has_data = 1 and "
                      "size > 1048576 limit 1");
    // A part larger than 1 MiB, so its bytes span several stored chunks.
    ASSERT_FALSE(phonePath.isEmpty());
    // Drops the leading "~/" to get the path relative to the domain.
    const QString relative = phonePath.mid(2);
    const QString id = IphoneBackup::fileId("MediaDomain", relative.toStdString());
    // The reader and the generator agree on how a domain and relative path become a file id.
    EXPECT_EQ(QString::fromStdString(samplegen::backupFileId("MediaDomain", relative.toStdString())), id);
    const QByteArray stored = bytes(folder + QLatin1Char('/') + id.left(2) + QLatin1Char('/') + id);
    // SQLite's hex is upper case, so the file's bytes are made upper hex as well. The chunks are
    // concatenated in seq order and must equal the stored file exactly.
    EXPECT_EQ(testdb::queryColumn(
                  backup, QStringLiteral("select hex(group_concat(data, '')) from (select d.data from "
                                         "message_part p join message_part_data d on d.part_id = p.id "
                                         "where p.content_location = '%1' order by d.seq)")
                              .arg(phonePath)),
              QString::fromLatin1(stored.toHex().toUpper()));
    EXPECT_EQ(query(backup, "select source_kind from conversion"), QStringLiteral("iPhone backup folder"));
    // The folder is what was converted; its file names are hashes.
    const QString messagesId = IphoneBackup::fileId("HomeDomain", "Library/SMS/sms.db");
    // The recorded source is the message database's place in the backup, under the folder's name.
    EXPECT_EQ(query(backup, "select source_name from conversion"),
              QStringLiteral("00008030-001A2B3C/%1/%2").arg(messagesId.left(2), messagesId));

    // Cancel leaves nothing behind.
    const QString cancelled = path(QStringLiteral("cancelled.quillet.db"));
    // Cancelled before run; the output must not be created.
    BackupConversion conversion(folder, cancelled);
    conversion.cancel();
    EXPECT_EQ(conversion.run().status, Status::Cancelled);
    EXPECT_FALSE(QFile::exists(cancelled));
}

TEST_F(IphoneTest, FoldersThatCannotBeReadAreRefusedWithTheirReason) {
    const QString encrypted = path(QStringLiteral("locked"));
    samplegen::IphoneOptions options;
    options.messages = 10;
    // One round in each step, so the encrypted folder is cheap to make. No password is given to
    // either identifySource or the conversion.
    samplegen::writeIphoneBackup(encrypted.toStdString(), options,
                                 samplegen::IphoneEncryption{.passwordRounds = 1, .rounds = 1});
    const QDir plain(path(QString()));
    plain.mkpath(QStringLiteral("plain"));
    const QString noSms = path(QStringLiteral("nosms"));
    plain.mkpath(QStringLiteral("nosms"));
    // A Manifest.db whose Files table exists but is empty, so the backup has no message database
    // to find.
    testdb::makeDb(
        noSms + QStringLiteral("/Manifest.db"),
        QStringLiteral("create table Files(fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER)"));
    struct Case {
        QString path;
        const char* reason;
        SourceKind kind = SourceKind::Unsupported;
    };
    // An encrypted backup is one, seen only with its password.
    const Case cases[] = {
        {encrypted, "the iPhone backup is encrypted, and no password was given", SourceKind::IphoneBackup},
        {encrypted + QStringLiteral("/Manifest.db"),
         "the iPhone backup is encrypted, and no password was given", SourceKind::IphoneBackup},
        {path(QStringLiteral("plain")),
         "a folder, not a file, and not an iPhone backup: it holds no Manifest.db"},
        {noSms, "the iPhone backup holds no messages"},
    };
    // Each path is checked twice: once by identifySource, once by a full conversion, which must
    // fail with the same reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const SourceInfo info = identifySource(c.path);
        EXPECT_EQ(info.kind, c.kind);
        // Only the encrypted backup's cases report encrypted; the other folders are not backups at
        // all, or have no messages.
        EXPECT_EQ(info.encrypted, c.kind == SourceKind::IphoneBackup);
        EXPECT_TRUE(info.reason.startsWith(QLatin1String(c.reason))) << info.reason.toStdString();
        const ConversionResult result = BackupConversion(c.path, path(QStringLiteral("x.quillet.db"))).run();
        EXPECT_EQ(result.status, Status::Failed);
        EXPECT_TRUE(result.error.startsWith(QLatin1String(c.reason))) << result.error.toStdString();
    }
}

#ifndef _WIN32
// A backup folder from someone else may hold links: none leads Quillet to read
// a file outside the folder, nor an attachment outside the Attachments folder
// beside a database. A link that stays inside is followed.
TEST_F(IphoneTest, LinksOutOfTheSourceAreNotFollowed) {
    const QString folder = backupFolder(QStringLiteral("backup"), 100, 12);
    QStringList stored;
    // Only ids whose file is on disk are kept: the generator leaves some attachments out of the
    // backup.
    for (const QString& id : query(folder + QStringLiteral("/Manifest.db"),
                                   "select fileID from Files where domain = 'MediaDomain' order by rowid")
                                 .split(QLatin1Char('|'))) {
        if (QFile::exists(QStringLiteral("%1/%2/%3").arg(folder, id.left(2), id)))
            stored << id;
    }
    // The last one's two-letter folder holds nothing else.
    const QString messagesId = IphoneBackup::fileId("HomeDomain", "Library/SMS/sms.db");
    // An id whose two-character folder is not the message database's and holds no other stored id.
    // Its folder can be replaced by a link without touching any other file.
    const auto alone = [&](const QString& id) {
        return id.left(2) != messagesId.left(2) &&
               std::count_if(stored.begin(), stored.end(),
                             [&](const QString& other) { return other.left(2) == id.left(2); }) == 1;
    };
    const auto last = std::find_if(stored.begin(), stored.end(), alone);
    ASSERT_NE(last, stored.end());
    // Six stored files are needed: five to break and one (index 5) for the inside links to point
    // at.
    ASSERT_GE(stored.size(), 6);
    // Moves that id to index 4, whose folder becomes a link to a folder outside.
    std::iter_swap(last, stored.begin() + 4);
    const auto file = [&](int i) {
        return QStringLiteral("%1/%2/%3").arg(folder, stored[i].left(2), stored[i]);
    };
    // Both outside targets hold SECRET, so any of them being read shows up in the data check
    // below.
    const QString secret = writeFile(QStringLiteral("secret"), "SECRET");
    const QString elsewhere = QStringLiteral("elsewhere/") + stored[4].left(2);
    QDir(path(QString())).mkpath(elsewhere);
    // elsewhere holds a file under stored[4]'s own name, so following the folder link would find
    // it.
    writeFile(elsewhere + QLatin1Char('/') + stored[4], "SECRET");
    // The first five files are removed so links can take their places.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(QFile::remove(file(i)));
    // The folder is empty now that stored[4] is gone, so rmdir frees the name for the link.
    ASSERT_TRUE(QDir(folder).rmdir(stored[4].left(2)));
    // A relative target is resolved from the link's own folder: "../../secret" from folder/xx/id
    // reaches the test path's secret file.
    const auto link = [](const QString& target, const QString& at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    };
    ASSERT_TRUE(link(secret, file(0)));         // to a file outside
    ASSERT_TRUE(link("../../secret", file(1))); // climbing out
    ASSERT_TRUE(link(QStringLiteral("../%1/%2").arg(stored[5].left(2), stored[5]), file(2))); // inside
    ASSERT_TRUE(link(file(5), file(3))); // inside, by its whole path
    ASSERT_TRUE(link(path(elsewhere), folder + QLatin1Char('/') + stored[4].left(2))); // a folder outside

    const QString backup = path(QStringLiteral("links.quillet.db"));
    // Passes only if a link out does not make the conversion fail; each such link is skipped
    // instead.
    const ConversionResult result = BackupConversion(folder, backup).run();
    ASSERT_EQ(result.status, Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.missingAttachments, 3 + 2); // and every fifth was not backed up
    // No chunk of any part holds SECRET.
    EXPECT_EQ(
        query(backup, "select count(*) from message_part_data where instr(data, cast('SECRET' as blob))"),
        QStringLiteral("0"));
    const QString manifest = folder + QStringLiteral("/Manifest.db");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The part's location is "~/" plus the relativePath the manifest lists for that file.
        const QString at =
            QStringLiteral("~/") +
            testdb::queryColumn(manifest, QStringLiteral("select relativePath from Files where "
                                                         "fileID = '%1'")
                                              .arg(stored[i]));
        // Gives the part's note if it has one, otherwise the hex of its data.
        const QString part = testdb::queryColumn(
            backup, QStringLiteral("select coalesce(note, (select hex(group_concat(data, '')) from (select "
                                   "data from message_part_data where part_id = p.id order by seq))) from "
                                   "message_part p where content_location = '%1'")
                        .arg(at));
        // Links 2 and 3 stay inside and give file 5's bytes. Links 0, 1 and 4 lead out and give
        // the note.
        EXPECT_EQ(part, i == 2 || i == 3 ? QString::fromLatin1(bytes(file(5)).toHex().toUpper())
                                         : QStringLiteral("its file in the source was not read: a link leads "
                                                          "from it out of its folder"));
    }

    // The message database or the manifest itself leading out of the folder
    // is not read at all.
    const QString outsideMessages = path(QStringLiteral("other-sms.db"));
    // A valid message database outside the folder, so a refusal below is due to the link and not
    // to the file's content.
    samplegen::writeIphoneDatabase(outsideMessages.toStdString());
    struct Case {
        QString file;
        const char* error;
    };
    const QString messages = QStringLiteral("%1/%2/%3").arg(folder, messagesId.left(2), messagesId);
    const Case cases[] = {
        {messages, "the backup's message database cannot be read: a link leads from it out of its folder"},
        {messages + QStringLiteral("-wal"),
         "the backup's message database cannot be read, for its -wal file: a link leads from it out of its "
         "folder"},
        {folder + QStringLiteral("/Manifest.db"),
         "the backup's Manifest.db cannot be read: a link leads from it out of its folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The real file is moved aside, and put back at the end of the case, so each case starts
        // from a whole backup.
        const QString kept = c.file + QStringLiteral(".kept");
        const bool existed = QFile::exists(c.file);
        // The message database's -wal may not exist; then there is nothing to move.
        ASSERT_TRUE(!existed || QFile::rename(c.file, kept));
        const QString outside = path(QStringLiteral("outside.db"));
        // The link to Manifest.db leads to a copy of the real manifest, and the other links lead
        // to the outside database.
        ASSERT_TRUE(
            QFile::copy(c.file.endsWith(QLatin1String("Manifest.db")) ? kept : outsideMessages, outside));
        ASSERT_TRUE(link(outside, c.file));
        // Each link makes the whole conversion fail with its own message.
        const ConversionResult refused = BackupConversion(folder, path(QStringLiteral("x.quillet.db"))).run();
        EXPECT_EQ(refused.status, Status::Failed);
        EXPECT_EQ(refused.error, QLatin1String(c.error));
        ASSERT_TRUE(QFile::remove(c.file));
        ASSERT_TRUE(QFile::remove(outside));
        ASSERT_TRUE(!existed || QFile::rename(kept, c.file));
    }

    // A database with its Attachments folder beside it.
    QDir(path(QString())).mkpath(QStringLiteral("bare/Attachments/ab/1"));
    // A bare database with an Attachments folder beside it. One message holds two marks for two
    // attachments: out.txt, a link to the secret file, and in.txt, a real file.
    const QString bare = smallDatabase(
        QStringLiteral("bare/sms.db"),
        QStringLiteral("insert into message(ROWID, guid, text, date) values(1, 'A', '\ufffc\ufffc', 1); "
                       "insert into attachment values(1, '~/Library/SMS/Attachments/ab/1/out.txt', "
                       "'text/plain', 'out.txt'), (2, '~/Library/SMS/Attachments/ab/1/in.txt', "
                       "'text/plain', 'in.txt'); "
                       "insert into message_attachment_join values(1, 1), (1, 2);"));
    writeFile(QStringLiteral("bare/Attachments/ab/1/in.txt"), "inside");
    // The link leads outside the Attachments folder, so this part is expected to get the note
    // instead of the secret's bytes.
    ASSERT_TRUE(link(secret, path(QStringLiteral("bare/Attachments/ab/1/out.txt"))));
    const QString fromBare = path(QStringLiteral("bare.quillet.db"));
    ASSERT_EQ(BackupConversion(bare, fromBare).run().status, Status::Done);
    // In part order: first the refused link's note, then the bytes of the file inside.
    EXPECT_EQ(
        testdb::queryColumn(fromBare, QStringLiteral("select coalesce(note, cast(d.data as text)) from "
                                                     "message_part p left join message_part_data d on "
                                                     "d.part_id = p.id order by p.seq")),
        QStringLiteral("its file in the source was not read: a link leads from it out of its folder|inside"));
}

// A named pipe where a file should be is never waited for: nothing would
// ever come, and a stop would not be seen meanwhile.
TEST_F(IphoneTest, APipeInABackupIsNotWaitedFor) {
    const QString folder = backupFolder(QStringLiteral("backup"), 20, 0);
    const QString plist = folder + QStringLiteral("/Manifest.plist");
    // Manifest.plist becomes a named pipe that no one writes to.
    ASSERT_TRUE(QFile::remove(plist));
    const TestFifo pipe(plist);
    // The folder is still taken as a backup with a pipe in place of its plist.
    EXPECT_EQ(identifySource(folder).kind, SourceKind::IphoneBackup);
    const ConversionResult result = BackupConversion(folder, path(QStringLiteral("pipe.quillet.db"))).run();
    // The conversion finishes without having opened the pipe.
    EXPECT_EQ(result.status, Status::Done) << result.error.toStdString();
    // The pipe was never opened and waited on.
    EXPECT_FALSE(pipe.waitedFor());
}
#endif

TEST_F(IphoneTest, PropertyListsSayWhetherEncrypted) {
    // {IsEncrypted: true} as a binary property list, and the same broken.
    QByteArray binary("bplist00\xd1\x01\x02\x5bIsEncrypted\x09\x08\x0b\x17", 27);
    // Adds the rest of the binary list's bytes to make the case's whole input.
    binary += QByteArray(6, '\0') + QByteArray("\x01\x01", 2) + QByteArray(7, '\0') + '\x03' +
              QByteArray(8, '\0') + QByteArray(7, '\0') + '\x18';
    // binaryFalse and badOffsets each differ from binary in one byte; the cases expect false from
    // the first and no answer from the second.
    QByteArray binaryFalse = binary;
    binaryFalse[23] = '\x08';
    QByteArray badOffsets = binary;
    badOffsets[24] = '\x7f';
    // The same made of the objects given, the first the top one.
    const auto binaryPlist = [](const QList<QByteArray>& objects) {
        // Builds a binary list from the given objects: after the header, each object is appended
        // and its starting position recorded.
        QByteArray plist = "bplist00";
        QByteArray offsets;
        for (const QByteArray& object : objects) {
            // Offsets are stored as single bytes, so every object must start before byte 256.
            offsets += char(plist.size());
            plist += object;
        }
        // The table's position is taken before the offsets are appended.
        const char table = char(plist.size());
        // The last 32 bytes are the trailer. Only the object count and the table position vary;
        // the top object is always the first.
        return plist + offsets + QByteArray(6, '\0') + QByteArray("\x01\x01", 2) + QByteArray(7, '\0') +
               char(objects.size()) + QByteArray(15, '\0') + table;
    };
    const QByteArray key = "\x5bIsEncrypted";
    const QString utf16Text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict>"
                                             "<key>IsEncrypted</key><true/></dict></plist>");
    // The bytes FF FE are the little-endian UTF-16 byte-order mark, followed by the text's own
    // 16-bit units.
    const QByteArray utf16 =
        QByteArray("\xff\xfe") +
        QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    struct Case {
        const char* what;
        QByteArray plist;
        std::optional<bool> encrypted;
    };
    // A repeated key gives its last value in both forms. A key found only in an inner dictionary
    // gives no answer, and a top-level key in front of such a dictionary still counts.
    const Case cases[] = {
        {"binary, true", binary, true},
        {"binary, false", binaryFalse, false},
        {"binary, an offset past the end", badOffsets, std::nullopt},
        {"binary, cut off", binary.left(30), std::nullopt},
        {"XML, true", "<dict><key>IsEncrypted</key>\n  <true/></dict>", true},
        {"XML, false", "<dict><key>IsEncrypted</key><false/></dict>", false},
        {"XML, no such key", "<dict><key>Version</key><string>10.0</string></dict>", std::nullopt},
        {"XML, as the computer writes it",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
         "version=\"1.0\"><dict><key>IsEncrypted</key>"
         "<true/></dict></plist>",
         true},
        {"XML, a number", "<plist><dict><key>IsEncrypted</key><integer> 1 </integer></dict></plist>", true},
        {"XML, the number 0", "<dict><key>IsEncrypted</key><integer>0</integer></dict>", false},
        {"XML, a comment before the value", "<dict><key>IsEncrypted</key><!-- set --><true/></dict>", true},
        {"XML, UTF-16", utf16, true},
        {"XML, the key twice", "<dict><key>IsEncrypted</key><false/><key>IsEncrypted</key><true/></dict>",
         true},
        {"XML, a dictionary inside with its own",
         "<dict><key>Lockdown</key><dict><key>IsEncrypted</key><false/></dict><key>IsEncrypted</key><true/></"
         "dict>",
         true},
        {"XML, only a dictionary inside has it",
         "<dict><key>Lockdown</key><dict><key>IsEncrypted</key><true/></dict></dict>", std::nullopt},
        {"binary, a number", binaryPlist({"\xd1\x01\x02", key, "\x10\x01"}), true},
        {"binary, the key twice", binaryPlist({"\xd2\x01\x01\x02\x03", key, "\x08", "\x09"}), true},
        {"binary, only a dictionary inside has it",
         binaryPlist({"\xd1\x01\x02", "\x58Lockdown", "\xd1\x03\x04", key, "\x09"}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // nullopt when the list cannot be read or holds no top-level IsEncrypted key.
        EXPECT_EQ(plistSaysEncrypted(c.plist), c.encrypted);
    }
}

// A date that cannot be read (text, a number beyond any date in
// milliseconds) is no date, and is counted, in either generation.
TEST_F(IphoneTest, UnreadableDatesAreLeftEmptyAndCounted) {
    struct Case {
        samplegen::IphoneSchema schema;
        const char* rows;      // the messages given an unreadable date
        bool sinceTwoThousand; // nanoseconds since 2001 as great as can be: a date in 2293
    };
    // The first case is the only one whose dates are not nanoseconds since 2001, so the largest
    // integer stays unreadable there.
    const Case cases[] = {
        {samplegen::IphoneSchema::Ios5, "ROWID in (select min(ROWID) from message where is_madrid = 0)",
         false},
        {samplegen::IphoneSchema::Ios5, "ROWID in (select min(ROWID) from message where is_madrid = 1)",
         true},
        {samplegen::IphoneSchema::Ios16,
         "ROWID in (select min(ROWID) from message where associated_message_type = 0)", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The largest 64-bit integer, a text and a one-byte blob, each put into a fresh database
        // for every case.
        for (const char* value : {"9223372036854775807", "'yesterday'", "x'00'"}) {
            SCOPED_TRACE(std::string(c.rows) + " " + value);
            samplegen::IphoneOptions options;
            options.schema = c.schema;
            options.messages = 20;
            options.attachments = 0;
            const QString source = path(QStringLiteral("dates%1.db").arg(++n));
            samplegen::writeIphoneDatabase(source.toStdString(), options);
            // Only the first row the case's condition picks gets the unreadable date.
            testdb::exec(source, QStringLiteral("update message set date = %1 where %2")
                                     .arg(QLatin1String(value), QLatin1String(c.rows)));
            // Only the largest integer, in a case that counts nanoseconds since 2001, is a real
            // date (in 2293); every other combination is unreadable.
            const bool farFuture = c.sinceTwoThousand && value[0] == '9';
            const QString backup = path(QStringLiteral("dates%1.quillet.db").arg(n));
            const ConversionResult result = BackupConversion(source, backup).run();
            ASSERT_EQ(result.status, Status::Done) << result.error.toStdString();
            // Either no message is undated, or exactly the changed one is.
            EXPECT_EQ(result.undated, farFuture ? 0 : 1);
            EXPECT_EQ(query(backup, "select count(*) from sms where date is null and date_text is null"),
                      QLatin1String(farFuture ? "0" : "1"));
            // No date is negative or earlier than 2011 as text, so no unreadable value turned into
            // an early date.
            EXPECT_EQ(query(backup, "select count(*) from sms where date < 0 or date_text < '2011'"),
                      QStringLiteral("0"));
        }
    }
}

// The text on either side of an attachment stays apart: the attachment's line
// stands where its mark stood.
TEST_F(IphoneTest, AttachmentsStandWhereTheTextMarksThem) {
    // Message 1 has three marks and three attachments. Message 2 has two marks and one attachment.
    // Message 3 has one mark, at its end, and two attachments.
    const QString source = smallDatabase(
        QStringLiteral("marks.db"),
        QStringLiteral(
            "insert into attachment values (1, NULL, 'image/jpeg', 'a.jpg'), "
            "(2, NULL, 'image/png', 'b.png'), (3, NULL, 'video/mp4', 'c.mp4'); "
            "insert into message(ROWID, guid, text, date) values "
            "(1, 'A', '\ufffctest 1\ufffctest 2 \ufffctest 3', 1), (2, 'B', 'one\ufffc\ufffctwo', 2), "
            "(3, 'C', 'only text\ufffc', 3); "
            "insert into message_attachment_join values (1, 1), (1, 2), (1, 3), (2, 1), (3, 1), (3, 2);"));
    const QString backup = path(QStringLiteral("marks.quillet.db"));
    ASSERT_EQ(BackupConversion(source, backup).run().status, Status::Done);
    // Each attachment's line replaces its mark, in order. In "one", mark, mark, "two", only the
    // first mark has an attachment and the second leaves nothing. In "only text" with one mark,
    // the second attachment's line follows the first.
    EXPECT_EQ(
        query(backup, "select group_concat(body, '|') from (select body from sms order by _id)"),
        QStringLiteral("[attachment: image/jpeg a.jpg]\ntest 1\n[attachment: image/png b.png]\ntest 2 \n"
                       "[attachment: video/mp4 c.mp4]\ntest 3|"
                       "one\n[attachment: image/jpeg a.jpg]\ntwo|"
                       "only text\n[attachment: image/jpeg a.jpg]\n[attachment: image/png b.png]"));
}

// Every row of the source ends as a message or a reaction: one whose message
// cannot be told (an empty guid names none, though a message may have one) is
// kept as a message, and one to a guid two messages share is kept once.
TEST_F(IphoneTest, EveryReactionIsKeptOnce) {
    // Rows 5 to 7 name no guid ("p:0/", "bp:" and an empty text), and row 2's own guid is empty.
    // Row 8 points at D, which rows 3 and 4 share; row 9 points at A.
    const QString source = smallDatabase(
        QStringLiteral("guids.db"),
        QStringLiteral("insert into message(ROWID, guid, text, date) values (1, 'A', 'first', 1), "
                       "(2, '', 'no guid', 2), (3, 'D', 'twin', 3), (4, 'D', 'twin too', 4); "
                       "insert into message(ROWID, guid, text, date, associated_message_guid, "
                       "associated_message_type) values (5, 'R5', 'Loved', 5, 'p:0/', 2000), "
                       "(6, 'R6', 'Liked', 6, 'bp:', 2001), (7, 'R7', 'Disliked', 7, '', 2002), "
                       "(8, 'R8', 'Laughed', 8, 'p:0/D', 2003), (9, 'R9', 'Loved', 9, 'p:0/A', 2000);"));
    // The result must be the same whether no message is read early or kEarlyMessages are.
    for (const std::size_t early : {std::size_t(0), kEarlyMessages}) {
        SCOPED_TRACE(early);
        const QString backup = path(QStringLiteral("guids-%1.quillet.db").arg(early));
        const IphoneCounts counts = convertReadingEarly(source, backup, early);
        // The four plain messages plus the three reactions that name no message: 4 + 3 = 7.
        EXPECT_EQ(counts.messages, 4 + 3);
        EXPECT_EQ(counts.orphanReactions, 3);
        // Row 9 attaches to row 1. Row 8 attaches once, to row 3, and not also to row 4.
        EXPECT_EQ(query(backup,
                        "select group_concat(g, ',') from (select i.source_id || ':' || r.kind as g "
                        "from reaction r join message_info i on i.message_id = r.message_id order by g)"),
                  QStringLiteral("1:loved,3:laughed"));
        // Each reaction kept as a message carries a note naming its kind.
        EXPECT_EQ(query(backup, "select group_concat(g, ',') from (select i.source_id || ':' || i.note as g "
                                "from message_info i where i.source_id >= 5 order by g)"),
                  QStringLiteral("5:a reaction (loved) that does not say which message it is to,"
                                 "6:a reaction (liked) that does not say which message it is to,"
                                 "7:a reaction (disliked) that does not say which message it is to"));
    }
}

TEST(IphoneDatesTest, SecondsAndNanosecondsSince2001AndTapbackTargets) {
    // 978307200000 + 599079037 × 1000 = 1577386237000, so this value is read as seconds since
    // 2001.
    EXPECT_EQ(iphoneDateMs(599079037), 1577386237000);          // seconds: 2019-12-26
    // 599079037641931008 / 1000000 = 599079037641, plus 978307200000 gives 1577386237641: read as
    // nanoseconds, with the rest below a millisecond dropped.
    EXPECT_EQ(iphoneDateMs(599079037641931008), 1577386237641); // nanoseconds, the same day
    EXPECT_EQ(iphoneDateMs(0), 978307200000);
    // Everything up to and including the first '/' is removed; in the next line, the "bp:" prefix
    // is removed.
    EXPECT_EQ(tapbackTarget("p:0/ABC-1"), "ABC-1");
    EXPECT_EQ(tapbackTarget("bp:ABC-2"), "ABC-2");
    EXPECT_EQ(tapbackKind(2001), "liked");
    EXPECT_EQ(tapbackKind(3005), "questioned");
    // 1000 names no kind, so the result is empty.
    EXPECT_EQ(tapbackKind(1000), "");
}

} // namespace
