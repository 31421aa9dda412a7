/*
 * Tests the sample data generators. writeSampleBackup output is checked with SQL through the
 * testdb helpers. XML backups with pictures are converted with BackupConversion and their stored
 * parts compared with the pictures written. The file also checks overlapping monthly XML backups,
 * an XML backup carrying a phone database's dates, and byte-for-byte repeatable iPhone backups.
 * Each test gets a fresh temporary directory that is deleted with the fixture.
 */
#include "samplegen/SampleGenerator.h"
#include "samplegen/IphoneSamples.h"

#include "formats/BackupConversion.h"

#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class SampleGeneratorTest : public ::testing::Test {
protected:
    QString write(const QString& name, const samplegen::Options& options = {}) {
        const QString path = m_dir.filePath(name);
        samplegen::writeSampleBackup(path.toStdString(), options);
        return path;
    }
    // A file that cannot be opened reads as empty, so a missing output fails the comparisons
    // instead of throwing.
    static QByteArray bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // QString::toInt gives 0 for a result that is not a number.
    static int count(const QString& path, const QString& sql) {
        return testdb::queryColumn(path, sql).toInt();
    }

    QTemporaryDir m_dir;
};

// Options are seed, messages and conversations in that order. Equal options must give identical
// bytes, and a different seed must change them.
TEST_F(SampleGeneratorTest, SameSeedGivesSameFileAndOtherSeedDiffers) {
    const QByteArray first = bytes(write(QStringLiteral("a.db"), {7, 400, 40}));
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, bytes(write(QStringLiteral("b.db"), {7, 400, 40})));
    EXPECT_NE(first, bytes(write(QStringLiteral("c.db"), {8, 400, 40})));
}

TEST_F(SampleGeneratorTest, HonoursRowAndConversationCounts) {
    struct Case {
        int messages;
        int conversations;
        int expectedThreads;
    };
    // There are as many threads as conversations, but never more than there are messages ({5, 9}
    // gives 5). The count is 0 when either count is 0: count(distinct) ignores nulls, so four
    // messages with no thread id count as none.
    const Case cases[] = {{400, 40, 40}, {3000, 500, 500}, {20, 20, 20}, {5, 9, 5},
                          {1, 1, 1},     {0, 3, 0},        {4, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.messages << " messages, " << c.conversations << " conversations");
        // Each case writes over the same file, which relies on the generator replacing an existing
        // target.
        const QString path = write(QStringLiteral("counts.db"), {3, c.messages, c.conversations});
        EXPECT_EQ(count(path, QStringLiteral("select count(*) from sms")), c.messages);
        EXPECT_EQ(count(path, QStringLiteral("select count(distinct thread_id) from sms")),
                  c.expectedThreads);
        // Ids run from 1 to n without gaps. coalesce makes an empty table compare 0 = 0 and still
        // pass.
        EXPECT_EQ(count(path, QStringLiteral("select coalesce(max(_id), 0) = count(*) from sms")), 1);
        // Dates rise through the file and the text matches the milliseconds.
        EXPECT_EQ(count(path, QStringLiteral("select count(*) from sms a join sms b on b._id = a._id + 1 "
                                             "where b.date <= a.date")),
                  0);
        // date is milliseconds since the Unix epoch and date_text is its UTC form to the second. A
        // null date_text compares as null, so such rows are not counted here.
        EXPECT_EQ(count(path, QStringLiteral("select count(*) from sms where date_text <> "
                                             "strftime('%Y-%m-%d %H:%M:%S', date / 1000, 'unixepoch')")),
                  0);
    }
}

