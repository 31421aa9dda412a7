// Converting what people hold into a Quillet backup, against the sqlite3 shell
// doing the nearest thing in the same run. Each of our conversions runs in a
// child process of its own, which reports its time and its peak memory. Every
// figure is the median of three runs. Prints:
//   convert_xml_vs_same_tables: <ours / shell .import, as CSV, of the rows ours wrote into every
//       table, the same tables and indexes; the parts' bytes read from a file each>  (target <= 1.6)
//   convert_phone_vs_same_tables: <ours / shell INSERT ... SELECT filling every table ours fills,
//       the same tables and indexes, `extra` by json_object>                 (target <= 1.2)
//   convert_xml_vs_shell_import: <ours / shell .import of the rows of sms alone>  (target <= 2.0)
//   convert_phone_vs_shell_insert_select: <ours / shell INSERT ... SELECT into sms alone>  (target <= 1.2)
//   convert_xml_peak_over_limit: <peak / (64 MB + 3 x largest attachment)>      (target <= 1)
//   convert_phone_peak_over_limit: <peak / 64 MB>                               (target <= 1)
//   convert_xml_peak_growth_with_messages: <peak at 1M / peak at 300k>          (target about 1)
//   convert_reference_body_speed_over_plain: <speed on a 200 MB body of surrogate-pair
//       references / speed on a 200 MB body of plain text, both files the same size>  (target >= 0.5)
//   convert_cancel_inside_value_ms: <ms from cancel() to run() returning, asked 200 ms into
//       reading the 200 MB reference body>                                    (target <= 100)
//   convert_pictures_vs_base64_and_import: <ours / (base64 -d of the pictures + shell .import of the
//       rows as CSV)> for 1,000,000 SMS and 20,000 MMS carrying 1 GB of pictures  (target <= 2.5)
//   convert_pictures_peak_over_limit: <peak / (64 MB + 3 x largest picture)>   (target <= 1)
//   convert_pictures_size_over_content: <backup size / (the source's texts, all but the base64, +
//       picture bytes)>                                                      (target <= 1.1)
//   convert_phone_mms_vs_shell: <ours on a phone database of 100,000 MMS with their part
//       files / shell INSERT ... SELECT of the joined rows plus cat of the part files>  (target <= 1.5)
// With --references it runs the two reference figures only; with --pictures the three picture
// figures only; with --phone-mms the last only; with --tables [SMS] the four figures of the XML backup
// and the phone's database against the shell (SMS, 1,000,000 unless given, only to try it small).
// With --iphone [MESSAGES] it
// runs the iPhone's part only (MESSAGES, 1,000,000 unless given, only to try
// it small):
//   convert_iphone_vs_shell_insert_select: <ours / shell INSERT ... SELECT over the same
//       joins, the text as it is; half the texts are only in attributedBody; the median of
//       three rounds' ratios, ours and the shell in turn>                      (target <= 1.5)
//   convert_iphone_peak_over_limit: <peak / (64 MB + 3 x largest attachment)>  (target <= 1)
//   convert_iphone_attachments_vs_copy: <(ours on a backup folder of 10,000 attachments of up to 256 KB
//       - ours on its database alone) / copying the attachments' files>     (target <= 1.5)

#include "BenchSupport.h"

#include "backup/BackupFile.h"
#include "formats/BackupConversion.h"
#include "samplegen/IphoneSamples.h"
#include "samplegen/PhoneMmsGenerator.h"
#include "samplegen/SampleGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kLargestAttachment = 1 << 20;
constexpr double kMegabyte = 1024.0 * 1024.0;

// Made once and kept in /tmp, under a private name until complete.
QString ensure(const QString& path, const std::function<void(const std::string&)>& make) {
    if (!QFile::exists(path)) {
        std::printf("# generating %s ...\n", qPrintable(path));
        std::fflush(stdout);
        const QString temp = path + QStringLiteral(".making");
        make(temp.toStdString());
        if (!QFile::rename(temp, path))
            throw std::runtime_error("cannot rename " + temp.toStdString());
    }
    return path;
}

