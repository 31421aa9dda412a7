// Files that real phones and other programs wrote, converted whole: the
// counts, and what the closing line says of each. They are kept outside the
// repository; a missing one fails.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "support/TestDb.h"

#include <sqlite3.h>

namespace {

// One real file and what converting it must give: the status, the message and conversation counts,
// and the closing notes. It may also carry one SQL query whose single value on the new backup must
// equal answer. When query stays null, that last check is skipped.
struct RealCase {
    const char* file; // under the real-data folder
    ConversionResult::Status status;
    qint64 messages;
    qint64 conversations;
    // Compared as a whole list against result.notes(), order included; an empty list means the
    // conversion must say nothing about the file.
    QStringList notes;
    const char* query = nullptr; // and what it gives on the new backup
    const char* answer = nullptr;
};

using Status = ConversionResult::Status;

// Dates in Central European time, as the fixture sets it.
const RealCase kReal[] = {
    {"android/plaso_mmssms.db",
     Status::Done,
     9,
     1,
     {},
     "select date_text||';'||body from sms order by _id limit 1",
     "2013-10-29 17:56:28;Yo Fred this is my new number."},
    {"android/hjc2_phone-f_mmssms.db",
     Status::Done,
     500,
     1,
     {},
     "select count(distinct address) from sms",
     "10"},
    {"android/wenjinchoi_SqliteCarving.mmssms.db",
     Status::Done,
     1,
     1,
     {"the dates were in seconds, not milliseconds, and were read as seconds"},
     "select date||';'||date_text from sms",
     "1357005600000;2013-01-01 03:00:00"},
    {"xml/devadvance_corrupt_attachments.xml", Status::Done, 2, 1, {}},
    {"xml/devadvance_empty.xml", Status::Done, 0, 0, {}},
    {"xml/devadvance_sample_mms.xml", Status::Done, 4, 1, {}},
    {"xml/devadvance_sample_small.xml", Status::Done, 7, 2, {}},
    {"xml/devadvance_sms_and_mms.xml",
     Status::Truncated,
     49,
     7,
     {"the file says it holds 58 messages but 49 were found in it"}},
    {"xml/devadvance_sms_small.xml", Status::Done, 12, 3, {}},
    {"xml/fkleon_emptySms.xml",
     Status::Done,
     0,
     0,
     {"the file says it holds 2444 messages but 0 were found in it"}},
    {"xml/fkleon_invalidSms.xml",
     Status::Done,
     1,
     1,
     {"1 empty message was left out", "the file says it holds 2444 messages but 2 were found in it"}},
    {"xml/fkleon_invalidSms2.xml",
     Status::Done,
     1,
     1,
     {"1 message has no readable date"},
     "select count(*) from sms where date_text is null",
     "1"},
    {"xml/fkleon_sms-and-mms.xml",
     Status::Done,
     3,
     3,
     {"the file says it holds 2 messages but 3 were found in it"}},
    {"xml/fkleon_sms-dupes.xml",
     Status::Done,
     8,
     4,
     {"the file says it holds 2444 messages but 8 were found in it"}},
    {"xml/fkleon_sms-non-dupes-2.xml", Status::Done, 2, 2, {}},
    {"xml/fkleon_sms-non-dupes.xml", Status::Done, 2, 1, {}},
    {"xml/frodeto_test-smses_e534e1c.xml",
     Status::Done,
     4,
     1,
     {"the file says it holds 12028 messages but 4 were found in it"},
     "select date_text from sms order by _id limit 1",
     "2016-09-07 10:08:01"},
};

// Adds nothing to FormatsFixture; its path() gives each backup a place in the test's own folder.
class RealDataTest : public FormatsFixture {};

// Each case gets its own numbered backup (real0, real1, …), so no case writes over another's.
TEST_F(RealDataTest, EveryFileConvertsAndSaysWhatItHolds) {
    int index = 0;
    for (const RealCase& c : kReal) {
        // One test runs every case, so the trace tags each failure with the file it came from.
        SCOPED_TRACE(c.file);
        const QString source = QStringLiteral(QUILLET_REALDATA "/") + QLatin1String(c.file);
        ASSERT_TRUE(QFile::exists(source)) << "missing: " << source.toStdString();
        const QString backup = path(QStringLiteral("real%1.quillet.db").arg(index++));
        const ConversionResult result = BackupConversion(source, backup).run();
        // A wrong status would make every later check of the case misleading, so the test stops
        // here.
        ASSERT_EQ(result.status, c.status) << result.error.toStdString();
        EXPECT_EQ(result.messages, c.messages);
        EXPECT_EQ(result.conversations, c.conversations);
        EXPECT_EQ(result.notes(), c.notes);
        // For a truncated file the result's counts and notes are still checked above; only its
        // tables are skipped.
        if (c.status == Status::Truncated)
            continue; // kept only on request
        // The backup's tables must agree with what the result reports: one sms row per message,
        // and one distinct thread_id per conversation.
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from sms")).toLongLong(),
                  c.messages);
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(distinct thread_id) from sms"))
                      .toLongLong(),
                  c.conversations);
        // For example, the seconds-dated Android case expects 1357005600000: its 1357005600
        // seconds were stored as milliseconds and shown as 2013-01-01 03:00:00 in the fixture's
        // time zone.
        if (c.query) {
            EXPECT_EQ(testdb::queryColumn(backup, QLatin1String(c.query)), QLatin1String(c.answer));
        }
    }
}

} // namespace

