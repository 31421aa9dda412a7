// Joining backups: every message of every source is in the new backup once,
// each source and row it was found in is recorded, and a source that fails
// leaves nothing behind.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "formats/merge/BackupMerge.h"
#include "formats/merge/MergeWriter.h"
#include "samplegen/IphoneSamples.h"
#include "support/TestDb.h"

#include <QFile>

namespace {

QString real(const char* name) {
    const QString file = QStringLiteral(QUILLET_REALDATA "/xml/") + QLatin1String(name);
    EXPECT_TRUE(QFile::exists(file)) << "missing: " << file.toStdString();
    return file;
}

// A picture's bytes, in base64 as an XML backup keeps them.
constexpr const char* kPicture = "UElDVFVSRQ=="; // "PICTURE"

class MergeTest : public FormatsFixture {
protected:
    MergeResult merge(const QStringList& sources, const QString& out, bool dryRun = false) {
        BackupMerge merging(sources, out);
        merging.setDryRun(dryRun);
        return merging.run();
    }
    // The messages of a backup, one line each, in date order: what no order of
    // the sources may change.
    static QString messagesOf(const QString& backup) {
        return testdb::queryColumn(
            backup,
            QStringLiteral("select type||' '||address||' '||date||' '||replace(body,char(10),'/')||' '||"
                           "(select count(*) from message_part p where p.message_id=s._id and has_data) "
                           "from sms s order by date,body"));
    }
};

// The real backups: one holding a restore twice over, and two whose near
// copies are other messages (the same text weeks apart, and at one moment to
// two people).
TEST_F(MergeTest, RealBackupsKeepEveryMessageOnceAndSayWhatWasJoined) {
    struct Case {
        std::vector<const char*> files;
        std::int64_t messages, kept, exactCopies;
    };
    const Case cases[] = {
        {{"fkleon_sms-dupes.xml"}, 8, 7, 1},
        {{"fkleon_sms-non-dupes.xml"}, 2, 2, 0},
        {{"fkleon_sms-non-dupes-2.xml"}, 2, 2, 0},
        // The same source twice gives the source.
        {{"fkleon_sms-dupes.xml", "fkleon_sms-dupes.xml"}, 16, 7, 2},
        {{"fkleon_sms-non-dupes.xml", "fkleon_sms-non-dupes-2.xml", "fkleon_sms-dupes.xml"}, 12, 11, 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        QStringList sources;
        for (const char* file : c.files)
            sources << real(file);
        const QString out = path(QStringLiteral("merged%1.quillet.db").arg(index++));
        const MergeResult result = merge(sources, out);
        ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(result.sources, std::int64_t(c.files.size()));
        EXPECT_EQ(result.messages, c.messages);
        EXPECT_EQ(result.kept, c.kept);
        EXPECT_EQ(result.copies, c.messages - c.kept);
        EXPECT_EQ(result.exactCopies, c.exactCopies);
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select count(*) from sms")).toLongLong(), c.kept);
        // Every row of every source is named, by the place the source gave it.
        EXPECT_EQ(
            testdb::queryColumn(out, QStringLiteral("select count(*) from message_source")).toLongLong(),
            c.messages);
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select count(*) from message_source where "
                                                          "source_table='sms' and source_row>0"))
                      .toLongLong(),
                  c.messages);
        EXPECT_EQ(
            testdb::queryColumn(out, QStringLiteral("select group_concat(source_kind||':'||source_name||':'||"
                                                    "length(source_sha256)||':'||messages, ',') from "
                                                    "merge_source order by id")),
            [&] {
                QStringList rows;
                for (const char* file : c.files)
                    rows << QStringLiteral("XML backup:%1:64:%2")
                                .arg(QLatin1String(file))
                                .arg(QString::fromUtf8(bytes(real(file))).count(QLatin1String("<sms ")));
                return rows.join(QLatin1Char(','));
            }());
    }
    // The same source twice holds what it holds once.
    EXPECT_EQ(messagesOf(path(QStringLiteral("merged3.quillet.db"))),
              messagesOf(path(QStringLiteral("merged0.quillet.db"))));
}

