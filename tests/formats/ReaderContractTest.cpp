// One conversation, as each kind of source keeps it, converts to the same
// backup: the same people, the same members, the same sender of each message,
// the same parts and the same texts. Every reader hands its messages to the
// one writer; this holds them to it.
//
// The conversation: the phone's owner, Ann and Bob, in a group. The owner
// sends a picture with a text; Ann answers; where the kind has reactions (an
// iPhone), Bob loves Ann's answer. The people's names come from one vCard
// given to every conversion, and an XML backup names the parties itself too.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "formats/merge/BackupMerge.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFileInfo>

namespace {

class ReaderContractTest : public FormatsFixture {
protected:
    static constexpr const char* kPicture = "JPEGDATA";
    // The phone owner's number, and the placeholder a phone writes for it in a sent MMS.
    static constexpr const char* kOwner = "'+15559999','insert-address-token'";

    // The phone's own database: one thread of two MMS.
    QString androidDatabase() const {
        const QString database = path(QStringLiteral("android/databases/mmssms.db"));
        EXPECT_TRUE(QDir().mkpath(path(QStringLiteral("android/app_parts"))));
        EXPECT_TRUE(QDir().mkpath(QFileInfo(database).absolutePath()));
        writeFile(QStringLiteral("android/app_parts/PART_1"), kPicture);
        testdb::makeDb(
            database,
            QStringLiteral(
                "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER, "
                "type INTEGER, body TEXT, read INTEGER);"
                "create table pdu(_id INTEGER PRIMARY KEY, thread_id INTEGER, date INTEGER, msg_box INTEGER, "
                "read INTEGER DEFAULT 1, sub TEXT, m_type INTEGER);"
                "create table part(_id INTEGER PRIMARY KEY, mid INTEGER, seq INTEGER DEFAULT 0, ct TEXT, "
                "name TEXT, chset INTEGER, cl TEXT, _data TEXT, text TEXT);"
                "create table addr(_id INTEGER PRIMARY KEY, msg_id INTEGER, address TEXT, type INTEGER, "
                "charset INTEGER);"
                "insert into pdu(_id,thread_id,date,msg_box,m_type) values(1,7,1609495200,2,128),"
                "(2,7,1609495500,1,132);"
                "insert into part(mid,seq,ct,name,_data) values(1,0,'image/jpeg','pic.jpg',"
                "'/data/user/0/com.android.providers.telephony/app_parts/PART_1');"
                "insert into part(mid,seq,ct,chset,text) values(1,1,'text/plain',106,'Look!'),"
                "(2,0,'text/plain',106,'Hi all');"
                "insert into addr(msg_id,type,address) values(1,137,'insert-address-token'),"
                "(1,151,'+15550002'),(1,151,'+15550003'),"
                "(2,137,'+15550002'),(2,151,'+15559999'),(2,151,'+15550003');"));
        return database;
    }

    // An XML backup of the same two MMS.
    QString xmlFile() const {
        return writeFile(
            QStringLiteral("backup.xml"),
            xmlBackup("<mms date=\"1609495200000\" msg_box=\"2\" read=\"1\" m_type=\"128\" "
                      "address=\"+15550002~+15550003\" "
                      "contact_name=\"Ann, Bob\"><parts>"
                      "<part seq=\"0\" ct=\"image/jpeg\" name=\"pic.jpg\" data=\"" +
                      QByteArray(kPicture).toBase64() +
                      "\" />"
                      "<part seq=\"1\" ct=\"text/plain\" chset=\"106\" text=\"Look!\" /></parts><addrs>"
                      "<addr address=\"insert-address-token\" type=\"137\" charset=\"106\" />"
                      "<addr address=\"+15550002\" type=\"151\" charset=\"106\" />"
                      "<addr address=\"+15550003\" type=\"151\" charset=\"106\" /></addrs></mms>\n"
                      "<mms date=\"1609495500000\" msg_box=\"1\" read=\"1\" m_type=\"132\" "
                      "address=\"+15550002~+15550003\" "
                      "contact_name=\"Ann, Bob\"><parts>"
                      "<part seq=\"0\" ct=\"text/plain\" chset=\"106\" text=\"Hi all\" /></parts><addrs>"
                      "<addr address=\"+15550002\" type=\"137\" charset=\"106\" />"
                      "<addr address=\"+15559999\" type=\"151\" charset=\"106\" />"
                      "<addr address=\"+15550003\" type=\"151\" charset=\"106\" /></addrs></mms>\n"));
    }

