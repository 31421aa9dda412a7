// Telling files apart by content, the phone's own database, the local time
// zone, and what a conversion leaves behind.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "formats/SourceKind.h"
#include "formats/reading/LocalDateText.h"
#include "samplegen/SampleGenerator.h"
#include "support/TestDb.h"
#ifndef _WIN32
#include "support/TestFifo.h"
#endif

#include <sqlite3.h>

#include <functional>

namespace {

// make builds the file in the fixture's folder and returns its path. A non-empty reason must
// appear somewhere in the reported reason; an empty one requires an empty reason.
struct KindCase {
    const char* name;
    std::function<QString(FormatsFixture&)> make;
    SourceKind kind;
    const char* reason; // a part of the reason; empty when there is none
};

class SourceTest : public FormatsFixture {};

// An sms table with thread_id, date, type and body but no date_text column, which the cases below
// expect to be read as the phone's own database.
constexpr const char* kPhoneTable =
    "create table sms(_id INTEGER PRIMARY KEY AUTOINCREMENT, thread_id INTEGER, "
    "address TEXT, person INTEGER, date INTEGER, date_sent INTEGER, type INTEGER, "
    "body TEXT, seen INTEGER);";

TEST_F(SourceTest, RecognisesFilesByContentNeverByName) {
#ifndef _WIN32 // Windows keeps its named pipes out of the file system
    // Created up front so that the last case's path is a FIFO when it runs. The object lives until
    // the test ends.
    const TestFifo pipe(path(QStringLiteral("pipe.xml")));
#endif
    // Names are chosen to contradict content (a database named .xml, XML named .db), so each
    // verdict can only come from what the file holds.
    const KindCase cases[] = {
        {"a Quillet backup, named like XML",
         [](FormatsFixture& f) { return f.db("backup.xml", testdb::kSmsTable); }, SourceKind::QuilletBackup,
         ""},
        {"the phone's own database", [](FormatsFixture& f) { return f.db("mmssms.quillet.db", kPhoneTable); },
         SourceKind::AndroidDatabase, ""},
        {"an XML backup named .db", [](FormatsFixture& f) { return f.writeFile("x.db", xmlBackup("")); },
         SourceKind::XmlBackup, ""},
        {"text", [](FormatsFixture& f) { return f.writeFile("t.db", "hello"); }, SourceKind::Unsupported,
         "a text file, not a database or an XML backup"},
        {"a damaged header",
         [](FormatsFixture& f) {
             // The 16-byte SQLite header followed by 200 bytes of 0x7f. The start looks like a
             // database, so the reason is SQLite's own "file is not a database" rather than a
             // text-file verdict.
             return f.writeFile("h.db", QByteArray("SQLite format 3\0", 16) + QByteArray(200, '\x7f'));
         },
         SourceKind::Unsupported, "file is not a database"},
        {"no table sms", [](FormatsFixture& f) { return f.db("n.db", "create table mms(_id);"); },
         SourceKind::Unsupported, "no table sms"},
        {"the newer messaging app's database under the old name",
         [](FormatsFixture& f) {
             // These four tables under the old phone name are recognised and named as the newer
             // app's database instead of getting the generic "no table sms".
             return f.db("mmssms.db", "create table conversations(_id); create table messages(_id); "
                                      "create table parts(_id); create table participants(_id);");
         },
         SourceKind::Unsupported, "the database of the phone's newer messaging app"},
        {"an iPhone's database whose message is a view",
         [](FormatsFixture& f) {
             return f.db("v.db",
                         "create table m(ROWID INTEGER PRIMARY KEY, text, date); create table handle(id);"
                         "create view message as select * from m;");
         },
         SourceKind::Unsupported, "an iPhone's message database whose message is a view, not a table"},
        {"an iPhone's database whose handle is a view",
         [](FormatsFixture& f) {
             return f.db("h2.db",
                         "create table message(ROWID INTEGER PRIMARY KEY, text, date); create table h(id);"
                         "create view handle as select * from h;");
         },
         SourceKind::Unsupported, "an iPhone's message database whose handle is a view, not a table"},
        {"neither date_text nor date",
         [](FormatsFixture& f) { return f.db("d.db", "create table sms(_id, thread_id, address, type);"); },
         SourceKind::Unsupported,
         "the table sms has neither a column date_text nor a column date, and no column body"},
        {"the phone's table without body and type",
         [](FormatsFixture& f) { return f.db("b.db", "create table sms(_id, thread_id, address, date);"); },
         SourceKind::Unsupported, "the table sms has no columns body, type"},
        {"a backup whose date_text is a generated column",
         [](FormatsFixture& f) {
             // A generated date_text column still counts as a Quillet backup.
             return f.db("g.db", "create table sms(_id INTEGER PRIMARY KEY, thread_id, address, body, type, "
                                 "date INTEGER, date_text TEXT GENERATED ALWAYS AS (date / 1000));");
         },
         SourceKind::QuilletBackup, ""},
        {"the phone's table only in the -wal file",
         [](FormatsFixture& f) {
             // The main file holds only table other, and the phone table exists only in the -wal
             // file, so identification has to see the WAL's contents to find it.
             testdb::makeWalCopy(f.path("w.db"), "create table other(x);", kPhoneTable);
             return f.path("w.db");
         },
         SourceKind::AndroidDatabase, ""},
        {"date_text but no thread_id",
         [](FormatsFixture& f) {
             return f.db("t.db", "create table sms(_id, address, date_text, body, type);");
         },
         SourceKind::Unsupported, "the table sms has no column thread_id"},
        {"XML of another kind",
         [](FormatsFixture& f) { return f.writeFile("o.xml", "<?xml version='1.0'?><html/>"); },
         SourceKind::Unsupported, "root is <html>"},
        {"XML declaring entities",
         [](FormatsFixture& f) { return f.writeFile("e.xml", "<!DOCTYPE x [<!ENTITY a 'b'>]><smses/>"); },
         SourceKind::Unsupported, "declares entities"},
        {"no file", [](FormatsFixture& f) { return f.path("missing.db"); }, SourceKind::Unsupported,
         "no file at this path"},
        {"an empty file", [](FormatsFixture& f) { return f.writeFile("empty", ""); }, SourceKind::Unsupported,
         "the file is empty"},
        {"a folder",
         [](FormatsFixture& f) {
             // A directory named like a database, to check that the kind is told before any
             // attempt to open it.
             QDir().mkdir(f.path("folder.db"));
             return f.path("folder.db");
         },
         SourceKind::Unsupported, "a folder, not a file"},
#ifndef _WIN32
        {"a named pipe, which would wait for ever for a writer",
         [](FormatsFixture& f) { return f.path("pipe.xml"); }, SourceKind::Unsupported,
         "a named pipe (FIFO), not a file"},
#endif
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is made anew for each case.
        const SourceInfo info = identifySource(c.make(*this));
        EXPECT_EQ(info.kind, c.kind);
        // An empty reason string means the case must report no reason at all.
        if (*c.reason)
            EXPECT_TRUE(info.reason.contains(QLatin1String(c.reason))) << info.reason.toStdString();
        else
            EXPECT_EQ(info.reason.toStdString(), "");
    }
}

TEST_F(SourceTest, FileLockedByAnotherProgramIsSaidSo) {
    const QString file = db(QStringLiteral("locked.db"), testdb::kSmsTable);
    sqlite3* other = nullptr;
    // A second connection takes an exclusive lock and keeps an insert pending, so identifySource
    // meets a database it cannot read.
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "begin exclusive; insert into sms(body) values('x')", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const SourceInfo info = identifySource(file);
    // Closed only after identifySource has returned, so the lock is held for the whole
    // identification.
    sqlite3_close_v2(other);
    EXPECT_EQ(info.kind, SourceKind::Unsupported);
    // The full reason is compared here, not just a part of it.
    EXPECT_EQ(info.reason, QStringLiteral("the file is locked by another program"));
}

TEST_F(SourceTest, PhoneDatabaseConvertsInDateOrderAndStaysUntouched) {
    // Extra columns and tables, a trigger, no read or status, WAL mode; rows
    // not in date order, a tie, and a row without conversation or text.
    const QString source = db(
        QStringLiteral("mmssms.db"),
        QString::fromLatin1(kPhoneTable) +
            QStringLiteral(
                "create table threads(_id INTEGER PRIMARY KEY, message_count INTEGER DEFAULT 0);"
                "create trigger count_on_insert after insert on sms begin "
                "update threads set message_count = message_count + 1 where _id = new.thread_id; end;"
                "insert into sms(thread_id,address,date,type,body) values(7,'a',1625140800000,2,'summer');"
                "insert into sms(thread_id,address,date,type,body) values(3,'b',1609488000000,1,'tie first');"
                "insert into sms(thread_id,address,date,type,body) values(3,'b',1609488000000,1,'tie "
                "second');"
                "insert into sms(thread_id,address,date,type,body) values(NULL,NULL,1609487999000,1,NULL);"
                "PRAGMA journal_mode=WAL;"));
    // The source's bytes before conversion, compared after it to show that the trigger, the WAL
    // setting and the rows were not touched.
    const QByteArray before = bytes(source);

    BackupConversion conversion(source, path(QStringLiteral("new.db")));
    const ConversionResult result = conversion.run();
    ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
    EXPECT_EQ(result.source, SourceKind::AndroidDatabase);
    // The row with no thread, address or body still counts as a message. The conversation count
    // covers only threads 3 and 7.
    EXPECT_EQ(result.messages, 4);
    EXPECT_EQ(result.conversations, 2);
    // New _ids follow date order: the NULL row is earliest and becomes 1, and the tied rows keep
    // their insertion order. read is NULL throughout because the source has no such column.
    EXPECT_EQ(
        testdb::queryColumn(
            path(QStringLiteral("new.db")),
            QStringLiteral("select _id||';'||coalesce(thread_id,'-')||';'||coalesce(address,'-')"
                           "||';'||date_text||';'||type||';'||coalesce(body,'-')||';'||"
                           "coalesce(read,'-') from sms order by _id")),
        QStringLiteral("1;-;-;2021-01-01 08:59:59;1;-;-|2;3;b;2021-01-01 09:00:00;1;tie first;-|"
                       "3;3;b;2021-01-01 09:00:00;1;tie second;-|4;7;a;2021-07-01 14:00:00;2;summer;-"));
    // The output is itself accepted as a Quillet backup.
    EXPECT_EQ(identifySource(path(QStringLiteral("new.db"))).kind, SourceKind::QuilletBackup);
    EXPECT_EQ(bytes(source), before);
    // Only the source and the new backup remain, with no -wal or -shm left beside either.
    EXPECT_EQ(entries(), QStringList({QStringLiteral("mmssms.db"), QStringLiteral("new.db")}));
}

// The conversion finds each source row again by its rowid. A table without
// one, or whose every name for it is a column, converts all the same.
TEST_F(SourceTest, PhoneTableWithoutAUsableRowidConvertsTheSame) {
    // Source _ids are inserted out of date order, and the tie is inserted with 9 before 4.
    const char* rows = "insert into sms(_id,thread_id,address,date,type,body) values"
                       "(9,3,'b',1609488000000,1,'second'),(4,3,'b',1609488000000,1,'first'),"
                       "(2,7,'a',1625140800000,2,'summer'),(5,NULL,NULL,1609487999000,1,NULL);";
    const struct {
        const char* name;
        const char* table;
    } cases[] = {
        {"a plain table", "create table sms(_id INTEGER PRIMARY KEY, thread_id, address, date, type, body);"},
        {"without rowid",
         "create table sms(_id INTEGER PRIMARY KEY, thread_id, address, date, type, body) without rowid;"},
        {"every rowid name a column",
         "create table sms(_id INTEGER, thread_id, address, date, type, body, rowid, _rowid_, oid);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Spaces become hyphens, so each case gets a file name of its own.
        const QString name = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString source =
            db(name + QStringLiteral(".db"), QString::fromLatin1(c.table) + QLatin1String(rows));
        const QString backup = path(name + QStringLiteral(".quillet.db"));
        const ConversionResult result = BackupConversion(source, backup).run();
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        // In all three tables the tie comes out with source _id 4 before 9, and source_id carries
        // the source _id. This holds even where _id is not the rowid and every rowid name is taken
        // by a column.
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select s._id||';'||coalesce(body,'-')||';'||"
                                                             "i.source_id from sms s join message_info i "
                                                             "on i.message_id = s._id order by s._id")),
                  QStringLiteral("1;-;5|2;first;4|3;second;9|4;summer;2"));
    }
}

