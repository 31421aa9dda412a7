// The phone's own database: its MMS (tables pdu, part and addr, with the
// part files in app_parts), merged with its SMS, and every field of both
// kept beside `sms`. Each crafted database is converted and read back as the
// windows read it.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "samplegen/PhoneMmsGenerator.h"
#include "support/PhoneDatabase.h"
#include "support/TestDb.h"

#include <sqlite3.h>

#include <QRegularExpression>
#include <QUrl>

#include <functional>
#include <map>

namespace {

// Adds nothing to FormatsFixture; the tests lean on its path(), db(), writeFile(), summary() and
// m_dir, so each test works inside the fixture's own folder.
class PhoneMmsTest : public FormatsFixture {};

// One crafted phone layout: a folder gets the database at `database` and each entry of `files`,
// then the conversion's summary of the backup must equal `expected` line for line.
struct MmsCase {
    const char* name;
    const char* database;                              // under the fixture's folder
    // Takes the case's folder so that rows can name absolute paths inside it, as the hostile-path
    // case does with %1.
    std::function<QString(const QString& folder)> sql; // after the tables and the SMS
    std::map<QString, QByteArray> files;               // under the fixture's folder
    QString expected;
    // When set, the rows from `sql` go to testdb::makeWalCopy apart from the tables and SMS,
    // rather than into one makeDb script.
    bool walOnly = false; // the MMS only in the -wal file
};

// Lets a lambda that returns fixed SQL match the std::function<QString(const QString&)> of
// MmsCase.sql.
QString fixed(const char* sql) {
    return QString::fromUtf8(sql);
}

// The summary line of kOneSms alone; a case with empty MMS tables must come out as exactly this
// line.
const char* const kSmsLine = "1 1 sms#1 2021-01-01 10:00:00 [+15550001] hi";

TEST_F(PhoneMmsTest, MmsAreMergedWithTheSmsWithTheirPartsAddressesAndGroups) {
    const QString sentGroup = QStringLiteral(
        "1 1 sms#1 2021-01-01 10:00:00 [+15550001] hi\n"
        "2 2 pdu#1 2021-01-01 11:00:00 [+15550002, +15550003] [attachment: image/jpeg pic.jpg]/Look!\n"
        "  application/smil - 7 <smil/>\n"
        "  image/jpeg pic.jpg 8 JPEGDATA\n"
        "  text/plain - 5 Look!\n"
        "thread 5: +15550003, +15550002");
    // Matches sentGroup except that the picture part has 0 bytes and the note, which is what a
    // conversion that cannot find PART_100 must produce.
    const QString missing = QStringLiteral(
        "1 1 sms#1 2021-01-01 10:00:00 [+15550001] hi\n"
        "2 2 pdu#1 2021-01-01 11:00:00 [+15550002, +15550003] [attachment: image/jpeg pic.jpg]/Look!\n"
        "  application/smil - 7 <smil/>\n"
        "  image/jpeg pic.jpg 0 (its data was not in the source)\n"
        "  text/plain - 5 Look!\n"
        "thread 5: +15550003, +15550002");
    // Every case built on kSentGroup ignores the folder, because its part paths are relative.
    const auto sent = [](const QString&) { return fixed(kSentGroup); };
    // PART_100 holds the 8 bytes "JPEGDATA", which is where the 8 and JPEGDATA in sentGroup come
    // from.
    const std::map<QString, QByteArray> picture = {{QStringLiteral("phone/app_parts/PART_100"), "JPEGDATA"}};
    const MmsCase cases[] = {
        {"a sent group MMS, its file in app_parts beside databases/", "phone/databases/mmssms.db", sent,
         picture, sentGroup},
        {"the file in app_parts beside the database itself", "phone/mmssms.db", sent, picture, sentGroup},
        {"only its -wal file holds the MMS", "phone/databases/mmssms.db", sent, picture, sentGroup, true},
        {"the part's file is not in app_parts",
         "phone/databases/mmssms.db",
         sent,
         {{QStringLiteral("phone/app_parts/PART_999"), "OTHER"}},
         missing},
        {"no app_parts folder at all", "phone/databases/mmssms.db", sent, {}, missing},
        // Received: from 137; a group when others than the phone's own number
        // were sent it too. The phone's number is the one recipient of a
        // message from one person. The text-only MMS shares its millisecond
        // with the SMS and comes after it.
        {"a received group and a received text-only MMS",
         "phone/databases/mmssms.db",
         [](const QString&) {
             // Message 1 comes from the 137 address; of its two 151 recipients, +15559999 is left
             // out of the expected list and +15550005 is kept. Message 2 has only '+1 555 9999' as
             // recipient, so its list shows just its sender. Its date 1609491600 prints as the
             // SMS's 10:00:00 and comes second, ahead of message 1 at 11:00.
             return fixed(
                 "insert into pdu(_id,thread_id,date,msg_box,m_type,sub_id,seen,locked,date_sent) "
                 "values(1,6,1609495200,1,132,2,1,1,1609495190);"
                 "insert into pdu(_id,thread_id,date,msg_box,m_type) values(2,7,1609491600,1,132);"
                 "insert into part(mid,seq,ct,text) values(1,0,'text/plain','Hi all'),"
                 "(2,0,'text/plain','Just'),(2,1,'text/plain','you');"
                 "insert into addr(msg_id,type,address) values(1,137,'+15550004'),(1,151,'+15559999'),"
                 "(1,151,'+15550005'),(2,137,'+15550006'),(2,151,'+1 555 9999');");
         },
         {},
         QStringLiteral("1 1 sms#1 2021-01-01 10:00:00 [+15550001] hi\n"
                        "2 1 pdu#2 2021-01-01 10:00:00 [+15550006] Just/you\n"
                        "  text/plain - 4 Just\n"
                        "  text/plain - 3 you\n"
                        "3 1 pdu#1 2021-01-01 11:00:00 [+15550004, +15550005] Hi all from +15550004\n"
                        "  text/plain - 6 Hi all\n"
                        "thread 6: +15550004, +15550005")},
        // Parts are read in their message's order and their own, whatever
        // order the table keeps them in.
        {"parts stored out of their order",
         "phone/databases/mmssms.db",
         [](const QString&) {
             // The rows go in as (2,1),(1,0),(2,0), yet the expected output has pdu#1 first and
             // "Just" before "you", so parts are ordered by mid and then seq.
             return fixed(
                 "insert into pdu(_id,thread_id,date,msg_box,m_type) "
                 "values(1,6,1609495200,2,128),(2,6,1609498800,2,128);"
                 "insert into part(mid,seq,ct,text) values(2,1,'text/plain','you'),"
                 "(1,0,'text/plain','Hi'),(2,0,'text/plain','Just');"
                 "insert into addr(msg_id,type,address) values(1,151,'+15550002'),(2,151,'+15550002');");
         },
         {},
         QStringLiteral("1 1 sms#1 2021-01-01 10:00:00 [+15550001] hi\n"
                        "2 2 pdu#1 2021-01-01 11:00:00 [+15550002] Hi\n"
                        "  text/plain - 2 Hi\n"
                        "3 2 pdu#2 2021-01-01 12:00:00 [+15550002] Just/you\n"
                        "  text/plain - 4 Just\n"
                        "  text/plain - 3 you")},
        // Whatever a part's path says, only the app_parts folders are read.
        {"hostile part paths",
         "phone/databases/mmssms.db",
         [](const QString& folder) {
             // Of the eight paths, only '../app_parts/inner' and the absolute path into
             // app_parts/sub lead to files inside app_parts, and only those two are expected with
             // data. The climbs, '..', the backslash, the folder 'sub' and the link to
             // phone/secret all come out with 0 bytes.
             return QStringLiteral(
                        "insert into pdu(_id,thread_id,date,msg_box,m_type) values(1,5,1609495200,2,128);"
                        "insert into addr(msg_id,type,address) values(1,151,'+15550002');"
                        "insert into part(mid,seq,ct,_data) values(1,0,'a/climb','../../secret'),"
                        "(1,1,'a/absolute','%1/phone/secret'),(1,2,'a/dots','..'),(1,3,'a/link','link'),"
                        "(1,4,'a/inside','../app_parts/inner'),(1,5,'a/nested','%1/phone/app_parts/sub/"
                        "deep'),"
                        "(1,6,'a/backslash','..\\secret'),(1,7,'a/folder','sub');")
                 .arg(folder);
         },
         {{QStringLiteral("phone/secret"), "SECRET"},
          {QStringLiteral("phone/databases/secret"), "SECRET"},
          {QStringLiteral("phone/app_parts/inner"), "INNER"},
          {QStringLiteral("phone/app_parts/sub/deep"), "DEEP"}},
         QStringLiteral(
             "1 1 sms#1 2021-01-01 10:00:00 [+15550001] hi\n"
             "2 2 pdu#1 2021-01-01 11:00:00 [+15550002] [attachment: a/climb]/[attachment: a/absolute]/"
             "[attachment: a/dots]/[attachment: a/link]/[attachment: a/inside]/[attachment: a/nested]/"
             "[attachment: a/backslash]/[attachment: a/folder]\n"
             "  a/climb - 0 (its data was not in the source)\n"
             "  a/absolute - 0 (its data was not in the source)\n"
             "  a/dots - 0 (its data was not in the source)\n"
             "  a/link - 0 (its data was not in the source)\n"
             "  a/inside - 5 INNER\n"
             "  a/nested - 4 DEEP\n"
             "  a/backslash - 0 (its data was not in the source)\n"
             "  a/folder - 0 (its data was not in the source)")},
        {"tables pdu, part and addr without an MMS",
         "phone/databases/mmssms.db",
         [](const QString&) { return QString(); },
         {},
         QLatin1String(kSmsLine)},
    };
    // Numbers the cases so that each gets its own folder, case0, case1 and so on, and no files
    // carry over from one case to the next.
    int index = 0;
    for (const MmsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QStringLiteral("case%1").arg(index++));
        const QString database = folder + QLatin1Char('/') + QLatin1String(c.database);
        // The database's folder (databases/ or the phone folder itself) must exist before the test
        // database is written.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(database).absolutePath()));
        // Each file is written under the case's folder, with its parent folders made first;
        // app_parts exists only when a case lists a file in it.
        for (const auto& [name, content] : c.files) {
            const QString file = folder + QLatin1Char('/') + name;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
#ifndef _WIN32 // a link there is a shortcut file
        // Only cases that made app_parts get the link. It points at phone/secret, which the
        // hostile case expects to stay unread with 0 bytes.
        if (QFile::exists(folder + QStringLiteral("/phone/app_parts"))) {
            ASSERT_TRUE(QFile::link(folder + QStringLiteral("/phone/secret"),
                                    folder + QStringLiteral("/phone/app_parts/link")));
        }
#endif
        // Built before the database, because a walOnly case hands these rows separately to
        // makeWalCopy.
        const QString rows = c.sql(folder);
        if (c.walOnly)
            testdb::makeWalCopy(database, QLatin1String(kPhoneTables) + QLatin1String(kOneSms), rows);
        else
            testdb::makeDb(database, QLatin1String(kPhoneTables) + QLatin1String(kOneSms) + rows);

        // Kept beside the case's phone folder, so it never lands inside app_parts.
        const QString backup = folder + QStringLiteral("/new.quillet.db");
        const ConversionResult result = BackupConversion(database, backup).run();
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(summary(backup), c.expected);
        // Each message line in `expected` starts with a digit and no other line does. With
        // MultilineOption, ^ matches at each line start, so for sentGroup the count is 2.
        EXPECT_EQ(result.messages, c.expected.count(QRegularExpression(QStringLiteral("^\\d"),
                                                                       QRegularExpression::MultilineOption)));
    }
}

// A text part of any size (in its file or in the table) costs the memory of
// a body at most: the body is cut at 8 MB between whole characters and says
// so; the parts keep every byte.
TEST_F(PhoneMmsTest, ATextLongerThanABodyMayBeIsCutThereAndKeptWholeInItsParts) {
    // 8 << 20 is 8388608 bytes, the limit on a body named in the notes below.
    constexpr qsizetype kBody = qsizetype(8) << 20;
    // "é" is two bytes, across the 8 MB mark.
    const QByteArray text = QByteArray(kBody - 1, 'a') + "\xC3\xA9tail";
    // PART_1 lives in app_parts beside databases/, and part 1 of message 1 names it as
    // 'app_parts/PART_1'.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("phone/databases"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("phone/app_parts"))));
    writeFile(QStringLiteral("phone/app_parts/PART_1"), text);
    const QString database = path(QStringLiteral("phone/databases/mmssms.db"));
    // Message 1 has the file part of kBody + 5 bytes (kBody - 1 'a's, the 2-byte é and "tail") and
    // then "after". Message 2's single text part is 'b' plus hex of kBody/2 zero bytes, so 1 +
    // kBody characters, all "0" after the b.
    testdb::makeDb(
        database,
        QLatin1String(kPhoneTables) + QLatin1String(kOneSms) +
            QStringLiteral("insert into pdu(_id,thread_id,date,msg_box,m_type) values(1,5,1609495200,1,132),"
                           "(2,5,1609495300,1,132);"
                           "insert into part(mid,seq,ct,_data) values(1,0,'text/plain','app_parts/PART_1');"
                           "insert into part(mid,seq,ct,text) values(1,1,'text/plain','after'),"
                           "(2,0,'text/plain','b' || hex(zeroblob(%1)));"
                           "insert into addr(msg_id,type,address) values(1,137,'+15550002'),"
                           "(2,137,'+15550002');")
                .arg(kBody / 2));
    const QString backup = path(QStringLiteral("new.db"));
    const ConversionResult result = BackupConversion(database, backup).run();
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    // Both long texts get a note: one came from a part file and one from the table.
    EXPECT_EQ(result.notes(),
              QStringList{QStringLiteral("2 message texts are longer than 8 MB and shown cut "
                                         "there; each is kept whole in its parts, with a note")});
    // The SMS body "hi" has 2 bytes and no note. Message 1 is cut at kBody - 1 bytes, ending "aa",
    // because é would cross the mark. Message 2 is cut at exactly kBody and ends "00". Both carry
    // the note given as %3.
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select length(cast(body as blob))||';'||"
                                                   "substr(body,-2)||';'||coalesce(i.note,'-') from sms "
                                                   "join message_info i on i.message_id=_id order by _id")),
        QStringLiteral("2;hi;-|%1;aa;%3|%2;00;%3")
            .arg(kBody - 1)
            .arg(kBody)
            .arg(QStringLiteral("its text is longer than 8 MB: the message shows the first 8 MB, and its "
                                "text parts keep all of it")));
    // The parts keep every byte: kBody + 5 for the file, 5 for "after", kBody + 1 for the hex
    // text.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select size from message_part order by id")),
              QStringLiteral("%1|5|%2").arg(text.size()).arg(kBody + 1));
}