// The default sample must hold at least one row for each condition. These cover nulls in every
// column, type values inside and outside the usual set, a very long body, a literal percent sign,
// an apostrophe, CRLF and a bare LF, quotes, both separators, several non-Latin scripts and
// several address shapes.
TEST_F(SampleGeneratorTest, DefaultSampleHoldsTheAwkwardCases) {
    const QString path = write(QStringLiteral("default.db"));
    const QString cases[] = {
        QStringLiteral("address is null"),
        QStringLiteral("body is null"),
        QStringLiteral("date_text is null"),
        QStringLiteral("thread_id is null"),
        QStringLiteral("type is null"),
        QStringLiteral("type = 0"),
        QStringLiteral("type = 7"),
        QStringLiteral("type = 99"),
        QStringLiteral("type = 1"),
        QStringLiteral("type = 2"),
        QStringLiteral("type = 3"),
        QStringLiteral("type = 4"),
        QStringLiteral("type = 5"),
        QStringLiteral("type = 6"),
        QStringLiteral("length(body) > 10000"),
        QStringLiteral("body like '%50\\%%' escape '\\'"),
        QStringLiteral("body like '%don''t%'"),
        QStringLiteral("instr(body, char(13, 10)) > 0"),
        QStringLiteral("body glob '*[^' || char(13) || ']' || char(10) || '*'"),
        QStringLiteral("instr(body, '\"') > 0"),
        QStringLiteral("instr(body, ';') > 0 and instr(body, ',') > 0"),
        QStringLiteral("instr(body, '\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466') > 0"),
        QStringLiteral("instr(body, '\U0001F1EC\U0001F1E7') > 0"),
        QStringLiteral("instr(body, '\u4F60\u597D') > 0"),
        QStringLiteral("instr(body, '\u0645\u0631\u062D\u0628\u0627') > 0"),
        QStringLiteral("instr(body, '\u05E9\u05DC\u05D5\u05DD') > 0"),
        QStringLiteral("address glob '+44 7[0-9][0-9][0-9] [0-9][0-9][0-9][0-9][0-9][0-9]'"),
        QStringLiteral("address glob '+447[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'"),
        QStringLiteral("address glob '07[0-9][0-9][0-9] [0-9][0-9][0-9][0-9][0-9][0-9]'"),
        QStringLiteral("address glob '[0-9][0-9][0-9][0-9][0-9]'"),
        QStringLiteral("address = 'BANK-ALERT'"),
        QStringLiteral("address = 'Quillet'"),
    };
    for (const QString& condition : cases)
        EXPECT_GT(count(path, QStringLiteral("select count(*) from sms where ") + condition), 0)
            << condition.toStdString();

    // Mostly one address per conversation, but some phones stored two forms of the number.
    const int mixed =
        count(path, QStringLiteral("select count(*) from (select thread_id from sms where thread_id "
                                   "is not null group by thread_id having count(distinct address) > 1)"));
    // Threads with more than one distinct address exist but stay under 20.
    EXPECT_GT(mixed, 0);
    EXPECT_LT(mixed, 40 / 2);
}

// Writing over an existing database leaves only the target in the folder, so nothing written on
// the way remains. A target in a missing folder throws runtime_error and adds no file.
TEST_F(SampleGeneratorTest, ReplacesTargetAndLeavesNoTemporaryFile) {
    const QString path = m_dir.filePath(QStringLiteral("target.db"));
    testdb::makeDb(path, QStringLiteral("create table other(x)"));
    write(QStringLiteral("target.db"), {1, 10, 2});
    EXPECT_EQ(count(path, QStringLiteral("select count(*) from sms")), 10);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("target.db")});

    const QString missing = m_dir.filePath(QStringLiteral("no-such-dir/x.db"));
    EXPECT_THROW(samplegen::writeSampleBackup(missing.toStdString(), {}), std::runtime_error);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("target.db")});
}

} // namespace