QString xmlBackup(int sms, int mms) {
    return ensure(QStringLiteral("/tmp/quillet-bench-%1-%2.xml").arg(sms).arg(mms),
                  [=](const std::string& path) {
                      samplegen::writeXmlBackup(path, {.seed = 11,
                                                       .sms = sms,
                                                       .mms = mms,
                                                       .conversations = 50000,
                                                       .maxAttachmentBytes = kLargestAttachment});
                  });
}

// One message whose body is `bodyBytes` bytes of `pattern` repeated.
QString singleBodyBackup(const QString& name, const QByteArray& pattern, qint64 bodyBytes) {
    return ensure(QStringLiteral("/tmp/quillet-bench-%1.xml").arg(name), [&](const std::string& path) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write " + path);
        file.write("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"1\">\n"
                   "  <sms address=\"+447700900123\" date=\"1609488000000\" type=\"1\" body=\"");
        const QByteArray block = pattern.repeated(int((1 << 20) / pattern.size()));
        for (qint64 written = 0; written < bodyBytes; written += block.size())
            file.write(block.left(int(std::min<qint64>(block.size(), bodyBytes - written))));
        file.write("\" read=\"1\" status=\"-1\" />\n</smses>\n");
        if (!file.flush())
            throw std::runtime_error("cannot write " + path);
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ChildRun {
    double seconds = 0;
    double peakBytes = 0;
};

// Our conversion of `source`, three times, each in a fresh process.
std::vector<ChildRun> convertInChildren(const QString& self, const QString& source,
                                        const QString& destination, int count = 3) {
    std::vector<ChildRun> runs;
    for (int i = 0; i < count; ++i) {
        QFile::remove(destination);
        QProcess child;
        child.start(self, {QStringLiteral("--child"), source, destination});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            throw std::runtime_error("the conversion failed: " + child.readAllStandardError().toStdString());
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        runs.push_back({figures.value(0).toDouble(), figures.value(1).toDouble()});
    }
    return runs;
}

double medianSeconds(const std::vector<ChildRun>& runs) {
    std::vector<double> values;
    for (const ChildRun& run : runs)
        values.push_back(run.seconds);
    return median(values);
}

double medianPeak(const std::vector<ChildRun>& runs) {
    std::vector<double> values;
    for (const ChildRun& run : runs)
        values.push_back(run.peakBytes);
    return median(values);
}

// The shell running `arguments` on a new database file, three times.
// Our conversion and the shell's statements in turn, three rounds: each
// round's ratio compares two runs made within seconds of each other, where
// the machine's pace can drift between one series of three and the next.
struct Rounds {
    std::vector<ChildRun> ours;
    std::vector<double> shell;
    double ratio; // the median of the rounds' ratios
};

Rounds inTurn(const QString& self, const QString& source, const QString& destination,
              const QString& shellDatabase, const QStringList& shellArguments) {
    Rounds rounds;
    std::vector<double> ratios;
    for (int i = 0; i < 3; ++i) {
        rounds.ours.push_back(convertInChildren(self, source, destination, 1).front());
        QFile::remove(shellDatabase);
        rounds.shell.push_back(bench::shellSeconds(shellDatabase, shellArguments, 1));
        ratios.push_back(rounds.ours.back().seconds / rounds.shell.back());
    }
    rounds.ratio = median(ratios);
    return rounds;
}

double shellMedian(const QString& database, const QStringList& arguments) {
    std::vector<double> values;
    for (int i = 0; i < 3; ++i) {
        QFile::remove(database);
        values.push_back(bench::shellSeconds(database, arguments, 1));
    }
    return median(values);
}

// What the shell prints for `statements` on `database`.
QByteArray shellOutput(const QString& database, const QStringList& statements) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), QStringList{database} + statements);
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        throw std::runtime_error("the sqlite3 shell failed: " + shell.readAllStandardError().toStdString());
    return shell.readAllStandardOutput();
}

// The tables of a backup, each with its number of rows, one "name|rows" a line.
QByteArray rowCounts(const QString& database) {
    QStringList counts;
    for (const QByteArray& name :
         shellOutput(database, {QStringLiteral("select name from sqlite_master where type='table' "
                                               "order by name")})
             .split('\n')) {
        if (!name.isEmpty())
            counts << QStringLiteral("select '%1', count(*) from \"%1\"").arg(QString::fromUtf8(name));
    }
    return shellOutput(database, {counts.join(QStringLiteral(" union all "))});
}