// An SMS's fields beyond its row, and the MMS's, in message_info: dates in
// milliseconds, the SIM, and the source's other columns as JSON, odd names
// and values too.
TEST_F(PhoneMmsTest, EveryOtherFieldOfTheSourceIsKept) {
    // The quoted column name holds a space and a doubled quote and stores a blob, so JSON keys and
    // non-text values are both tested. The pdu date and date_sent are in seconds while the sms's
    // are already in milliseconds.
    const QString database =
        db(QStringLiteral("mmssms.db"),
           QLatin1String(kPhoneTables) +
               QStringLiteral(
                   "alter table sms add column \"odd \"\"name\" BLOB;"
                   "insert into "
                   "sms(_id,thread_id,address,person,date,date_sent,type,subject,body,service_center,"
                   "locked,sub_id,error_code,creator,seen,\"odd \"\"name\") "
                   "values(9,4,'+15550001',3,1609491600000,"
                   "1609491590000,1,'Re: x','hi','+15550000',1,2,0,'com.android.messaging',1,x'00ff');"
                   "insert into pdu(_id,thread_id,date,date_sent,msg_box,sub,m_type,m_id,sub_id,seen,locked) "
                   "values(9,4,1609495200,1609495199,1,'Photo',132,'mid-1',1,0,1);"
                   "insert into addr(msg_id,type,address) values(9,137,'+15550001');"
                   "insert into part(mid,seq,ct,text,cd,ctt_s) "
                   "values(9,0,'text/plain','caption','inline',1.5);"));
    const QString backup = path(QStringLiteral("new.db"));
    // The result is only checked for Done; what counts here is the stored rows.
    ASSERT_EQ(BackupConversion(database, backup).run().status, ConversionResult::Status::Done);
    // SQLite's printf turns NULL into an empty string, so the fields the MMS lacks
    // (service_center, error_code, sender_id) show as nothing between semicolons. The blob shows
    // as X'00FF' inside the JSON, and the pdu's date_sent 1609495199 shows as 1609495199000.
    EXPECT_EQ(
        testdb::queryColumn(
            backup, QStringLiteral("select printf('%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s',"
                                   "message_id,source_table,source_id,date_sent,seen,sub_id,service_center,"
                                   "subject,locked,error_code,service,sender_id,extra) "
                                   "from message_info order by message_id")),
        QStringLiteral("1;sms;9;1609491590000;1;2;+15550000;Re: x;1;0;SMS;;"
                       "{\"person\":3,\"creator\":\"com.android.messaging\",\"odd \\\"name\":\"X'00FF'\"}|"
                       "2;pdu;9;1609495199000;0;1;;Photo;1;;MMS;;"
                       "{\"m_id\":\"mid-1\",\"m_type\":132,\"text_only\":0}"));
    // The part's _id, seq and unmapped columns (cd, and ctt_s kept as the real number 1.5) all go
    // into extra; charset is NULL and prints empty.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select printf('%s;%s;%s',content_type,charset,"
                                                         "extra) from message_part")),
              QStringLiteral("text/plain;;{\"_id\":1,\"seq\":0,\"cd\":\"inline\",\"ctt_s\":1.5}"));
}