namespace {

// The pictures come to the bytes asked for, their base64 copy decodes to
// them in order, and the backup converts with groups, names and every picture.
TEST_F(SampleGeneratorTest, XmlWithPicturesConvertsWithEveryPicture) {
    samplegen::XmlPictureOptions options;
    options.sms = 60;
    options.mms = 41;
    options.conversations = 8;
    options.pictureBytes = 999999; // pictures are a multiple of three
    options.maxPictureBytes = 40000;
    options.base64Path = m_dir.filePath(QStringLiteral("pictures.b64")).toStdString();
    const QString xml = m_dir.filePath(QStringLiteral("p.xml"));
    samplegen::writeXmlBackupWithPictures(xml.toStdString(), options);
    const QString backup = m_dir.filePath(QStringLiteral("p.db"));
    const ConversionResult result = BackupConversion(xml, backup).run();
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    // 60 SMS plus 41 MMS give 101 converted messages.
    EXPECT_EQ(result.messages, 101);

    // Pictures are listed by source id, which is the order they were written in the XML.
    const QString pictures = QStringLiteral("select id from message_part p join message_info i on "
                                            "i.message_id=p.message_id where content_type='image/jpeg' "
                                            "order by i.source_id");
    EXPECT_EQ(count(backup, QStringLiteral("select count(*) from (%1)").arg(pictures)), 41);
    // The picture sizes add up exactly to pictureBytes, and no part exceeds maxPictureBytes.
    EXPECT_EQ(
        count(backup, QStringLiteral("select sum(size) from message_part where content_type='image/jpeg'")),
        999999);
    EXPECT_LE(count(backup, QStringLiteral("select max(size) from message_part")), 40000);
    // The base64 copy, decoded and hexed, must equal each picture's chunks joined in seq order,
    // picture after picture. That proves the chunks reassemble in order. toUpper matches SQLite's
    // uppercase hex().
    EXPECT_EQ(
        QByteArray::fromBase64(bytes(QString::fromStdString(options.base64Path))).toHex().toUpper(),
        testdb::queryColumn(backup, QStringLiteral("select group_concat(b,'') from (select "
                                                   "(select group_concat(hex(data),'') from (select data "
                                                   "from message_part_data where part_id=j.id order by "
                                                   "seq)) as b from (%1) as j)")
                                        .arg(pictures))
            .toLatin1());
    EXPECT_EQ(count(backup, QStringLiteral("select count(*) from conversation where is_group=1")) > 0, true);
    EXPECT_GT(count(backup, QStringLiteral("select count(*) from person where name is not null")), 0);
}

// Each monthly backup repeats the second half of the one before, element for
// element, and all.xml holds every element of them once.
TEST_F(SampleGeneratorTest, MonthlyXmlBackupsOverlapByHalfAndAllHoldsEachOnce) {
    // Three backups of 40 messages, each repeating the previous one's last 20, give 40 + 20 + 20 =
    // 80 distinct messages, which the writer returns.
    samplegen::MonthlyXmlOptions options;
    options.backups = 3;
    options.messagesPerBackup = 40;
    options.conversations = 5;
    options.mmsPercent = 25;
    options.maxPictureBytes = 3000;
    const QString folder = m_dir.filePath(QStringLiteral("monthly"));
    EXPECT_EQ(samplegen::writeMonthlyXmlBackups(folder.toStdString(), options), 80);
    // One indented sms or mms element, matched lazily to its self-closing end or closing tag.
    const QRegularExpression element(QStringLiteral("  <(sms|mms)[\\s\\S]*?(/>|</mms>)\n"));
    const auto elements = [&](const QString& name) {
        QStringList found;
        const QString text = QString::fromUtf8(bytes(QDir(folder).filePath(name)));
        for (auto match = element.globalMatch(text); match.hasNext();)
            found << match.next().captured(0);
        return found;
    };
    const QStringList all = elements(QStringLiteral("all.xml"));
    ASSERT_EQ(all.size(), 80);
    // All 80 elements of all.xml are distinct.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 80);
    EXPECT_TRUE(all.join(QString()).contains(QStringLiteral("<mms")));
    QStringList months;
    for (const char* name : {"month-01.xml", "month-02.xml", "month-03.xml"}) {
        const QStringList month = elements(QLatin1String(name));
        EXPECT_EQ(month.size(), 40) << name;
        months += month;
    }
    const QSet<QString> distinct(months.begin(), months.end());
    EXPECT_EQ(distinct, QSet<QString>(all.begin(), all.end()));
    // 120 elements across the months, minus 80 distinct, leaves 40: two halves of 20, each written
    // twice.
    EXPECT_EQ(months.size() - distinct.size(), 40); // two halves, each in two backups
}

// The XML backup of a phone database holds its messages at the phone's dates.
TEST_F(SampleGeneratorTest, XmlOfPhoneHasThePhoneDatabasesDates) {
    // The database and the XML share seed and counts. With phoneDates set, the XML's sms dates in
    // document order must equal the database's dates in _id order.
    const samplegen::Options phone{5, 3000, 30};
    const QString database = m_dir.filePath(QStringLiteral("phone.db"));
    const QString xml = m_dir.filePath(QStringLiteral("phone.xml"));
    samplegen::writePhoneDatabase(database.toStdString(), phone);
    samplegen::writeXmlBackup(xml.toStdString(),
                              {.seed = 5, .sms = 3000, .mms = 0, .conversations = 30, .phoneDates = true});
    QStringList dates;
    const QRegularExpression date(QStringLiteral("<sms [^>]*? date=\"(\\d+)\""));
    for (auto match = date.globalMatch(QString::fromUtf8(bytes(xml))); match.hasNext();)
        dates << match.next().captured(1);
    EXPECT_EQ(dates.join(QLatin1Char(',')),
              testdb::queryColumn(database, QStringLiteral("select group_concat(date) from "
                                                           "(select date from sms order by _id)")));
}

// The same options give the same iPhone backup, byte for byte; attachment
// files are where their fileID says.
TEST_F(SampleGeneratorTest, IphoneBackupIsTheSameForTheSameSeed) {
    // The two writes go to separate folders, which must match in file names and in every file's
    // bytes.
    samplegen::IphoneOptions options;
    options.messages = 120;
    options.attachments = 6;
    const QString first = m_dir.filePath(QStringLiteral("first"));
    const QString second = m_dir.filePath(QStringLiteral("second"));
    const samplegen::IphoneCounts counts = samplegen::writeIphoneBackup(first.toStdString(), options);
    samplegen::writeIphoneBackup(second.toStdString(), options);
    const auto relative = [](const QString& folder) {
        QStringList names;
        for (const QString& file : testdb::filesUnder(folder))
            names << QDir(folder).relativeFilePath(file);
        names.sort();
        return names;
    };
    const QStringList files = relative(first);
    EXPECT_EQ(files, relative(second));
    for (const QString& file : files)
        EXPECT_EQ(bytes(first + QLatin1Char('/') + file), bytes(second + QLatin1Char('/') + file))
            << file.toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28")));
    EXPECT_EQ(counts.attachments, 6);
    // One in five attachments is listed but was not backed up.
    EXPECT_EQ(files.size(), 3 + 1 + 5);
}

} // namespace