// A baseline is fair only when it wrote what ours did: every table with as
// many rows.
void requireSameRows(const QString& ours, const QString& theirs, const char* what) {
    const QByteArray expected = rowCounts(ours);
    const QByteArray made = rowCounts(theirs);
    if (expected != made)
        throw std::runtime_error(std::string(what) +
                                 ": the shell's tables do not hold the rows ours do\nours:\n" +
                                 expected.toStdString() + "the shell's:\n" + made.toStdString());
}

// `statements` run on a new backup as ours is written: without a journal,
// with a page cache of the same size, and in one transaction, so that the
// file is synced once, at the end, as ours is. `attach` comes first, as a
// transaction cannot attach a file. The transaction makes the backup's
// tables and indexes as ours has them before the rows go in.
QStringList onNewBackup(const QStringList& statements, const QString& attach = {}) {
    QStringList all{QStringLiteral("PRAGMA journal_mode=OFF"), QStringLiteral("PRAGMA cache_size=-16384")};
    if (!attach.isEmpty())
        all << attach;
    all << QStringLiteral("begin")
        << QString::fromLatin1(kBackupTable) + QStringLiteral(";") +
               QString::fromLatin1(kBackupDetailTables) +
               QStringLiteral("insert into backup_format(name,value) values('version','%1');")
                   .arg(kBackupFormatVersion);
    return all + statements + QStringList{QStringLiteral("commit")};
}

// The shell's statements that fill a new backup with the rows of `ours`:
// `.import` of a CSV file of each table that has rows, written here into
// `folder`. CSV holds text, so the parts' bytes go to a file each, which
// readfile() takes in. (A NULL comes back from CSV as '', which SQLite
// stores in as few bytes.)
QStringList importOfSameRows(const QString& ours, const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/pieces"));
    QStringList statements;
    for (const QByteArray& line : rowCounts(ours).split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() != 2 || fields[1].toLongLong() == 0)
            continue;
        const QString table = QString::fromUtf8(fields[0]);
        if (table == QLatin1String("backup_format"))
            continue; // the schema's own row
        const QString csv = folder + QLatin1Char('/') + table + QStringLiteral(".csv");
        if (table == QLatin1String("message_part_data")) {
            const QString path = QStringLiteral("'%1/pieces/'||part_id||'-'||seq").arg(folder);
            shellOutput(
                ours, {QStringLiteral("select count(writefile(%1,data)) from message_part_data").arg(path)});
            bench::shellSeconds(ours,
                                {QStringLiteral(".mode csv"),
                                 QStringLiteral("select part_id,seq,%1 from message_part_data").arg(path)},
                                1, csv);
            statements << QStringLiteral("create temp table piece(part_id INTEGER, seq INTEGER, path TEXT)")
                       << QStringLiteral(".import --csv --schema temp %1 piece").arg(csv)
                       << QStringLiteral("insert into message_part_data(part_id,seq,data) "
                                         "select part_id,seq,readfile(path) from temp.piece");
            continue;
        }
        bench::shellSeconds(
            ours, {QStringLiteral(".mode csv"), QStringLiteral("select * from %1").arg(table)}, 1, csv);
        statements << QStringLiteral(".import --csv %1 %2").arg(csv, table);
    }
    return onNewBackup(statements);
}