// One phone's messages kept by two sources in their ways: to the second and
// to the millisecond, a number with and without its country code, an MMS with
// and without its picture, CR LF and LF. Whatever the order, each is kept once,
// the richer copy, with one person per number and one conversation.
TEST_F(MergeTest, CopiesKeptOtherwiseAreOneMessageWhateverTheOrder) {
    const QString first = writeFile(
        QStringLiteral("first.xml"),
        xmlBackup(
            "<sms address=\"+44 7700 900123\" date=\"1700000000123\" type=\"1\" body=\"hi&#13;&#10;there\" "
            "contact_name=\"Ann\" />\n"
            "<mms date=\"1700000100000\" msg_box=\"2\" address=\"+447700900123\"><parts>"
            "<part ct=\"text/plain\" text=\"look\" />"
            "<part ct=\"image/jpeg\" name=\"a.jpg\" data=\"" +
            QByteArray(kPicture) +
            "\" /></parts><addrs><addr address=\"+447700900123\" type=\"151\" /></addrs></mms>\n"
            "<sms address=\"+44 7700 900123\" date=\"1700000200000\" type=\"2\" body=\"only here\" />\n"));
    const QString second = writeFile(
        QStringLiteral("second.xml"),
        xmlBackup("<sms address=\"07700900123\" date=\"1700000000000\" type=\"1\" body=\"hi&#10;there\" />\n"
                  "<mms date=\"1700000100000\" msg_box=\"2\" address=\"07700 900123\"><parts>"
                  "<part ct=\"text/plain\" text=\"look\" /></parts>"
                  "<addrs><addr address=\"07700 900123\" type=\"151\" /></addrs></mms>\n"
                  "<sms address=\"07700900123\" date=\"1700000000123\" type=\"1\" body=\"hi there\" />\n"));
    const QString ab = path(QStringLiteral("ab.quillet.db"));
    const QString ba = path(QStringLiteral("ba.quillet.db"));
    const MergeResult forward = merge({first, second}, ab);
    const MergeResult backward = merge({second, first}, ba);
    for (const MergeResult* result : {&forward, &backward}) {
        ASSERT_EQ(result->status, MergeResult::Status::Done) << result->error.toStdString();
        EXPECT_EQ(result->messages, 6);
        EXPECT_EQ(result->kept, 4);
        EXPECT_EQ(result->exactCopies, 0);
    }
    // The picture is kept whichever source came first.
    for (const QString& out : {ab, ba}) {
        SCOPED_TRACE(out.toStdString());
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select count(*) from message_part where "
                                                          "content_type='image/jpeg' and has_data=1")),
                  "1");
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select count(*) from person")), "1");
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select name from person")), "Ann");
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select count(distinct thread_id) from sms")), "1");
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select count(*) from message_source")), "6");
    }
    EXPECT_EQ(
        testdb::queryColumn(ab, QStringLiteral("select count(*) from sms where body like '%only here%' or "
                                               "body = 'hi there'")),
        "2");
    // The moment to the millisecond is kept over the one to the second.
    for (const QString& out : {ab, ba})
        EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select date from sms where type=1 order by date")),
                  "1700000000123|1700000000123");
}

// Each copy's details go in beside the kept one's, whichever copy is kept:
// the richer MMS takes the place of the one without its picture and keeps
// that one's subject; the SMS kept first gains the later copy's SIM and
// fields. A contact's picture from a Quillet backup is carried over.
TEST_F(MergeTest, BothCopiesDetailsAndContactPicturesAreKept) {
    const QString first = writeFile(
        QStringLiteral("first.xml"),
        xmlBackup("<sms address=\"+447700900123\" date=\"1700000000123\" type=\"1\" body=\"hi\" "
                  "service_center=\"+447000000001\" contact_name=\"Ann\" first_tag=\"a\" />\n"
                  "<mms date=\"1700000100000\" msg_box=\"2\" address=\"+447700900123\" sub=\"Plans\"><parts>"
                  "<part ct=\"text/plain\" text=\"look\" /></parts>"
                  "<addrs><addr address=\"+447700900123\" type=\"151\" /></addrs></mms>\n"));
    const QString second = writeFile(
        QStringLiteral("second.xml"),
        xmlBackup("<sms address=\"07700900123\" date=\"1700000000123\" type=\"1\" body=\"hi\" sub_id=\"2\" "
                  "backup_tag=\"b\" />\n"
                  "<mms date=\"1700000100000\" msg_box=\"2\" address=\"07700900123\"><parts>"
                  "<part ct=\"text/plain\" text=\"look\" /><part ct=\"image/jpeg\" name=\"a.jpg\" data=\"" +
                  QByteArray(kPicture) +
                  "\" /></parts><addrs><addr address=\"07700900123\" type=\"151\" /></addrs></mms>\n"));
    const QString pictured = path(QStringLiteral("second.quillet.db"));
    ASSERT_EQ(BackupConversion(second, pictured).run().status, ConversionResult::Status::Done);
    testdb::exec(pictured, QStringLiteral("update person set photo=x'FFD8FF', photo_type='image/jpeg'"));
    const QString out = path(QStringLiteral("out.quillet.db"));
    const MergeResult result = merge({first, pictured}, out);
    ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.kept, 2);
    EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select service_center||' '||sub_id||' '||"
                                                      "json_extract(extra,'$.backup_tag')||' '||"
                                                      "json_extract(extra,'$.first_tag') from message_info "
                                                      "join sms on _id=message_id where sms.body='hi'")),
              "+447000000001 2 b a");
    // The kept copy's fields come first, as its source had them.
    EXPECT_EQ(
        testdb::queryColumn(out, QStringLiteral("select instr(extra,'first_tag')<instr(extra,'backup_tag') "
                                                "from message_info join sms on _id=message_id where "
                                                "sms.body='hi'")),
        "1");
    EXPECT_EQ(
        testdb::queryColumn(out, QStringLiteral("select subject||' '||(select count(*) from message_part p "
                                                "where p.message_id=i.message_id and has_data) from "
                                                "message_info i where source_table='mms'")),
        "Plans 2");
    EXPECT_EQ(
        testdb::queryColumn(out, QStringLiteral("select name||' '||hex(photo)||' '||photo_type from person")),
        "Ann FFD8FF image/jpeg");
}

