// Writes the XML backup for the phone's restore app from a backup of
// 1,000,000 SMS and 20,000 MMS with a picture each (1 GB of pictures), and
// compares the time with writing the same texts, read from the backup, plus
// the `base64` program encoding the same picture bytes (median of 3 each).
// Prints:
//   phone_xml: <export seconds / (texts + base64) seconds>          (target <= 1.5)
//   phone_xml_memory: <peak memory the export added / (64 MB + 3 x the largest picture)>  (target <= 1)

#include "BenchSupport.h"
#include "backup/BackupFile.h"
#include "output/PhoneXmlExport.h"
#include "store/Database.h"
#include "store/Statement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kMmsEvery = 50;         // 20,000 of the 1,000,000 messages
constexpr int kPictureBytes = 53'687; // 20,000 of them make 1 GiB
const QString kBackup = QStringLiteral("/tmp/quillet-bench-phonexml.db");
const QString kPictures = QStringLiteral("/tmp/quillet-bench-phonexml-pictures.bin");

// Pictures' bytes as far as the cost of base64 goes: noise, in 16 variants.
std::vector<QByteArray> pictures() {
    QRandomGenerator random(29);
    std::vector<QByteArray> all;
    for (int i = 0; i < 16; ++i) {
        QByteArray bytes(kPictureBytes, '\0');
        for (char& b : bytes)
            b = char(random.generate());
        all.push_back(bytes);
    }
    return all;
}

// The 1,000,000-message sample written again through BackupFile, every
// fiftieth message an MMS with a picture; and the pictures' bytes, in the
// order the export writes them, as the reference's input.
void writeBackup(const QString& sample, const QString& path) {
    const std::vector<QByteArray> bytes = pictures();
    QFile all(kPictures + QStringLiteral(".making"));
    if (!all.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the pictures' file");
    sqlite3* source = nullptr;
    sqlite3_open_v2(sample.toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(source,
                       "select thread_id,address,date,date_text,read,status,type,body from sms order by _id",
                       -1, &rows, nullptr);
    BackupFile out(path);
    const auto text = [&](int column) -> std::optional<std::string_view> {
        if (sqlite3_column_type(rows, column) == SQLITE_NULL)
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(rows, column)),
                                size_t(sqlite3_column_bytes(rows, column)));
    };
    const auto number = [&](int column) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(rows, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(rows, column);
    };
    std::int64_t n = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        BackupRow row;
        row.threadId = number(0);
        row.address = text(1);
        row.date = number(2);
        row.dateText = text(3);
        row.read = number(4);
        row.status = number(5);
        row.type = number(6);
        row.body = text(7);
        const bool mms = n++ % kMmsEvery == 0;
        const std::int64_t id = out.append(row);
        MessageDetails details;
        details.sourceTable = mms ? "mms" : "sms";
        details.service = mms ? "MMS" : "SMS";
        out.addDetails(id, details);
        if (mms) {
            const QByteArray& picture = bytes[size_t(n % std::int64_t(bytes.size()))];
            BackupFile::Part part = out.beginPart(id, 0, {.contentType = "image/jpeg", .name = "photo.jpg"});
            part.write(picture.constData(), picture.size());
            part.finish();
            all.write(picture);
        }
    }
    sqlite3_finalize(rows);
    sqlite3_close(source);
    out.finish();
    out.commit();
    all.close();
    QFile::remove(kPictures);
    if (!QFile::rename(all.fileName(), kPictures))
        throw std::runtime_error("cannot rename the pictures' file");
}

void makeBackup() {
    if (QFile::exists(kBackup) && QFile::exists(kPictures))
        return;
    const QString sample = bench::largeBackup();
    const QString temp = kBackup + QStringLiteral(".making");
    QFile::remove(temp);
    const pid_t child = fork();
    if (child == 0) {
        try {
            writeBackup(sample, temp);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot make the backup");
    QFile::remove(kBackup);
    if (!QFile::rename(temp, kBackup))
        throw std::runtime_error("cannot rename the backup");
}

// The reference: the texts read from the backup and written to a file, then
// the pictures' bytes through `base64` into another.
void writeReference(sqlite3* db, const QString& texts, const QString& encoded) {
    QFile file(texts);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the reference file");
    Statement bodies(db, QStringLiteral("select address,body from sms order by _id"));
    while (bodies.step()) {
        for (int column : {0, 1}) {
            const std::string_view value = bodies.utf8(column);
            file.write(value.data(), qint64(value.size()));
            file.write("\n", 1);
        }
    }
    file.close();
    QProcess base64;
    base64.setStandardInputFile(kPictures);
    base64.setStandardOutputFile(encoded);
    base64.start(QStringLiteral("base64"), {QStringLiteral("-w0")});
    if (!base64.waitForFinished(-1) || base64.exitCode() != 0)
        throw std::runtime_error("base64 failed");
}

using bench::medianSeconds;

} // namespace

int main(int argc, char** argv) {
    try {
        makeBackup();
        QCoreApplication app(argc, argv);
        ReaderConnection reader(kBackup);
        const QString out = QStringLiteral("/tmp/quillet-bench-phonexml-out.xml");
        const QString texts = QStringLiteral("/tmp/quillet-bench-phonexml-texts.txt");
        const QString encoded = QStringLiteral("/tmp/quillet-bench-phonexml-base64.txt");

        const double reference = medianSeconds([&] {
            writeReference(reader.handle(), texts, encoded);
            QFile::remove(texts);
            QFile::remove(encoded);
        });
        const qint64 before = bench::statusBytes("VmRSS:");
        const bool peakFromHere = bench::resetPeakRss();
        PhoneXmlExportResult result;
        const double exported = medianSeconds([&] {
            QFile::remove(out);
            result = exportPhoneXml(reader.handle(), out);
            if (!result.ok())
                throw std::runtime_error(result.error.toStdString());
        });
        const qint64 peak = bench::peakRssBytes() - (peakFromHere ? before : 0);
        QFile::remove(out);
        bench::report("phone_xml", exported / reference);
        const double bound = 64.0 * 1024 * 1024 + 3.0 * kPictureBytes;
        bench::report("phone_xml_memory", double(peak) / bound);
        std::fprintf(stderr, "%lld messages, %lld MMS; %.1f s against %.1f s; %.1f MB added at the peak\n",
                     static_cast<long long>(result.messages), static_cast<long long>(result.mms), exported,
                     reference, double(peak) / 1e6);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "phone_xml_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