// The shell's statements that fill a new backup from the phone's database at
// `phone` as ours does: every message in date order into sms, the rest of
// its row into message_info (the columns without a place there as
// `extra`, its NULLs left out), each address once into person in the order
// of its first message (the sample's numbers need no more than spaces,
// dashes, dots and brackets taken out), and the conversion's row.
QStringList insertSelectOfSameRows(const QString& phone) {
    const QString order = QStringLiteral("row_number() over (order by date,_id)");
    return onNewBackup(
        {QStringLiteral("insert into sms(_id,thread_id,address,date,date_text,read,status,type,body) "
                        "select %1,thread_id,address,date,strftime('%Y-%m-%d %H:%M:%S',date/1000,'unixepoch',"
                        "'localtime'),read,status,type,body from phone.sms order by date,_id")
             .arg(order),
         QStringLiteral("insert into message_info(message_id,source_table,source_id,date_sent,seen,sub_id,"
                        "service_center,subject,locked,error_code,service,extra) "
                        "select %1,'sms',_id,date_sent,seen,sub_id,service_center,subject,locked,error_code,"
                        "'SMS',nullif(json_patch('{}',json_object('person',person,'protocol',protocol,"
                        "'reply_path_present',reply_path_present,'creator',creator)),'{}') "
                        "from phone.sms order by date,_id")
             .arg(order),
         // A bare column beside min() is taken from that row: the address
         // as the first message wrote it.
         QStringLiteral("insert into person(address,normalized) select address,normalized from (select "
                        "address,_id,replace(replace(replace(replace(replace(address,' ',''),'-',''),'.',''),"
                        "'(',''),')','') as normalized from main.sms where address<>'') "
                        "group by normalized order by min(_id)"),
         QStringLiteral("insert into conversion(id,source_kind,source_name,source_size,source_sha256,"
                        "converted_at,quillet_version,messages,conversations,parts,people) "
                        "values(1,'phone database','mmssms.db',0,'',strftime('%Y-%m-%dT%H:%M:%SZ','now'),"
                        "'',(select count(*) from sms),(select count(distinct thread_id) from sms),0,"
                        "(select count(*) from person))")},
        QStringLiteral("attach '%1' as phone").arg(phone));
}

// Cancel asked for while the body is being read: milliseconds until run()
// returns, having removed what it wrote. The median of three.
double cancelMilliseconds(const QString& source, const QString& destination) {
    std::vector<double> values;
    for (int i = 0; i < 3; ++i) {
        QFile::remove(destination);
        BackupConversion conversion(source, destination);
        QElapsedTimer clock;
        clock.start();
        ConversionResult result;
        std::atomic<qint64> returned{0};
        std::thread worker([&] {
            result = conversion.run();
            returned = clock.nsecsElapsed();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const qint64 asked = clock.nsecsElapsed();
        conversion.cancel();
        worker.join();
        if (result.status != ConversionResult::Status::Cancelled)
            throw std::runtime_error("the conversion ended before it was cancelled");
        values.push_back(double(returned - asked) / 1e6);
    }
    return median(values);
}

// The phone's database with 100,000 MMS and no SMS, its part files in
// app_parts beside it: ours against the shell taking the same rows, joined
// from pdu, part and addr, plus cat copying the part files into one file.
double phoneMmsRatio(const QString& self, const QString& work) {
    const QString folder = QStringLiteral("/tmp/quillet-bench-phone-mms");
    QDir().mkpath(folder);
    const QString phone = ensure(folder + QStringLiteral("/mmssms.db"), [](const std::string& path) {
        samplegen::writePhoneDatabaseWithMms(path,
                                             {.seed = 11, .sms = 0, .mms = 100000, .conversations = 5000});
    });
    // Its own folder for what it writes, apart from the other cases'.
    const QString out = work + QStringLiteral("-mms");
    QDir().mkpath(out);
    const QString ours = out + QStringLiteral("/ours.db");
    const std::vector<ChildRun> runs = convertInChildren(self, phone, ours);
    QFile::remove(ours);
    const QString theirs = out + QStringLiteral("/shell.db");
    const double shell = shellMedian(
        theirs, {QString::fromLatin1(kBackupTable), QStringLiteral("attach '%1' as phone").arg(phone),
                 QStringLiteral(
                     "insert into sms(thread_id,address,date,date_text,read,status,type,body) "
                     "select p.thread_id,group_concat(distinct a.address),p.date*1000,"
                     "strftime('%Y-%m-%d %H:%M:%S',p.date,'unixepoch','localtime'),p.read,NULL,p.msg_box,"
                     "group_concat(distinct coalesce(t.text,'[attachment: '||t.ct||' '||t.name||']')) "
                     "from phone.pdu p join phone.part t on t.mid=p._id join phone.addr a on a.msg_id=p._id "
                     "where p.m_type in (128,132) group by p._id order by p.date")});
    QFile::remove(theirs);
    std::vector<double> cats;
    const QString catOut = out + QStringLiteral("/parts.cat");
    for (int i = 0; i < 3; ++i) {
        QProcess cat;
        QElapsedTimer timer;
        timer.start();
        cat.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("find '%1/app_parts' -type f -print0 | xargs -0 cat > '%2'")
                                       .arg(folder, catOut)});
        if (!cat.waitForFinished(-1) || cat.exitCode() != 0)
            throw std::runtime_error("cat of the part files failed");
        cats.push_back(timer.nsecsElapsed() / 1e9);
    }
    QFile::remove(catOut);
    std::printf("# (median of 3) phone, 100,000 MMS: ours %.2f s (peak %.1f MB), shell %.2f s + cat %.2f s\n",
                medianSeconds(runs), medianPeak(runs) / kMegabyte, shell, median(cats));
    return medianSeconds(runs) / (shell + median(cats));
}