// A third copy still fills in what the first two lacked: the kept message
// gains each copy's details in turn, a different extra too when every other
// field is there already; each row is numbered in the order found.
TEST_F(MergeTest, EveryCopyFillsInWhatTheKeptMessageStillLacks) {
    const auto source = [this](const char* name, const char* fields) {
        return writeFile(QLatin1String(name),
                         xmlBackup(QByteArray("<sms address=\"+447700900123\" date=\"1700000000123\" "
                                              "type=\"1\" body=\"hi\" ") +
                                   fields + " />\n"));
    };
    const QString out = path(QStringLiteral("out.quillet.db"));
    const MergeResult result =
        merge({source("a.xml", "service_center=\"+447000000001\" tag_a=\"1\""),
               source("b.xml", "sub_id=\"2\" tag_a=\"1\""), source("c.xml", "tag_a=\"1\" tag_c=\"3\"")},
              out);
    ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.kept, 1);
    EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select service_center||' '||sub_id||' '||"
                                                      "json_extract(extra,'$.tag_a')||' '||"
                                                      "json_extract(extra,'$.tag_c') from message_info")),
              "+447000000001 2 1 3");
    EXPECT_EQ(testdb::queryColumn(out, QStringLiteral("select group_concat(source_id||':'||seq) from "
                                                      "(select * from message_source order by seq)")),
              "1:0,2:1,3:2");
}

// Inside one source every row is kept but an exact copy: two rows that would
// be one message across sources (to the second and to the millisecond, with
// and without the country code) are two here, and a second source holding
// the message once is a copy of the first of them.
TEST_F(MergeTest, RowsOfOneSourceThatAreTheSameButNotExactAreBothKept) {
    const QString twice = writeFile(
        QStringLiteral("twice.xml"),
        xmlBackup("<sms address=\"+447700900123\" date=\"1700000000123\" type=\"1\" body=\"hi\" />\n"
                  "<sms address=\"07700900123\" date=\"1700000000000\" type=\"1\" body=\"hi\" />\n"));
    const QString once = writeFile(
        QStringLiteral("once.xml"),
        xmlBackup("<sms address=\"07700900123\" date=\"1700000000123\" type=\"1\" body=\"hi\" />\n"));
    const QString out = path(QStringLiteral("out.quillet.db"));
    const MergeResult result = merge({twice, once}, out);
    ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.messages, 3);
    EXPECT_EQ(result.kept, 2);
    EXPECT_EQ(result.exactCopies, 0);
    EXPECT_EQ(
        testdb::queryColumn(out, QStringLiteral("select group_concat(n) from (select count(*) as n from "
                                                "message_source group by message_id order by n)")),
        "1,2");
    // The rows come out of date order: the record follows each to its place.
    EXPECT_EQ(
        testdb::queryColumn(out, QStringLiteral("select group_concat(s.date||':'||m.source_id, ',') from "
                                                "(select * from message_source order by message_id,seq) "
                                                "as m join sms as s on s._id=m.message_id")),
        "1700000000000:1,1700000000123:1,1700000000123:2");
}