    // An iPhone's message database with its Attachments folder beside it: a
    // named group chat of the two, and Bob's reaction.
    QString iphoneDatabase() const {
        EXPECT_TRUE(QDir().mkpath(path(QStringLiteral("iphone/Attachments/ab/01"))));
        writeFile(QStringLiteral("iphone/Attachments/ab/01/pic.jpg"), kPicture);
        // Seconds since 2001-01-01, in nanoseconds.
        const auto date = [](qint64 unixSeconds) {
            return QString::number((unixSeconds - 978307200) * 1000000000);
        };
        return db(
            QStringLiteral("iphone/sms.db"),
            QStringLiteral(
                "create table handle(ROWID INTEGER PRIMARY KEY, id TEXT, service TEXT);"
                "create table chat(ROWID INTEGER PRIMARY KEY, guid TEXT, style INTEGER, "
                "chat_identifier TEXT, display_name TEXT);"
                "create table chat_handle_join(chat_id INTEGER, handle_id INTEGER);"
                "create table chat_message_join(chat_id INTEGER, message_id INTEGER);"
                "create table message(ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, "
                "attributedBody BLOB, date INTEGER, is_from_me INTEGER DEFAULT 0, is_read INTEGER DEFAULT 1, "
                "handle_id INTEGER "
                "DEFAULT 0, service TEXT, associated_message_guid TEXT, associated_message_type INTEGER "
                "DEFAULT 0);"
                "create table attachment(ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, "
                "transfer_name TEXT);"
                "create table message_attachment_join(message_id INTEGER, attachment_id INTEGER);"
                "insert into handle values(1,'+15550002','iMessage'),(2,'+15550003','iMessage');"
                "insert into chat values(1,'iMessage;+;chat1',43,'chat1','Hikers');"
                "insert into chat_handle_join values(1,1),(1,2);"
                "insert into message(ROWID,guid,text,date,is_from_me,handle_id,service) values"
                "(1,'m1','\uFFFCLook!',%1,1,0,'iMessage'),(2,'m2','Hi all',%2,0,1,'iMessage');"
                "insert into message(ROWID,guid,date,handle_id,associated_message_guid,"
                "associated_message_type) values(3,'m3',%3,2,'p:0/m2',2000);"
                "insert into chat_message_join values(1,1),(1,2),(1,3);"
                "insert into attachment values(1,'~/Library/SMS/Attachments/ab/01/pic.jpg','image/jpeg',"
                "'pic.jpg');"
                "insert into message_attachment_join values(1,1);")
                .arg(date(1609495200), date(1609495500), date(1609495560)));
    }

    QString convert(const QString& source, const QString& name) const {
        const QString vcard = writeFile(QStringLiteral("people.vcf"),
                                        "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nTEL:+15550002\nEND:VCARD\n"
                                        "BEGIN:VCARD\nVERSION:3.0\nFN:Bob\nTEL:+15550003\nEND:VCARD\n");
        const QString backup = path(name + QStringLiteral(".quillet.db"));
        BackupConversion conversion(source, backup);
        conversion.setContactFiles({vcard});
        const ConversionResult result = conversion.run();
        EXPECT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(result.messages, 2);
        return backup;
    }

