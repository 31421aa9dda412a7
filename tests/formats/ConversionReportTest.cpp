// What a conversion reports about its source: dates it could not read or
// read as seconds, conversations as the new backup holds them, and what an
// XML backup says of itself against what it holds.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "support/TestDb.h"

namespace {

// thread_id and date without a type, so that each value stays as written: '7'
// as text, 7.0 as a real number.
constexpr const char* kPhoneTable =
    "create table sms(_id INTEGER PRIMARY KEY, thread_id, address TEXT, date, type INTEGER, body TEXT);";

// Fixture that only adds convert(): a fresh BackupConversion per call, with no contact files or
// other options set.
class ConversionReportTest : public FormatsFixture {
protected:
    ConversionResult convert(const QString& source, const QString& backup) {
        return BackupConversion(source, backup).run();
    }
};

// Every kind of `date` a phone database was found to hold, in one file. The
// zone is Central European: 08:00 UTC in January is 09:00 there.
TEST_F(ConversionReportTest, PhoneDatabaseDatesAreReadOrLeftEmptyAndCounted) {
    // Thirteen rows go in and six end up undated: the five with no readable date, plus the one
    // beyond year 9999, which keeps its number but gets no date text. 1609488000000 ms is 08:00
    // UTC on 1 Jan 2021, 09:00 in the zone, and "2021-01-01T10:00+02:00" is the same instant.
    // Local "2021-07-01 14:00" is in summer time, UTC+2, so 12:00 UTC is 1625140800000.
    // "2021-01-02" is local midnight, 23:00 UTC the day before, 1609542000000.
    const QString source =
        db(QStringLiteral("iso.db"),
           QString::fromLatin1(kPhoneTable) +
               QStringLiteral("insert into sms(thread_id,date,type,body) values"
                              "(1,1609488000000,1,'milliseconds'),"
                              "(1,'2021-07-01 14:00:00',1,'local text'),"
                              "(1,'2021-01-01T08:00:00.250Z',1,'UTC text with a fraction'),"
                              "(1,'2021-01-01T10:00+02:00',1,'text with an offset'),"
                              "(1,'2021-01-02',1,'a day alone'),"
                              "(1,'1609488001000',1,'a number as text'),"
                              "(1,1609488002000.0,1,'a real number'),"
                              "(1,'today',1,'words'),"
                              "(1,'2021-13-01 00:00:00',1,'no month 13'),"
                              "(1,'2021-02-29',1,'no 29 February in 2021'),"
                              "(1,x'00',1,'bytes'),"
                              "(1,400000000000000000,1,'beyond the year 9999'),"
                              "(1,NULL,1,'no date');"));
    const QString backup = path(QStringLiteral("iso.quillet.db"));
    const ConversionResult result = convert(source, backup);
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.messages, 13);
    EXPECT_EQ(result.undated, 6);
    // No dated value here is below 10^11, so the file is not taken as seconds.
    EXPECT_FALSE(result.datesInSeconds);
    EXPECT_EQ(result.notes(), QStringList{QStringLiteral("6 messages have no readable date")});
    // Oldest first, the rows without a date ahead of them in the order they came.
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select body||';'||coalesce(date,'-')||';'||"
                                                         "coalesce(date_text,'-') from sms order by _id")),
              QStringLiteral("words;-;-|no month 13;-;-|no 29 February in 2021;-;-|bytes;-;-|no date;-;-|"
                             "milliseconds;1609488000000;2021-01-01 09:00:00|"
                             "text with an offset;1609488000000;2021-01-01 09:00:00|"
                             "UTC text with a fraction;1609488000250;2021-01-01 09:00:00|"
                             "a number as text;1609488001000;2021-01-01 09:00:01|"
                             "a real number;1609488002000;2021-01-01 09:00:02|"
                             "a day alone;1609542000000;2021-01-02 00:00:00|"
                             "local text;1625140800000;2021-07-01 14:00:00|"
                             "beyond the year 9999;400000000000000000;-"));
}