// The iPhone's part: a database of `messages` and a backup folder of 10,000
// attachments.
int iphoneCase(const QString& self, const QString& work, int messages) {
    const QString ours = work + QStringLiteral("/ours.db");
    const QString theirs = work + QStringLiteral("/shell.db");
    const QString database =
        ensure(QStringLiteral("/tmp/quillet-bench-iphone-%1.db").arg(messages), [=](const std::string& path) {
            samplegen::IphoneOptions options;
            options.seed = 11;
            options.messages = messages;
            options.chats = 5000;
            options.bodyOnlyPercent = 50;
            options.attachments = 0;
            samplegen::writeIphoneDatabase(path, options);
        });
    const Rounds rounds = inTurn(
        self, database, ours, theirs,
        {QString::fromLatin1(kBackupTable), QStringLiteral("attach '%1' as phone").arg(database),
         QStringLiteral("insert into sms(thread_id,address,date,date_text,read,status,type,body) "
                        "select c.chat_id,h.id,978307200000 + m.date / 1000000,"
                        "strftime('%Y-%m-%d %H:%M:%S',978307200 + m.date / 1000000000,'unixepoch',"
                        "'localtime'),m.is_read,NULL,case m.is_from_me when 1 then 2 else 1 end,m.text "
                        "from phone.message m left join phone.handle h on h.ROWID = m.handle_id "
                        "left join phone.chat_message_join c on c.message_id = m.ROWID "
                        "order by 3, m.ROWID")});

    // 10,000 attachments (one for each 100 messages asked for) of up to
    // 256 KB, one message in five having one.
    const int attachments = std::min(10000, messages / 100);
    const QString folder = QStringLiteral("/tmp/quillet-bench-iphone-backup-%1").arg(attachments);
    if (!QFile::exists(folder + QStringLiteral("/Manifest.plist"))) {
        std::printf("# generating %s ...\n", qPrintable(folder));
        std::fflush(stdout);
        samplegen::IphoneOptions options;
        options.seed = 12;
        options.messages = attachments * 5;
        options.chats = 500;
        options.attachments = attachments;
        options.maxAttachmentBytes = kLargestAttachment / 4;
        samplegen::writeIphoneBackup(folder.toStdString(), options);
    }
    const std::vector<ChildRun> folderRuns = convertInChildren(self, folder, ours);
    const QString alone = work + QStringLiteral("/sms-alone.db");
    QFile::remove(alone);
    QFile::copy(folder + QStringLiteral("/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"), alone);
    const std::vector<ChildRun> aloneRuns = convertInChildren(self, alone, ours);
    std::vector<double> copies;
    for (int i = 0; i < 3; ++i) {
        const QString target = work + QStringLiteral("/copied");
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        QElapsedTimer timer;
        timer.start();
        int index = 0;
        for (const QString& sub : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& name : QDir(folder + QLatin1Char('/') + sub).entryList(QDir::Files)) {
                if (sub != QLatin1String("3d") || !name.startsWith(QLatin1String("3d0d7e5f")))
                    QFile::copy(folder + QLatin1Char('/') + sub + QLatin1Char('/') + name,
                                target + QStringLiteral("/%1").arg(index++));
            }
        }
        copies.push_back(timer.nsecsElapsed() / 1e9);
        QDir(target).removeRecursively();
    }
    QFile::remove(ours);
    QFile::remove(theirs);
    QFile::remove(alone);
    const double limit = 64 * kMegabyte + 3.0 * kLargestAttachment;
    std::printf("# (median of 3) iPhone %d messages: ours %.2f s, shell %.2f s, peak %.1f MB; backup folder: "
                "%.2f s, its database alone %.2f s, copying the attachments %.2f s, peak %.1f MB\n",
                messages, medianSeconds(rounds.ours), median(rounds.shell),
                medianPeak(rounds.ours) / kMegabyte, medianSeconds(folderRuns), medianSeconds(aloneRuns),
                median(copies), medianPeak(folderRuns) / kMegabyte);
    std::printf("# iPhone rounds (ours / shell):");
    for (size_t i = 0; i < rounds.ours.size(); ++i)
        std::printf(" %.2f/%.2f", rounds.ours[i].seconds, rounds.shell[i]);
    std::printf("\n");
    bench::report("convert_iphone_vs_shell_insert_select", rounds.ratio);
    bench::report("convert_iphone_peak_over_limit",
                  std::max(medianPeak(rounds.ours), medianPeak(folderRuns)) / limit);
    bench::report("convert_iphone_attachments_vs_copy",
                  (medianSeconds(folderRuns) - medianSeconds(aloneRuns)) / median(copies));
    return 0;
}

