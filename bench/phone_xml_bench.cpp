// Writes the XML backup for the phone's restore app from a backup of
// 1,000,000 SMS and 20,000 MMS with a picture each (1 GB of pictures), and
// compares the time with writing the same texts, read from the backup, plus
// the `base64` program encoding the same picture bytes (median of 3 each).
// `--sms N` makes it N SMS and N / 50 MMS, to try it at a small scale.
// Prints:
//   phone_xml: <export seconds / (texts + base64) seconds>          (target <= 1.5)
//   phone_xml_memory: <peak memory the export added / (64 MB + 3 x the largest picture)>  (target <= 1)

#include "BenchSupport.h"
#include "SampleRows.h"
#include "backup/BackupFile.h"
#include "output/PhoneXmlExport.h"
#include "store/Database.h"
#include "store/Statement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kMmsEvery = 50;         // 20,000 beside the 1,000,000 SMS
constexpr int kPictureBytes = 53'687; // 20,000 of them make 1 GiB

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

// The sample written again through BackupFile, each row as an SMS and every
// fiftieth once more as an MMS with a picture; and the pictures' bytes, in
// the order the export writes them, as the reference's input.
void writeBackup(const QString& sample, const QString& path, const QString& picturesPath) {
    const std::vector<QByteArray> bytes = pictures();
    QFile all(picturesPath);
    if (!all.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the pictures' file");
    BackupFile out(path);
    bench::forEachSampleRow(sample, [&](const BackupRow& row, std::int64_t n) {
        out.addDetails(out.append(row), {.sourceTable = "sms", .service = "SMS"});
        if (n % kMmsEvery != 0)
            return;
        const std::int64_t id = out.append(row);
        out.addDetails(id, {.sourceTable = "mms", .service = "MMS"});
        const QByteArray& picture = bytes[size_t(n / kMmsEvery % std::int64_t(bytes.size()))];
        BackupFile::Part part = out.beginPart(id, 0, {.contentType = "image/jpeg", .name = "photo.jpg"});
        part.write(picture.constData(), picture.size());
        part.finish();
        all.write(picture);
    });
    out.finish();
    out.commit();
    if (!all.flush())
        throw std::runtime_error("cannot write the pictures' file");
}

// The reference: the texts read from the backup and written to a file, then
// the pictures' bytes through `base64` into another.
void writeReference(sqlite3* db, const QString& pictures, const QString& texts, const QString& encoded) {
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
    base64.setStandardInputFile(pictures);
    base64.setStandardOutputFile(encoded);
    base64.start(QStringLiteral("base64"), {QStringLiteral("-w0")});
    if (!base64.waitForFinished(-1) || base64.exitCode() != 0)
        throw std::runtime_error("base64 failed");
}

using bench::medianSeconds;

} // namespace

int main(int argc, char** argv) {
    try {
        int sms = 1000000;
        if (argc == 3 && std::strcmp(argv[1], "--sms") == 0)
            sms = std::max(kMmsEvery, std::atoi(argv[2]));
        const QString sample = bench::largeBackup(sms);
        const QString backup = QStringLiteral("/tmp/quillet-bench-phonexml-%1.db").arg(sms);
        const QString picturesPath = backup + QStringLiteral(".pictures");
        // The pictures' file is made with the backup: it is complete whenever the backup is.
        bench::madeOnce(backup, [&](const QString& temp) { writeBackup(sample, temp, picturesPath); });
        QCoreApplication app(argc, argv);
        ReaderConnection reader(backup);
        const QString out = QStringLiteral("/tmp/quillet-bench-phonexml-out.xml");
        const QString texts = QStringLiteral("/tmp/quillet-bench-phonexml-texts.txt");
        const QString encoded = QStringLiteral("/tmp/quillet-bench-phonexml-base64.txt");

        const double reference = medianSeconds([&] {
            writeReference(reader.handle(), picturesPath, texts, encoded);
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