// An iPhone backup folder is read through its own conversion.
TEST_F(MergeTest, AnIphoneBackupFolderIsASource) {
    samplegen::IphoneOptions options;
    options.messages = 60;
    options.attachments = 6;
    const QString folder = path(QStringLiteral("iphone"));
    samplegen::writeIphoneBackup(folder.toStdString(), options);
    const QString converted = path(QStringLiteral("iphone.quillet.db"));
    const ConversionResult alone = BackupConversion(folder, converted).run();
    ASSERT_EQ(alone.status, ConversionResult::Status::Done) << alone.error.toStdString();
    // Alone it gives what its conversion gives, attachments and all.
    const QString single = path(QStringLiteral("alone.quillet.db"));
    ASSERT_EQ(merge({folder}, single).status, MergeResult::Status::Done);
    EXPECT_EQ(messagesOf(single), messagesOf(converted));
    const QString bytes = QStringLiteral("select count(*)||' '||sum(length(data)) from message_part_data");
    EXPECT_EQ(testdb::queryColumn(single, bytes), testdb::queryColumn(converted, bytes));
    EXPECT_EQ(testdb::queryColumn(single, QStringLiteral("select source_kind from merge_source")),
              "iPhone backup folder");
    // With that conversion, every message is a copy.
    const QString out = path(QStringLiteral("out.quillet.db"));
    const MergeResult result = merge({folder, converted}, out);
    ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.kept, alone.messages);
    EXPECT_EQ(result.copies, alone.messages);
    EXPECT_EQ(messagesOf(out), messagesOf(converted));
}

// An XML backup is read into the merge as it streams, not converted first:
// alone it gives what its conversion gives. Its group's members grow as the
// file is read (the second MMS names a third), and the group stays one
// conversation with all three, as in the conversion. One number spelt two
// ways is one conversation, as there.
TEST_F(MergeTest, AnXmlBackupAloneGivesWhatItsConversionGives) {
    const QString xml = writeFile(
        QStringLiteral("group.xml"),
        xmlBackup("<sms address=\"+15550001\" date=\"1700000000000\" type=\"1\" body=\"hello\" "
                  "contact_name=\"Ann\" sub_id=\"2\" />\n"
                  "<mms date=\"1700000100000\" msg_box=\"1\" address=\"+15550001~+15550002\"><parts>"
                  "<part ct=\"text/plain\" text=\"first\" /></parts><addrs>"
                  "<addr address=\"+15550001\" type=\"137\" /><addr address=\"+15550002\" type=\"151\" />"
                  "<addr address=\"+15559999\" type=\"151\" /></addrs></mms>\n"
                  "<mms date=\"1700000200000\" msg_box=\"2\" address=\"+15550001~+15550002\"><parts>"
                  "<part ct=\"text/plain\" text=\"second\" />"
                  "<part ct=\"image/jpeg\" name=\"a.jpg\" data=\"" +
                  QByteArray(kPicture) +
                  "\" /><part ct=\"image/png\" data=\"not base64!\" /></parts><addrs>"
                  "<addr address=\"+15559999\" type=\"137\" /><addr address=\"+15550001\" type=\"151\" />"
                  "<addr address=\"+15550002\" type=\"151\" /><addr address=\"+15550003\" type=\"151\" />"
                  "</addrs></mms>\n"));
    const QString converted = path(QStringLiteral("group.quillet.db"));
    ASSERT_EQ(BackupConversion(xml, converted).run().status, ConversionResult::Status::Done);
    const QString merged = path(QStringLiteral("merged.quillet.db"));
    const MergeResult result = merge({xml}, merged);
    ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.kept, 3);
    // Each message with what its ids point to: its conversation's members,
    // its addresses, sender and details, its parts and their bytes.
    const QString described = QStringLiteral(
        "select s.date||' '||s.type||' '||s.address||' '||ifnull(s.body,'-')||' members:'||"
        "ifnull((select group_concat(a) from (select p.address a from conversation_member m join person p "
        "on p.id=m.person_id where m.thread_id=s.thread_id order by a)),'')||' addresses:'||"
        "ifnull((select group_concat(a) from (select p.address||'/'||a.kind a from message_address a "
        "join person p on p.id=a.person_id where a.message_id=s._id order by a.seq)),'')||' sender:'||"
        "ifnull((select p.address from message_info i join person p on p.id=i.sender_id where "
        "i.message_id=s._id),'')||' info:'||(select source_table||source_id||ifnull(sub_id,'')||"
        "service||ifnull(extra,'') from message_info where message_id=s._id)||' parts:'||"
        "ifnull((select group_concat(x) from (select mp.seq||ifnull(mp.content_type,'')||mp.has_data||"
        "ifnull(mp.note,'')||ifnull((select group_concat(hex(d.data),'') from message_part_data d where "
        "d.part_id=mp.id),'') x from message_part mp where mp.message_id=s._id order by mp.seq)),'') "
        "from sms s order by s.date");
    for (const QString& query :
         {described,
          QStringLiteral("select count(distinct thread_id)||' '||(select group_concat(is_group) from "
                         "conversation) from sms"),
          QStringLiteral("select group_concat(address||':'||ifnull(name,'')) from (select * from person "
                         "order by address)")}) {
        SCOPED_TRACE(query.toStdString());
        EXPECT_EQ(testdb::queryColumn(merged, query), testdb::queryColumn(converted, query));
    }
    EXPECT_TRUE(testdb::queryColumn(merged, described)
                    .contains(QLatin1String("members:+15550001,+15550002,+15550003")));
    // The file it was read from is recorded as its conversion records it.
    EXPECT_EQ(
        testdb::queryColumn(merged, QStringLiteral("select source_kind||' '||source_name||' '||"
                                                   "source_size||' '||source_sha256 from merge_source")),
        testdb::queryColumn(converted, QStringLiteral("select source_kind||' '||source_name||' '||"
                                                      "source_size||' '||source_sha256 from conversion")));

    const QString spelt = writeFile(
        QStringLiteral("spelt.xml"),
        xmlBackup("<sms address=\"+447700900123\" date=\"1700000001000\" type=\"1\" body=\"one\" />\n"
                  "<sms address=\"07700 900123\" date=\"1700000002000\" type=\"2\" body=\"two\" />\n"));
    const QString speltMerged = path(QStringLiteral("spelt.quillet.db"));
    ASSERT_EQ(merge({spelt}, speltMerged).status, MergeResult::Status::Done);
    EXPECT_EQ(
        testdb::queryColumn(speltMerged, QStringLiteral("select count(distinct thread_id)||' '||count(*) "
                                                        "from sms")),
        "1 2");
}