// The phones' own databases among the real files: every column of every
// row of their sms is somewhere in the backup, compared with the source by
// SQLite itself (json_extract() reads `extra`).
TEST_F(PhoneMmsTest, RealPhoneDatabasesKeepEveryField) {
    // Files are found under QUILLET_REALDATA and must exist; each gives the number of sms rows its
    // source holds.
    const struct {
        const char* file;
        // Multiplies the source's date columns before they are compared, since the backup's dates
        // are in milliseconds.
        int scale; // the dates are seconds in one of them
        qint64 rows;
    } files[] = {{"android/plaso_mmssms.db", 1, 9},
                 {"android/hjc2_phone-f_mmssms.db", 1, 500},
                 {"android/wenjinchoi_SqliteCarving.mmssms.db", 1000, 1}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const QString source = QStringLiteral(QUILLET_REALDATA "/") + QLatin1String(f.file);
        ASSERT_TRUE(QFile::exists(source)) << "missing: " << source.toStdString();
        const QString backup = path(QFileInfo(source).fileName() + QStringLiteral(".quillet.db"));
        ASSERT_EQ(BackupConversion(source, backup).run().status, ConversionResult::Status::Done);

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(backup.toUtf8().constData(), &db), SQLITE_OK);
        // The source is attached beside the backup so one query can compare them. The path is
        // percent-encoded except for '/', for the URI, and immutable=1 tells SQLite the file will
        // not change.
        const QByteArray attach =
            "attach 'file:" + QUrl::toPercentEncoding(source, "/") + "?immutable=1' as source";
        ASSERT_EQ(sqlite3_exec(db, attach.constData(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        // Each column of the source, against where the backup keeps it.
        QStringList differs;
        sqlite3_stmt* columns = nullptr;
        sqlite3_prepare_v2(db, "select name from pragma_table_info('sms','source')", -1, &columns, nullptr);
        while (sqlite3_step(columns) == SQLITE_ROW) {
            const QString name =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(columns, 0)));
            QString value = QStringLiteral("s.") + name;
            QString kept;
            // The source's row id lives in message_info.source_id, which is also the key the check
            // joins on.
            if (name == QLatin1String("_id")) {
                kept = QStringLiteral("i.source_id");
            } else if (name == QLatin1String("date") || name == QLatin1String("date_sent")) {
                // date is kept in the sms row and date_sent in message_info; both are compared
                // after scaling, so a seconds date of 1609491600 with scale 1000 must match
                // 1609491600000.
                kept = (name == QLatin1String("date") ? QStringLiteral("b.") : QStringLiteral("i.")) + name;
                value = QStringLiteral("(%1 * %2)").arg(value).arg(f.scale);
            } else if (QStringList{"thread_id", "address", "read", "status", "type", "body"}.contains(name)) {
                kept = QStringLiteral("b.") + name;
            } else if (QStringList{"seen", "sub_id", "service_center", "subject", "locked", "error_code"}
                           .contains(name)) {
                kept = QStringLiteral("i.") + name;
            } else {
                // Any column not mapped above must be found under its own name in the extra JSON.
                kept = QStringLiteral("json_extract(i.extra, '$.%1')").arg(name);
            }
            // IS NOT compares NULLs as values, so a NULL on only one side still counts as a
            // difference, while NULL on both sides counts as equal.
            differs << kept + QStringLiteral(" is not ") + value;
        }
        sqlite3_finalize(columns);
        // The left joins keep source rows that have no message_info row; the sum counts each row
        // that is missing, from another table or differing in any column, so it must be 0 while
        // count(*) matches f.rows.
        const QString check =
            QStringLiteral("select count(*), sum(i.message_id is null or i.source_table is not 'sms' or %1) "
                           "from source.sms s left join main.message_info i on i.source_id = s._id "
                           "left join main.sms b on b._id = i.message_id")
                .arg(differs.join(QStringLiteral(" or ")));
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, check.toUtf8().constData(), -1, &s, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db) << "\n"
            << check.toStdString();
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(s, 0), f.rows);
        EXPECT_EQ(sqlite3_column_int64(s, 1), 0) << check.toStdString();
        sqlite3_finalize(s);
        sqlite3_close(db);
        // The backup may hold no extra messages: its message_info row count must equal the
        // source's sms row count.
        EXPECT_EQ(
            testdb::queryColumn(backup, QStringLiteral("select count(*) from message_info")).toLongLong(),
            f.rows);
    }
}