// A file whose dates are all below 10^11 keeps seconds; among dates in
// milliseconds a date below 10^11 is seconds too, and counted. Dates that are
// all 0 are none of these.
TEST_F(ConversionReportTest, DatesInSecondsAreToldPerFileAndCountedPerDate) {
    // Each case fills only date; thread_id and type stay NULL.
    struct Case {
        const char* name;
        const char* rows;
        bool seconds;
        std::int64_t readAsSeconds;
        const char* texts;
    };
    // In the first case every nonzero date is small, so the whole file is seconds. 1609488001
    // becomes 1609488001000, the NULL sorts first with no text, and 0 stays the epoch, 01:00 in
    // the zone. In the second case one real millisecond date makes the file milliseconds, and the
    // two small nonzero dates are each read as seconds and counted as 2; 0 is not counted.
    const Case cases[] = {
        {"seconds", "(1609488000),(1609487999),(0),(NULL),('1609488001')", true, 0,
         "-|1970-01-01 01:00:00|2021-01-01 08:59:59|2021-01-01 09:00:00|2021-01-01 09:00:01"},
        {"one date in milliseconds among small ones", "(1609488000),(1609488000000),(0),(1609488001)", false,
         2, "1970-01-01 01:00:00|2021-01-01 09:00:00|2021-01-01 09:00:00|2021-01-01 09:00:01"},
        {"only zeros", "(0),(0)", false, 0, "1970-01-01 01:00:00|1970-01-01 01:00:00"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Source and backup share one number: index++ on the backup line increments only after its
        // name is built, so s0.db goes to s0.quillet.db.
        const QString source = db(QStringLiteral("s%1.db").arg(index),
                                  QString::fromLatin1(kPhoneTable) +
                                      QStringLiteral("insert into sms(date) values %1;").arg(c.rows));
        const QString backup = path(QStringLiteral("s%1.quillet.db").arg(index++));
        const ConversionResult result = convert(source, backup);
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(result.datesInSeconds, c.seconds);
        EXPECT_EQ(result.datesReadAsSeconds, c.readAsSeconds);
        EXPECT_EQ(testdb::queryColumn(backup,
                                      QStringLiteral("select coalesce(date_text,'-') from sms order by _id")),
                  QLatin1String(c.texts));
        // At most one of the two notes applies: the file-wide one when the whole file was seconds,
        // the per-date one when only some dates were.
        EXPECT_EQ(result.notes().contains(QStringLiteral(
                      "the dates were in seconds, not milliseconds, and were read as seconds")),
                  c.seconds);
        EXPECT_EQ(
            result.notes().contains(QStringLiteral("2 dates were in seconds, not milliseconds, and read "
                                                   "as seconds")),
            c.readAsSeconds == 2);
        if (c.seconds) {
            EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select max(date) from sms")),
                      QStringLiteral("1609488001000"));
        }
    }
}