// 1,000,000 SMS and 20,000 MMS carrying 1 GB of pictures: our conversion
// against `base64 -d` of the same pictures plus the shell's .import of the
// same rows as CSV, all in this run. The big files are removed after.
int picturesCase(const QString& self, const QString& work) {
    constexpr qint64 kPictureBytes = 1LL << 30;
    const QString xml = QStringLiteral("/tmp/quillet-bench-pictures-1g.xml");
    const QString base64 = QStringLiteral("/tmp/quillet-bench-pictures-1g.b64");
    if (!QFile::exists(xml) || !QFile::exists(base64)) {
        QFile::remove(xml);
        std::printf("# generating %s ...\n", qPrintable(xml));
        std::fflush(stdout);
        samplegen::writeXmlBackupWithPictures(xml.toStdString(), {.seed = 11,
                                                                  .sms = 1000000,
                                                                  .mms = 20000,
                                                                  .conversations = 50000,
                                                                  .pictureBytes = kPictureBytes,
                                                                  .maxPictureBytes = 8 << 20,
                                                                  .base64Path = base64.toStdString()});
    }
    const QString ours = work + QStringLiteral("/pictures.db");
    const QString theirs = work + QStringLiteral("/pictures-shell.db");
    const QString decoded = work + QStringLiteral("/pictures.bin");
    const QString csv = work + QStringLiteral("/pictures.csv");
    const std::vector<ChildRun> runs = convertInChildren(self, xml, ours);
    const qint64 backupSize = QFileInfo(ours).size();
    bench::shellSeconds(ours, {QStringLiteral(".mode csv"), QStringLiteral("select * from sms")}, 1, csv);
    QProcess query;
    query.start(QStringLiteral("sqlite3"),
                {ours, QStringLiteral("select max(size), sum(size) from message_part "
                                      "where content_type='image/jpeg'")});
    query.waitForFinished(-1);
    const QList<QByteArray> sizes = query.readAllStandardOutput().trimmed().split('|');
    const double largestPicture = sizes.value(0).toDouble();
    const double pictureBytes = sizes.value(1).toDouble();

    std::vector<double> decodes;
    for (int i = 0; i < 3; ++i) {
        QProcess decoder;
        decoder.setStandardOutputFile(decoded);
        QElapsedTimer clock;
        clock.start();
        decoder.start(QStringLiteral("base64"), {QStringLiteral("-d"), base64});
        if (!decoder.waitForFinished(-1) || decoder.exitCode() != 0)
            throw std::runtime_error("base64 -d failed");
        decodes.push_back(clock.nsecsElapsed() / 1e9);
    }
    const double importSeconds = shellMedian(
        theirs, {QString::fromLatin1(kBackupTable), QStringLiteral(".import --csv %1 sms").arg(csv)});
    const double shell = median(decodes) + importSeconds;
    // The source's texts: all of it but the pictures' base64.
    const double content = double(QFileInfo(xml).size() - QFileInfo(base64).size()) + pictureBytes;
    for (const QString& file : {ours, theirs, decoded, csv, xml, base64})
        QFile::remove(file);

    const double limit = 64 * kMegabyte + 3.0 * largestPicture;
    std::printf(
        "# (median of 3) pictures: ours %.2f s, base64 -d %.2f s + shell .import %.2f s; peak %.1f MB, "
        "limit %.1f MB; backup %.1f MB for %.1f MB of rows and pictures\n",
        medianSeconds(runs), median(decodes), importSeconds, medianPeak(runs) / kMegabyte, limit / kMegabyte,
        double(backupSize) / kMegabyte, content / kMegabyte);
    bench::report("convert_pictures_vs_base64_and_import", medianSeconds(runs) / shell);
    bench::report("convert_pictures_peak_over_limit", medianPeak(runs) / limit);
    bench::report("convert_pictures_size_over_content", double(backupSize) / content);
    return 0;
}