TEST_F(PhoneMmsTest, GeneratedPhoneDatabaseWithMmsConvertsWhole) {
    const QString database = path(QStringLiteral("databases/mmssms.db"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(database).absolutePath()));
    // The generator's return value is compared below with the summed sizes of the 120 image parts
    // and the length of their data.
    const std::int64_t fileBytes = samplegen::writePhoneDatabaseWithMms(
        database.toStdString(), {.seed = 4, .sms = 300, .mms = 120, .conversations = 20});
    const QString backup = path(QStringLiteral("new.db"));
    const ConversionResult result = BackupConversion(database, backup).run();
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    // 300 SMS and 120 MMS make 420 messages.
    EXPECT_EQ(result.messages, 420);
    // Every picture's bytes are there, and every MMS in date order among the SMS.
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select count(*) || ';' || sum(size) || ';' || "
                                                   "sum(has_data) from message_part where content_type = "
                                                   "'image/jpeg'")),
        QStringLiteral("120;%1;120").arg(fileBytes));
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select sum(length(data)) from message_part_data d join "
                                                   "message_part p on p.id = d.part_id where "
                                                   "p.content_type = 'image/jpeg'")),
        QString::number(fileBytes));
    // Ids follow date order: no message is dated earlier than the one with the id before it.
    EXPECT_EQ(testdb::queryColumn(backup,
                                  QStringLiteral("select count(*) from sms a join sms b on b._id = a._id + 1 "
                                                 "where b.date < a.date")),
              QStringLiteral("0"));
    // No part points at a message id that is not in sms.
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select count(*) from message_part p left join sms s "
                                                   "on s._id = p.message_id where s._id is null")),
        QStringLiteral("0"));
}