// A picture is the same only when its bytes are: one of the same size with
// other bytes makes another message, whichever kind of source keeps it.
TEST_F(MergeTest, PicturesAreComparedByTheirBytes) {
    const auto mms = [this](const char* name, const char* picture) {
        return writeFile(
            QLatin1String(name),
            xmlBackup("<mms date=\"1700000100000\" msg_box=\"2\" address=\"+447700900123\"><parts>"
                      "<part ct=\"text/plain\" text=\"look\" />"
                      "<part ct=\"image/jpeg\" name=\"a.jpg\" data=\"" +
                      QByteArray(picture) +
                      "\" /></parts><addrs><addr address=\"+447700900123\" type=\"151\" />"
                      "</addrs></mms>\n"));
    };
    const QString picture = mms("picture.xml", kPicture);
    const QString again = mms("again.xml", kPicture);
    const QString other = mms("other.xml", "UElDVFVSRg=="); // "PICTURF"
    const QString backup = path(QStringLiteral("picture.quillet.db"));
    ASSERT_EQ(BackupConversion(picture, backup).run().status, ConversionResult::Status::Done);
    const struct {
        QStringList sources;
        std::int64_t kept;
    } cases[] = {
        {{picture, again}, 1}, {{picture, other}, 2}, {{backup, again}, 1},
        {{again, backup}, 1},  {{backup, other}, 2},  {{other, backup}, 2},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const QString out = path(QStringLiteral("pictures%1.quillet.db").arg(index++));
        const MergeResult result = merge(c.sources, out);
        ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(result.messages, 2);
        EXPECT_EQ(result.kept, c.kept);
        EXPECT_EQ(
            testdb::queryColumn(out, QStringLiteral("select count(distinct hex(d.data)) from "
                                                    "message_part_data d join message_part p on "
                                                    "p.id=d.part_id where p.content_type='image/jpeg'")),
            QString::number(c.kept));
    }
}