// An XML backup with a few dates in seconds among milliseconds, as some apps
// wrote them: each small date is seconds, unless the date the phone showed
// for it names the year it has as milliseconds.
TEST_F(ConversionReportTest, XmlDatesInSecondsAmongMillisecondsAreReadEachAsItIs) {
    // Dates 1609488001 to 1609488004 are all small. The three "seconds" rows become milliseconds:
    // one has a readable date naming 2021, one has none, and one has no year. The last row's
    // readable date, 19 Jan 1970 16:04:48, is what 1609488004 ms gives (1609488 s is 18 days and
    // 15:04:48 UTC, 16:04:48 in the zone). That row stays as written and sorts first.
    const QString source = writeFile(
        QStringLiteral("mixed.xml"),
        xmlBackup(
            R"(<sms address="1" date="1609488000000" type="1" body="ms" readable_date="Jan 1, 2021 9:00:00 AM" />
                     <sms address="1" date="1609488001" type="1" body="seconds, said so" readable_date="1. jan. 2021 09:00:01" />
                     <sms address="1" date="1609488002" type="1" body="seconds, unsaid" />
                     <sms address="1" date="1609488003" type="1" body="seconds, no year" readable_date="Jan 1" />
                     <sms address="1" date="1609488004" type="1" body="1970 indeed" readable_date="19 Jan 1970 16:04:48" />)"));
    const QString backup = path(QStringLiteral("mixed.quillet.db"));
    const ConversionResult result = convert(source, backup);
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.notes(),
              QStringList{QStringLiteral("3 dates were in seconds, not milliseconds, and read as seconds")});
    EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select body||';'||date||';'||date_text from sms "
                                                         "order by _id")),
              QStringLiteral("1970 indeed;1609488004;1970-01-19 16:04:48|"
                             "ms;1609488000000;2021-01-01 09:00:00|"
                             "seconds, said so;1609488001000;2021-01-01 09:00:01|"
                             "seconds, unsaid;1609488002000;2021-01-01 09:00:02|"
                             "seconds, no year;1609488003000;2021-01-01 09:00:03"));
}

// The backup's INTEGER column stores 7, '7', ' 7' and 7.0 alike; the count is
// of what it holds, not of how the source spelled them.
TEST_F(ConversionReportTest, ConversationsAreCountedAsTheBackupHoldsThem) {
    // The source column has no type, so each value keeps its own. By INTEGER affinity the backup
    // turns ' 7', '7.0', '07' and 7.0 into 7, '1e0' into 1, '8.5' into 8.5 and -0.0 into 0. 'abc',
    // '' and the blob stay as they are, and count(distinct) skips NULL.
    const QString source = db(
        QStringLiteral("threads.db"),
        QString::fromLatin1(kPhoneTable) +
            QStringLiteral("insert into sms(thread_id,date) values(7,1),('7',2),(7.0,3),(' 7',4),('7.0',5),"
                           "('07',6),('1e0',7),(1,8),(8.5,9),('8.5',10),('abc',11),('',12),(x'37',13),"
                           "(NULL,14),(-0.0,15),(0,16);"));
    const QString backup = path(QStringLiteral("threads.quillet.db"));
    const ConversionResult result = convert(source, backup);
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(QString::number(result.conversations),
              testdb::queryColumn(backup, QStringLiteral("select count(distinct thread_id) from sms")));
    // 7, 1, 8.5, 'abc', '', x'37', 0
    EXPECT_EQ(result.conversations, 7);
}

// One XML case: raw file bytes, the number of messages the backup should end with, and the exact
// notes expected.
struct XmlCase {
    const char* name;
    QByteArray content;
    qint64 messages;
    QStringList notes;
};

// An XML declaration put before every case's root; the joined-backup case uses it twice.
const QByteArray kHeader = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n";