    // The tables as one line each, in the terms every kind shares. Left out,
    // as what a kind may legitimately say in its own way:
    // - the conversation's and the people's numbers: each reader numbers its own;
    // - where a name came from: the XML backup names the parties itself;
    // - the order of the members: the source's own;
    // - the phone owner's own number (kOwner) and the placeholder a phone
    //   writes in its place: a phone's database and an XML backup list it
    //   among a received message's recipients, an iPhone never does, and a
    //   phone's database does not say whose it is (only a message from one
    //   person would show it), so it may stay among the shown addresses;
    // - who else got a received message: an iPhone does not record it;
    // - the parts' other fields (each source has its own), and text/plain
    //   parts, which only repeat the body's words: an iPhone keeps a text in
    //   the message alone.
    // The conversation's own name is compared apart, as only an iPhone gives one.
    static QString tables(const QString& backup) {
        const auto q = [&](const char* sql) {
            return testdb::queryColumn(
                backup, QString::fromLatin1(sql).replace(QStringLiteral("OWNER"), QLatin1String(kOwner)));
        };
        return QStringList{
            QStringLiteral("people: ") +
                q("select address||'='||coalesce(name,'-') from person where address not "
                  "in (OWNER) order by address"),
            QStringLiteral("conversations: ") +
                q("select is_group||':'||(select group_concat(address,',') from (select p.address from "
                  "conversation_member m join person p on p.id=m.person_id where m.thread_id=c.thread_id "
                  "order by p.address)) from conversation c order by thread_id"),
            QStringLiteral("messages: ") +
                q("select s.type||' '||s.date||' '||s.date_text||' '||coalesce(s.read,'-')||' ['||"
                  "replace(s.address,', +15559999','')||'] '||replace(s.body,char(10),'/')||' from '||"
                  "coalesce((select p.address from person p where p.id=i.sender_id),'-')||' in '||"
                  "(select count(*) from conversation c where c.thread_id=s.thread_id) from sms s left join "
                  "message_info i on i.message_id=s._id order by s._id"),
            QStringLiteral("addresses: ") +
                q("select s.date||' '||a.kind||' '||p.address from message_address a join sms s on "
                  "s._id=a.message_id join person p on p.id=a.person_id where p.address not in (OWNER) and "
                  "not (s.type=1 and a.kind=151) order by s.date,a.kind,p.address"),
            QStringLiteral("parts: ") +
                q("select s.date||' '||p.seq||' '||p.content_type||' '||coalesce(p.name,'-')||' '||p.size||' "
                  "'||"
                  "p.has_data||' '||coalesce((select group_concat(cast(data as text),'') from (select data "
                  "from "
                  "message_part_data d where d.part_id=p.id order by d.seq)),'') from message_part p join "
                  "sms s "
                  "on s._id=p.message_id where p.content_type<>'text/plain' order by s.date,p.seq"),
        }
            .join(QLatin1Char('\n'));
    }
};

const QString kExpected = QStringLiteral(
    "people: +15550002=Ann|+15550003=Bob\n"
    "conversations: 1:+15550002,+15550003\n"
    "messages: 2 1609495200000 2021-01-01 11:00:00 1 [+15550002, +15550003] "
    "[attachment: image/jpeg pic.jpg]/Look! from - in 1|"
    "1 1609495500000 2021-01-01 11:05:00 1 [+15550002, +15550003] Hi all from +15550002 in 1\n"
    "addresses: 1609495200000 151 +15550002|1609495200000 151 +15550003|1609495500000 137 +15550002\n"
    "parts: 1609495200000 0 image/jpeg pic.jpg 8 1 JPEGDATA");

TEST_F(ReaderContractTest, EveryKindOfSourceGivesTheSameConversation) {
    const QString& expected = kExpected;
    const QString android = convert(androidDatabase(), QStringLiteral("android"));
    const QString xml = convert(xmlFile(), QStringLiteral("xml"));
    const QString iphone = convert(iphoneDatabase(), QStringLiteral("iphone"));
    EXPECT_EQ(tables(android), expected) << "the phone's database";
    EXPECT_EQ(tables(xml), expected) << "an XML backup";
    EXPECT_EQ(tables(iphone), expected) << "an iPhone's database";

    EXPECT_EQ(testdb::queryColumn(iphone, QStringLiteral("select coalesce(name,'-') from conversation")),
              QStringLiteral("Hikers"));
    EXPECT_EQ(
        testdb::queryColumn(
            iphone, QStringLiteral("select s.body||' '||r.kind||' by '||p.address from reaction r join sms s "
                                   "on s._id=r.message_id join person p on p.id=r.person_id")),
        QStringLiteral("Hi all loved by +15550003"));
}

// The same conversation from every kind of source, joined in any order, is
// the conversation once: the phone's own number among a received message's
// addresses, its seconds and an iPhone's nanoseconds, make no second copy,
// and the iPhone's reaction stays with the message kept.
TEST_F(ReaderContractTest, EveryKindJoinedIsTheConversationOnce) {
    const QStringList sources{androidDatabase(), xmlFile(), iphoneDatabase()};
    int index = 0;
    for (const QStringList& order : {sources, QStringList{sources[2], sources[1], sources[0]}}) {
        const QString merged = path(QStringLiteral("merged-%1.quillet.db").arg(index++));
        const MergeResult result = BackupMerge(order, merged).run();
        ASSERT_EQ(result.status, MergeResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(result.messages, 6);
        EXPECT_EQ(result.kept, 2);
        // The XML backup names the people; the others do not.
        EXPECT_EQ(tables(merged), kExpected) << order.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(testdb::queryColumn(merged,
                                      QStringLiteral("select s.body||' '||r.kind from reaction r join sms s "
                                                     "on s._id=r.message_id")),
                  QStringLiteral("Hi all loved"));
    }
}

} // namespace