// A source that cannot be read to its end stops the merge, which names it
// and leaves neither the new backup nor anything of its work behind; so does
// a dry run, which says the same as the merge would.
TEST_F(MergeTest, AFailingSourceOrADryRunLeavesNothing) {
    const QString good = real("fkleon_sms-dupes.xml");
    const QString cut = real("devadvance_sms_and_mms.xml");
    const QString out = path(QStringLiteral("out.quillet.db"));
    const QStringList before = entries();

    const MergeResult failed = merge({good, cut}, out);
    EXPECT_EQ(failed.status, MergeResult::Status::Failed);
    EXPECT_TRUE(failed.error.contains(QLatin1String("devadvance_sms_and_mms.xml")))
        << failed.error.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(testdb::filesUnder(m_dir.path()), QStringList());

    const MergeResult dry = merge({good, good}, out, true);
    ASSERT_EQ(dry.status, MergeResult::Status::Done) << dry.error.toStdString();
    EXPECT_EQ(dry.kept, 7);
    EXPECT_EQ(dry.summary(),
              QStringLiteral("16 messages from 2 sources: 7 kept, 9 copies (2 exact copies inside "
                             "one source)"));
    EXPECT_EQ(testdb::filesUnder(m_dir.path()), QStringList());
    EXPECT_EQ(entries(), before);
}

// A Quillet backup is read as it is, and the merge is a Quillet backup that
// can itself be joined again.
TEST_F(MergeTest, QuilletBackupsAreSourcesToo) {
    const QString converted = path(QStringLiteral("dupes.quillet.db"));
    ASSERT_EQ(BackupConversion(real("fkleon_sms-dupes.xml"), converted).run().status,
              ConversionResult::Status::Done);
    const QString merged = path(QStringLiteral("merged.quillet.db"));
    ASSERT_EQ(merge({converted, real("fkleon_sms-non-dupes.xml")}, merged).status, MergeResult::Status::Done);
    const QString again = path(QStringLiteral("again.quillet.db"));
    const MergeResult result = merge({merged, converted}, again);
    ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.kept, 9);
    EXPECT_EQ(result.exactCopies, 1); // the restore twice over is still in the converted backup
    EXPECT_EQ(messagesOf(again), messagesOf(merged));
    EXPECT_EQ(
        testdb::queryColumn(again, QStringLiteral("select group_concat(source_kind,',') from merge_source")),
        "Quillet backup,Quillet backup");
}

// The people the merge holds in memory are bounded; those beyond are found in
// the new backup as if held: the same person for each address, named the same.
TEST_F(MergeTest, PeopleBeyondThoseHeldAreFoundAsIfHeld) {
    struct Met {
        const char* address;
        const char* name;
    };
    const Met met[] = {
        {"bob@example.org", "Bob"}, // the one held when one is
        {"+44 7700 900123", nullptr},
        {"07700 900123", nullptr},       // the second, by its last nine digits
        {"+1 555 7700 900123", nullptr}, // two international numbers that differ: another
        {"BOB@Example.org", "Robert"},   // Bob, who keeps his name
        {"+44 7700 900123", "Ann"},      // names the second
        {"555", nullptr},
        {"555", "Five"},
        {"7700 900123", nullptr},
        {"+1 555 7700 900123", "Carl"},
        {"0044 7700 900123", nullptr},
    };
    // With one held, the new backup holds none either, as in a merge.
    const auto meet = [&](const QString& file, std::size_t kept) {
        BackupFile out(file);
        if (kept == 1)
            out.holdNoPeople();
        People people(out, kept);
        QStringList seen;
        for (const Met& m : met)
            seen << QString::number(
                people.of(m.address, m.name ? std::optional<std::string_view>(m.name) : std::nullopt, "xml"));
        Statement rows = out.query("select id||' '||address||' '||ifnull(name,'-') from person order by id");
        while (rows.step())
            seen << rows.text(0);
        return seen;
    };
    const QStringList held = meet(path(QStringLiteral("held.quillet.db")), People::kKept);
    EXPECT_EQ(held.mid(0, 4), (QStringList{"1", "2", "2", "3"}));
    // Names given late, to a spelling met before, are kept.
    EXPECT_EQ(held.mid(std::size(met)), (QStringList{"1 bob@example.org Bob", "2 +44 7700 900123 Ann",
                                                     "3 +1 555 7700 900123 Carl", "4 555 Five"}));
    EXPECT_EQ(meet(path(QStringLiteral("one.quillet.db")), 1), held);
}

} // namespace