// A phone database copied off while its program had it open: most of its
// rows are only in its -wal file. Every row is converted, nothing appears
// beside the source (no -shm), and the private copy read in Quillet's cache
// folder is gone afterwards, also when the conversion is cancelled.
TEST_F(SourceTest, PhoneDatabaseWithRowsOnlyInItsWalConvertsWholeAndLeavesNothingBehind) {
    // A folder of its own, so the listing shows exactly what lies beside the source.
    const QString folder = path(QStringLiteral("phone"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString source = folder + QStringLiteral("/mmssms.db");
    // One row goes into the main file and 2999 into the -wal file only, 3000 in all.
    testdb::makeWalCopy(
        source,
        QString::fromLatin1(kPhoneTable) +
            "insert into sms(thread_id,address,date,type,body) values(1,'a',1600000000000,1,'x');",
        "with recursive n(i) as (select 1 union all select i+1 from n where i<2999) "
        "insert into sms(thread_id,address,date,type,body) "
        "select i%7,'b',1600000000000+i,2,'m'||i from n;");
    // Hidden and system files are listed too, so that a stray -shm would show.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    ASSERT_EQ(before, QStringList({QStringLiteral("mmssms.db"), QStringLiteral("mmssms.db-wal")}));
    const QByteArray walBefore = bytes(source + QStringLiteral("-wal"));
    const QByteArray dbBefore = bytes(source);

    QTemporaryDir cache;
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // The cache location is pointed at a temporary folder so the private copy can be looked for
    // afterwards. The old value is restored at the end.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "whole");
        const QString backup = path(cancel ? QStringLiteral("cancelled.db") : QStringLiteral("new.db"));
        BackupConversion conversion(source, backup);
        if (cancel)
            conversion.setProgressCallback([&conversion](double) { conversion.cancel(); });
        const ConversionResult result = conversion.run();
        if (cancel) {
            EXPECT_EQ(result.status, ConversionResult::Status::Cancelled);
            // A cancelled run leaves no backup file.
            EXPECT_FALSE(QFile::exists(backup));
        } else {
            ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
            EXPECT_EQ(result.messages, 3000);
            EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from sms")),
                      QStringLiteral("3000"));
        }
        // The same checks run after both the whole and the cancelled run: the folder, the database
        // and the -wal file are unchanged, and the cache folder is empty.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), before);
        EXPECT_EQ(bytes(source), dbBefore);
        EXPECT_EQ(bytes(source + QStringLiteral("-wal")), walBefore);
        EXPECT_EQ(testdb::filesUnder(cache.path()), QStringList());
    }
    // An empty saved value is treated as unset, and the variable is removed.
    if (savedCache.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", savedCache);
}

// Faults of the source are said to be the source's, never the new backup's,
// and the new backup is not left behind.
TEST_F(SourceTest, FaultsOfTheSourceAreBlamedOnTheSource) {
    // 2000 rows with a 100-character body each make the file reach well past the page overwritten
    // below.
    const QString damaged =
        db(QStringLiteral("damaged.db"),
           QString::fromLatin1(kPhoneTable) +
               "with recursive n(i) as (select 1 union all select i+1 from n where i<2000) "
               "insert into sms(thread_id,address,date,type,body) "
               "select i%5,'a'||i,1600000000000+i,1,printf('%.*c',100,'x') from n;");
    {
        // The scope closes the file before any conversion opens it.
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Seeks to byte 81920 and overwrites 4096 bytes with 0xAB. At SQLite's default page size
        // that is exactly one page inside the table.
        ASSERT_TRUE(file.seek(20 * 4096));
        file.write(QByteArray(4096, '\xAB'));
    }
    // An index in an order only the phone's program knows.
    const QString collated = path(QStringLiteral("collated.db"));
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(collated.toUtf8().constData(), &handle), SQLITE_OK);
    // The collation exists only on this connection, so the index built with it cannot be used by a
    // connection that lacks it. It compares plain bytes.
    sqlite3_create_collation(handle, "phonebook", SQLITE_UTF8, nullptr,
                             [](void*, int a, const void* x, int b, const void* y) {
                                 return QByteArray(static_cast<const char*>(x), a)
                                     .compare(QByteArray(static_cast<const char*>(y), b));
                             });
    ASSERT_EQ(sqlite3_exec(handle,
                           (QString::fromLatin1(kPhoneTable) +
                            "create index by_date on sms(date collate phonebook);"
                            "insert into sms(thread_id,address,date,type,body) values(1,'a',1,1,'x');")
                               .toUtf8()
                               .constData(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // After closing, the file holds an index whose collation no other connection knows.
    sqlite3_close(handle);

    const struct {
        QString source;
        const char* reason;
    } cases[] = {
        {damaged, "the source is damaged"},
        {collated, "the source needs the text collation phonebook"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        BackupConversion conversion(c.source, path(QStringLiteral("new.db")));
        const ConversionResult result = conversion.run();
        // Each source must fail, with its reason at the start of the error and no mention of the
        // new backup.
        EXPECT_EQ(result.status, ConversionResult::Status::Failed);
        EXPECT_TRUE(result.error.startsWith(QLatin1String(c.reason))) << result.error.toStdString();
        EXPECT_FALSE(result.error.contains(QLatin1String("new backup"))) << result.error.toStdString();
    }
    // No new.db is left behind after either failure.
    EXPECT_EQ(entries(), QStringList({QStringLiteral("collated.db"), QStringLiteral("damaged.db")}));
}

TEST_F(SourceTest, GeneratedSamplesConvertWhole) {
    const QString phone = path(QStringLiteral("phone.db"));
    // The phone database yields 600 messages; the XML holds 600 SMS and 40 MMS, which gives 640
    // below.
    samplegen::writePhoneDatabase(phone.toStdString(), {3, 600, 30});
    const QString xml = path(QStringLiteral("backup.xml"));
    samplegen::writeXmlBackup(xml.toStdString(), {.seed = 3, .sms = 600, .mms = 40, .conversations = 30});

    for (const QString& source : {phone, xml}) {
        SCOPED_TRACE(source.toStdString());
        const QString backup = source + QStringLiteral(".quillet.db");
        const ConversionResult result = BackupConversion(source, backup).run();
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        EXPECT_EQ(result.messages, source == phone ? 600 : 640);
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(*) from sms")).toLongLong(),
                  result.messages);
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select count(distinct thread_id) from sms"))
                      .toLongLong(),
                  result.conversations);
        // Oldest first throughout, date_text as SQLite shows the same date locally, every emoji whole.
        EXPECT_EQ(testdb::queryColumn(
                      backup, QStringLiteral("select count(*) from sms a join sms b on b._id = a._id + 1 "
                                             "where b.date < a.date")),
                  QStringLiteral("0"));
        // date_text must equal SQLite's own local rendering of date in whole seconds; 'is not'
        // also catches NULL.
        EXPECT_EQ(testdb::queryColumn(
                      backup, QStringLiteral("select count(*) from sms where date_text is not "
                                             "strftime('%Y-%m-%d %H:%M:%S', date / 1000, 'unixepoch', "
                                             "'localtime')")),
                  QStringLiteral("0"));
        // char(65533) is the Unicode replacement character, so zero means no emoji was split into
        // invalid bytes.
        EXPECT_EQ(testdb::queryColumn(
                      backup, QStringLiteral("select count(*) from sms where instr(body, char(65533))")),
                  QStringLiteral("0"));
    }
    // Only the XML has MMS, so at least one body must carry an attachment line for a JPEG.
    EXPECT_EQ(testdb::queryColumn(
                  xml + QStringLiteral(".quillet.db"),
                  QStringLiteral("select count(*) > 0 from sms where body like '[attachment: image/jpeg %'")),
              QStringLiteral("1"));

    const QString truncated = path(QStringLiteral("cut.xml"));
    // The same sample cut off halfway must be reported as Truncated. It keeps some messages, but
    // fewer than the whole file's 640.
    samplegen::writeXmlBackup(truncated.toStdString(),
                              {.seed = 3, .sms = 600, .mms = 40, .truncateAtPercent = 50});
    const ConversionResult cut = BackupConversion(truncated, path(QStringLiteral("cut.db"))).run();
    EXPECT_EQ(cut.status, ConversionResult::Status::Truncated);
    EXPECT_GT(cut.messages, 100);
    EXPECT_LT(cut.messages, 640);
}

TEST_F(SourceTest, ExistingDestinationIsNeverReplaced) {
    const QString source =
        writeFile(QStringLiteral("a.xml"), xmlBackup("<sms address=\"1\" date=\"1\" body=\"x\"/>"));
    const QString taken = writeFile(QStringLiteral("taken.db"), "mine");
    // The destination already holds "mine".
    const ConversionResult result = BackupConversion(source, taken).run();
    EXPECT_EQ(result.status, ConversionResult::Status::Failed);
    EXPECT_TRUE(result.error.contains(QLatin1String("already exists"))) << result.error.toStdString();
    // The existing file keeps its bytes, and no other file appears.
    EXPECT_EQ(bytes(taken), QByteArray("mine"));
    EXPECT_EQ(entries(), QStringList({QStringLiteral("a.xml"), QStringLiteral("taken.db")}));
}

TEST_F(SourceTest, CancelStopsBothKindsAndLeavesNothing) {
    const QString phone = path(QStringLiteral("phone.db"));
    // 20000 messages, so a run lasts long enough to be cancelled part way.
    samplegen::writePhoneDatabase(phone.toStdString(), {5, 20000, 50});
    const QString xml = path(QStringLiteral("backup.xml"));
    samplegen::writeXmlBackup(xml.toStdString(), {.seed = 5, .sms = 20000, .mms = 10});
    for (const QString& source : {phone, xml}) {
        SCOPED_TRACE(source.toStdString());
        BackupConversion conversion(source, path(QStringLiteral("new.db")));
        double last = -1;
        bool rising = true;
        // Records whether progress ever went down, and cancels once it passes 0.2.
        conversion.setProgressCallback([&](double fraction) {
            rising = rising && fraction >= last;
            last = fraction;
            if (fraction > 0.2)
                conversion.cancel();
        });
        EXPECT_EQ(conversion.run().status, ConversionResult::Status::Cancelled);
        EXPECT_TRUE(rising);
        // last stays under 0.6, so the cancel took effect soon after it was asked for.
        EXPECT_LT(last, 0.6);
    }
    EXPECT_EQ(entries(), QStringList({QStringLiteral("backup.xml"), QStringLiteral("phone.db")}));
}

// Progress is reported often enough to be seen, but not once per message, and it ends at exactly
// 1.0.
TEST_F(SourceTest, ProgressReachesTheEnd) {
    const QString xml = path(QStringLiteral("backup.xml"));
    samplegen::writeXmlBackup(xml.toStdString(), {.seed = 5, .sms = 5000, .mms = 10});
    BackupConversion conversion(xml, path(QStringLiteral("new.db")));
    int calls = 0;
    double last = 0;
    conversion.setProgressCallback([&](double fraction) {
        ++calls;
        last = fraction;
    });
    ASSERT_EQ(conversion.run().status, ConversionResult::Status::Done);
    EXPECT_GT(calls, 10);
    // With 5010 messages, at most 1100 calls means progress is not reported for every message.
    EXPECT_LE(calls, 1100);
    EXPECT_EQ(last, 1.0);
}

// The date text takes the zone's offset once per quarter hour; compare it
// with the C library's own answer across summer-time changes, including one
// that moves the clock by half an hour.
TEST_F(SourceTest, LocalDateTextMatchesTheCLibraryAcrossZoneChanges) {
#ifdef _WIN32
    // The whole test body is skipped on Windows.
    GTEST_SKIP() << "Windows' C library reads no summer-time rules from TZ and has no localtime_r";
#else
    // POSIX TZ strings carry their own rules, so no zone database is needed. UTC is included as
    // the case with no changes at all.
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "LHST-10:30LHDT-11,M10.1.0,M4.1.0", "UTC0",
                             "NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        // tzset makes the C library read the new TZ before localtime_r runs.
        tzset();
        LocalDateText dates;
        // The step is 437 seconds, not a divisor of 900, so samples fall at shifting points within
        // each quarter hour. Over two 366-day spans that is about 144,700 samples per zone.
        for (std::int64_t second = 1609459200; second < 1609459200 + 2 * 366 * 86400; second += 7 * 60 + 17) {
            // 19 characters of date and time plus the terminator.
            char ours[20];
            // 999 ms into the second checks that the text cuts the milliseconds off rather than
            // rounding up to the next second.
            ASSERT_TRUE(dates.format(second * 1000 + 999, ours));
            const std::time_t t = second;
            std::tm local{};
            localtime_r(&t, &local);
            char theirs[20];
            std::strftime(theirs, sizeof theirs, "%Y-%m-%d %H:%M:%S", &local);
            ASSERT_STREQ(ours, theirs) << "at " << second;
        }
    }
    char text[20];
    LocalDateText dates;
    // 4×10^17 ms is about 12.7 million years, past any four-digit year, so format reports failure.
    EXPECT_FALSE(dates.format(400000000000000000, text));
#endif
}

} // namespace