// count is compared with what was found, and empty <sms/> elements still count as found: count 3
// with one real and two empty messages gives only the empty-message note. A second joined backup
// adds its count, 1 + 2 = 3, so no mismatch is reported. Elements after the backup are counted at
// the top level only: <html> and <br/> make 2, and the <sms> inside <html> is not read. A broken
// tail such as <a></b> counts as 1.
const XmlCase kXmlCases[] = {
    {"the count agrees",
     kHeader + "<smses count=\"2\"><sms address=\"1\" date=\"1609488000000\" body=\"a\"/>"
               "<mms address=\"1\" date=\"1609488000000\" msg_box=\"1\"/></smses>",
     2,
     {}},
    {"the count says more than the file holds",
     kHeader + "<smses count=\"12028\"><sms address=\"1\" date=\"1609488000000\" body=\"a\"/></smses>",
     1,
     {"the file says it holds 12028 messages but 1 was found in it"}},
    {"no count at all",
     kHeader + "<smses><sms address=\"1\" date=\"1609488000000\" body=\"a\"/></smses>",
     1,
     {}},
    {"empty <sms/> are left out but were in the file",
     kHeader +
         "<smses count=\"3\"><sms/><sms address=\"1\" date=\"1609488000000\" body=\"a\"/><sms></sms></smses>",
     1,
     {"2 empty messages were left out"}},
    {"dates that are missing or cannot be read",
     kHeader +
         "<smses count=\"3\"><sms address=\"1\" date=\"today\" body=\"a\"/><sms address=\"1\" body=\"b\"/>"
         "<sms address=\"1\" date=\"1609488000000\" body=\"c\"/></smses>",
     3,
     {"2 messages have no readable date"}},
    {"a second backup joined on: its messages are read",
     kHeader + "<smses count=\"1\"><sms address=\"1\" date=\"1609488000000\" body=\"a\"/></smses>\n" +
         kHeader +
         "<smses count=\"2\"><sms address=\"2\" date=\"1609488000000\" body=\"b\"/>"
         "<sms address=\"2\" date=\"1609488000000\" body=\"c\"/></smses>",
     3,
     {"the file holds 2 backups one after another; the messages of all were read"}},
    {"something else after the backup is not read",
     kHeader + "<smses count=\"1\"><sms address=\"1\" date=\"1609488000000\" body=\"a\"/></smses>"
               "<html><sms address=\"2\" date=\"1609488000000\" body=\"b\"/></html><br/>",
     1,
     {"the file goes on after the backup with 2 other elements that were not read"}},
    {"what is not XML after the backup is not read either",
     kHeader + "<smses count=\"1\"><sms address=\"1\" date=\"1609488000000\" body=\"a\"/></smses><a></b>",
     1,
     {"the file goes on after the backup with 1 other element that was not read"}},
    {"dates in seconds",
     kHeader + "<smses count=\"2\"><sms address=\"1\" date=\"1609488000\" body=\"a\"/>"
               "<sms address=\"1\" date=\"1609487999\" body=\"b\"/></smses>",
     2,
     {"the dates were in seconds, not milliseconds, and were read as seconds"}},
};

// Each source and backup share an index, n0 to n8. The message count is checked both in the result
// and in the backup's sms table.
TEST_F(ConversionReportTest, XmlBackupSaysWhatItHeldAgainstWhatItClaims) {
    int index = 0;
    for (const XmlCase& c : kXmlCases) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(QStringLiteral("n%1.xml").arg(index), c.content);
        const QString backup = path(QStringLiteral("n%1.quillet.db").arg(index++));
        const ConversionResult result = convert(source, backup);
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(result.messages, c.messages);
        EXPECT_EQ(result.notes(), c.notes);
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from sms")).toLongLong(),
                  c.messages);
    }
    // The seconds were made milliseconds, and the text follows them.
    EXPECT_EQ(testdb::queryColumn(path(QStringLiteral("n8.quillet.db")),
                                  QStringLiteral("select date||';'||date_text from sms order by _id")),
              QStringLiteral("1609487999000;2021-01-01 08:59:59|1609488000000;2021-01-01 09:00:00"));
}

// A file cut off says what its count promised as well as where it ends.
TEST_F(ConversionReportTest, TruncatedXmlBackupComparesItsCount) {
    // The file stops inside the second sms's attributes, so only the first message counts as
    // found. The status is Truncated, yet the count note still appears.
    const QString source =
        writeFile(QStringLiteral("cut.xml"),
                  kHeader + "<smses count=\"3\"><sms address=\"1\" date=\"1609488000000\" body=\"a\"/>"
                            "<sms address=\"1\" date=\"1609488000000\" bo");
    const ConversionResult result = convert(source, path(QStringLiteral("cut.quillet.db")));
    ASSERT_EQ(result.status, ConversionResult::Status::Truncated);
    EXPECT_EQ(result.notes(),
              QStringList{QStringLiteral("the file says it holds 3 messages but 1 was found in it")});
}

} // namespace