namespace {

// The single value of `sql` on `backup` with the source attached as "source",
// read-only and as it is.
QString withSource(const QString& backup, const QString& source, const char* sql) {
    // SQLITE_OPEN_URI makes the connection read the attach statement's file: name, with its
    // ?immutable=1, as a URI rather than a plain path.
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(backup.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        // immutable=1 has SQLite read the source without locks or journal recovery, so it is read
        // as it stands on disk.
        const QByteArray attach = "attach 'file:" + source.toUtf8() + "?immutable=1' as source";
        sqlite3_stmt* statement = nullptr;
        // If the attach, the prepare or the first step fails, or the query gives no row, the
        // connection's error message is returned in place of a value. A comparison then fails and
        // shows that message.
        if (sqlite3_exec(db, attach.constData(), nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        else
            value = QString::fromUtf8(sqlite3_errmsg(db));
        // sqlite3_finalize on a null statement does nothing, so this runs whether or not the
        // prepare succeeded.
        sqlite3_finalize(statement);
    }
    // This runs even when the open failed, because sqlite3_open_v2 can still hand back a handle
    // that must be released.
    sqlite3_close(db);
    return value;
}

// Every message of the iPhone databases comes through with its text, checked
// against the source read here with SQL of its own.
TEST_F(RealDataTest, IphoneDatabasesKeepEveryMessage) {
    // Both files must be present before either is converted.
    const QString ios13 = QStringLiteral(QUILLET_REALDATA "/ios/cs426_magnet2020_sms.db");
    const QString ios5 = QStringLiteral(QUILLET_REALDATA "/ios/eichbaumj_Logical_sms.db");
    for (const QString& source : {ios13, ios5})
        ASSERT_TRUE(QFile::exists(source)) << "missing: " << source.toStdString();

    const QString backup13 = path(QStringLiteral("ios13.quillet.db"));
    ConversionResult result = BackupConversion(ios13, backup13).run();
    ASSERT_EQ(result.status, Status::Done) << result.error.toStdString();
    // Only a path is given, so this checks that the source was recognised as an iPhone database.
    EXPECT_EQ(result.source, SourceKind::IphoneDatabase);
    EXPECT_EQ(result.messages, 105);
    EXPECT_EQ(result.conversations, 7);
    // These seven are checked once more below, part by part.
    EXPECT_EQ(result.notes(),
              QStringList{QStringLiteral(
                  "7 attachments were not in the source; each is kept with its name and size and a note")});
    // The text of each row, an attachment's line where its object mark stood
    // (here they stand first or alone); the sender's handle; sent or received.
    EXPECT_EQ(
        withSource(backup13, ios13,
                   "select count(*) from sms s join message_info i on i.message_id = s._id "
                   "join source.message m on m.ROWID = i.source_id "
                   "left join source.handle h on h.ROWID = m.handle_id "
                   "where (substr(s.body, 1, length(replace(m.text, char(65532), ''))) = "
                   "replace(m.text, char(65532), '') or (m.text like char(65532) || '_%' and "
                   "s.body like '[attachment: %]' || char(10) || substr(m.text, 2))) and s.address = h.id "
                   "and s.type = case m.is_from_me when 1 then 2 else 1 end "
                   "and s.date = 978307200000 + m.date / 1000000"),
        QStringLiteral("105"));
    // The first two parts by id keep the attachments' transfer names, whatever the stored file is
    // called.
    EXPECT_EQ(
        testdb::queryColumn(backup13, QStringLiteral("select group_concat(name, '|') from (select name from "
                                                     "message_part order by id limit 2)")),
        QStringLiteral("IMG_0066.HEIC|IMG_0067.jpg"));
    // Each attachment missing from the source becomes a part with no data but a positive size and
    // the note text. The count must match the seven in the result's note.
    EXPECT_EQ(testdb::queryColumn(backup13,
                                  QStringLiteral("select count(*) from message_part where has_data = 0 and "
                                                 "note = 'its data was not in the source' and size > 0")),
              QStringLiteral("7"));

    const QString backup5 = path(QStringLiteral("ios5.quillet.db"));
    // The result is reused, but this conversion is independent of the first.
    result = BackupConversion(ios5, backup5).run();
    ASSERT_EQ(result.status, Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.messages, 4);
    // The rows below keep each address as the source wrote it. So one number appears as (209)
    // 598-1933 on sent rows and +12095981933 on a received one, while only two conversations are
    // counted.
    EXPECT_EQ(result.conversations, 2);
    // SMS dates of this generation are seconds since 1970, shown in CET.
    EXPECT_EQ(
        testdb::queryColumn(backup5, QStringLiteral("select group_concat(date_text || ';' || type || ';' || "
                                                    "address || ';' || body, '|') from sms")),
        QStringLiteral(
            "2012-03-11 03:08:09;2;(209) 598-1933;Check it ouy\n[attachment: image/jpeg IMG_3766.jpg]|"
            "2012-03-11 03:08:44;2;(209) 598-1933;Out I mean|"
            "2012-03-11 03:08:54;1;+12095981933;Sweet|"
            "2012-04-27 01:56:13;2;(209) 649-0617;Sending this prior to the logical. This will not "
            "be deleted "));
}

} // namespace