// A cancel while a large part file is being read stops the conversion
// inside the file: nothing more is done or reported, and nothing it wrote is
// left.
TEST_F(PhoneMmsTest, CancelInsideAPartFileStopsThereAndLeavesNothing) {
    // The database has the kSentGroup rows, whose picture the previous test read from
    // app_parts/PART_100.
    const QString database =
        db(QStringLiteral("mmssms.db"),
           QLatin1String(kPhoneTables) + QLatin1String(kOneSms) + QLatin1String(kSentGroup));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("app_parts"))));
    {
        QFile big(path(QStringLiteral("app_parts/PART_100")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 64 MiB of zeros, so reading the file takes many pieces and the cancel lands while it is
        // still being read.
        ASSERT_TRUE(big.resize(qint64(64) << 20));
    }
    BackupConversion conversion(database, path(QStringLiteral("new.db")));
    // The first step reported after the start is the layout part; the picture's file is next.
    bool cancelled = false;
    int reportedAfter = 0;
    // The first report with a fraction above zero cancels; any report after that is counted, and
    // none may come.
    conversion.setProgressCallback([&](double fraction) {
        if (cancelled) {
            ++reportedAfter;
        } else if (fraction > 0) {
            conversion.cancel();
            cancelled = true;
        }
    });
    EXPECT_EQ(conversion.run().status, ConversionResult::Status::Cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(reportedAfter, 0);
    // Only the source database and the part file may remain under the fixture's folder; the backup
    // and anything written beside it are gone.
    QStringList left = testdb::filesUnder(m_dir.path());
    left.sort();
    EXPECT_EQ(left, QStringList({path(QStringLiteral("app_parts/PART_100")), database}));
}

} // namespace