// The XML backup of `sms` SMS and a hundredth as many MMS, and the phone's
// database of `sms` messages: ours against the shell filling the same
// tables, and against the shell filling sms alone.
struct TablesCase {
    std::vector<ChildRun> xmlRuns;
    std::vector<ChildRun> phoneRuns;
};

TablesCase tablesCase(const QString& self, const QString& work, int sms) {
    const QString ours = work + QStringLiteral("/ours.db");
    const QString theirs = work + QStringLiteral("/shell.db");
    TablesCase runs;
    runs.xmlRuns = convertInChildren(self, xmlBackup(sms, sms / 100), ours);
    // The same messages as CSV, taken from our own result, for the shell's .import.
    const QString csv = work + QStringLiteral("/messages.csv");
    bench::shellSeconds(ours, {QStringLiteral(".mode csv"), QStringLiteral("select * from sms")}, 1, csv);
    const double xmlShell = shellMedian(
        theirs, {QString::fromLatin1(kBackupTable), QStringLiteral(".import --csv %1 sms").arg(csv)});
    QFile::remove(csv);
    // And every row of every table, into the same tables and indexes.
    const QString tables = work + QStringLiteral("/tables");
    const double xmlSameTables = shellMedian(theirs, importOfSameRows(ours, tables));
    requireSameRows(ours, theirs, "XML");
    QDir(tables).removeRecursively();

    const QString phone = ensure(QStringLiteral("/tmp/quillet-bench-phone-%1.db")
                                     .arg(sms == 1000000 ? QStringLiteral("1m") : QString::number(sms)),
                                 [sms](const std::string& path) {
                                     samplegen::writePhoneDatabase(path, {11, sms, std::max(1, sms / 20)});
                                 });
    runs.phoneRuns = convertInChildren(self, phone, ours);
    const double phoneShell = shellMedian(
        theirs,
        {QString::fromLatin1(kBackupTable), QStringLiteral("attach '%1' as phone").arg(phone),
         QStringLiteral("insert into sms(thread_id,address,date,date_text,read,status,type,body) "
                        "select thread_id,address,date,strftime('%Y-%m-%d %H:%M:%S',date/1000,'unixepoch',"
                        "'localtime'),read,status,type,body from phone.sms order by date,_id")});
    const double phoneSameTables = shellMedian(theirs, insertSelectOfSameRows(phone));
    requireSameRows(ours, theirs, "phone");
    QFile::remove(ours);
    QFile::remove(theirs);

    std::printf("# (median of 3) XML: ours %.2f s, shell .import %.2f s (sms alone %.2f s); phone: ours "
                "%.2f s, shell %.2f s (sms alone %.2f s)\n",
                medianSeconds(runs.xmlRuns), xmlSameTables, xmlShell, medianSeconds(runs.phoneRuns),
                phoneSameTables, phoneShell);
    bench::report("convert_xml_vs_same_tables", medianSeconds(runs.xmlRuns) / xmlSameTables);
    bench::report("convert_phone_vs_same_tables", medianSeconds(runs.phoneRuns) / phoneSameTables);
    bench::report("convert_xml_vs_shell_import", medianSeconds(runs.xmlRuns) / xmlShell);
    bench::report("convert_phone_vs_shell_insert_select", medianSeconds(runs.phoneRuns) / phoneShell);
    return runs;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("--child"))
        return bench::convertAndPrint(arguments.value(2), arguments.value(3));
    const QString self = QCoreApplication::applicationFilePath();
    const QString work = QStringLiteral("/tmp/quillet-convert-bench");
    QDir().mkpath(work);
    if (arguments.value(1) == QLatin1String("--iphone"))
        return iphoneCase(self, work, arguments.size() > 2 ? arguments.value(2).toInt() : 1000000);
    const QString ours = work + QStringLiteral("/ours.db");
    const QString theirs = work + QStringLiteral("/shell.db");
    if (arguments.value(1) == QLatin1String("--tables")) {
        tablesCase(self, work, arguments.size() > 2 ? arguments.value(2).toInt() : 1000000);
        return 0;
    }
    if (arguments.contains(QLatin1String("--pictures")))
        return picturesCase(self, work);
    if (arguments.contains(QLatin1String("--phone-mms"))) {
        bench::report("convert_phone_mms_vs_shell", phoneMmsRatio(self, work));
        return 0;
    }

    // --- one 200 MB body: emoji as references against plain text -----------
    // Both files are the same size, so the speeds compare as the times do.
    constexpr qint64 kBodyBytes = 200LL << 20;
    const QString references =
        singleBodyBackup(QStringLiteral("references-200m"), "&#55357;&#56832;", kBodyBytes);
    const std::vector<ChildRun> referenceRuns = convertInChildren(self, references, ours);
    const std::vector<ChildRun> plainRuns =
        convertInChildren(self,
                          singleBodyBackup(QStringLiteral("plain-200m"),
                                           "See you at the station at half past, ok? ", kBodyBytes),
                          ours);
    QFile::remove(ours);
    std::printf("# (median of 3) one 200 MB body: references %.2f s, plain text %.2f s\n",
                medianSeconds(referenceRuns), medianSeconds(plainRuns));
    const double referenceSpeed = medianSeconds(plainRuns) / medianSeconds(referenceRuns);
    const double cancelInsideValue = cancelMilliseconds(references, ours);
    QFile::remove(ours);
    if (arguments.contains(QLatin1String("--references"))) {
        bench::report("convert_reference_body_speed_over_plain", referenceSpeed);
        bench::report("convert_cancel_inside_value_ms", cancelInsideValue);
        return 0;
    }

    // --- XML: 1,000,000 SMS and 10,000 MMS; the phone's database of 1,000,000
    const auto [xmlRuns, phoneRuns] = tablesCase(self, work, 1000000);

    // The same at under a third of the size, to see whether memory grows with
    // it. Both are past the point where SQLite's page cache and sorter have
    // filled to their fixed size; below that a smaller file does use less.
    const std::vector<ChildRun> smallRuns = convertInChildren(self, xmlBackup(300000, 3000), ours);
    QFile::remove(ours);

    const double xmlLimit = 64 * kMegabyte + 3.0 * kLargestAttachment;
    std::printf("# peak memory: XML 1M %.1f MB, XML 300k %.1f MB, phone 1M %.1f MB; XML limit %.1f MB\n",
                medianPeak(xmlRuns) / kMegabyte, medianPeak(smallRuns) / kMegabyte,
                medianPeak(phoneRuns) / kMegabyte, xmlLimit / kMegabyte);
    bench::report("convert_xml_peak_over_limit", medianPeak(xmlRuns) / xmlLimit);
    bench::report("convert_phone_peak_over_limit", medianPeak(phoneRuns) / (64 * kMegabyte));
    bench::report("convert_xml_peak_growth_with_messages", medianPeak(xmlRuns) / medianPeak(smallRuns));
    bench::report("convert_reference_body_speed_over_plain", referenceSpeed);
    bench::report("convert_cancel_inside_value_ms", cancelInsideValue);
    bench::report("convert_phone_mms_vs_shell", phoneMmsRatio(self, work));
    return picturesCase(self, work);
}
