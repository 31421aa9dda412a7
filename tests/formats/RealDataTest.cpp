// Files that real phones and other programs wrote, converted whole: the
// counts, and what the closing line says of each. They are kept outside the
// repository; a missing one fails.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "support/TestDb.h"

namespace {

struct RealCase {
    const char* file; // under the real-data folder
    ConversionResult::Status status;
    qint64 messages;
    qint64 conversations;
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

class RealDataTest : public FormatsFixture {};

TEST_F(RealDataTest, EveryFileConvertsAndSaysWhatItHolds) {
    int index = 0;
    for (const RealCase& c : kReal) {
        SCOPED_TRACE(c.file);
        const QString source = QStringLiteral(QUILLET_REALDATA "/") + QLatin1String(c.file);
        ASSERT_TRUE(QFile::exists(source)) << "missing: " << source.toStdString();
        const QString backup = path(QStringLiteral("real%1.quillet.db").arg(index++));
        const ConversionResult result = BackupConversion(source, backup).run();
        ASSERT_EQ(result.status, c.status) << result.error.toStdString();
        EXPECT_EQ(result.messages, c.messages);
        EXPECT_EQ(result.conversations, c.conversations);
        EXPECT_EQ(result.notes(), c.notes);
        if (c.status == Status::Truncated)
            continue; // kept only on request
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from sms")).toLongLong(),
                  c.messages);
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(distinct thread_id) from sms"))
                      .toLongLong(),
                  c.conversations);
        if (c.query) {
            EXPECT_EQ(testdb::queryColumn(backup, QLatin1String(c.query)), QLatin1String(c.answer));
        }
    }
}

} // namespace
