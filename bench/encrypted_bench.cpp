// Encrypted iPhone backups, against OpenSSL's own command-line tool in the
// same run. Every figure is the median of three runs. Prints:
//   encrypted_key_vs_openssl_kdf: <making the key (10,000,000 rounds of
//       PBKDF2-HMAC-SHA256, then 10,000 of PBKDF2-HMAC-SHA1) / the same two
//       steps by `openssl kdf`>                                       (target <= 1.1)
//   encrypted_convert_over_limit: <converting the encrypted backup folder /
//       (converting the same folder made without a password + 1.3 x
//       `openssl enc -d` of the same encrypted bytes)> for 100,000 messages
//       and 1 GB of attachments                                       (target <= 1)
// With --scale S every count (rounds, messages, attachments) is S times as
// large, to try it small; the figures are for S = 1.

#include "BenchSupport.h"

#include "backup/ConversionError.h"
#include "formats/BackupConversion.h"
#include "formats/iphone/BackupKeys.h"
#include "samplegen/IphoneSamples.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <algorithm>

namespace {

const char kPassword[] = "sample password";

void runTool(const QStringList& arguments, const QString& output = QProcess::nullDevice()) {
    QProcess tool;
    tool.setStandardOutputFile(output);
    tool.start(QStringLiteral("openssl"), arguments);
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + tool.readAllStandardError().toStdString());
}

QByteArray bigEndian(std::uint32_t value) {
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((value >> shift) & 0xff);
    return bytes;
}

// A keybag asking `rounds` and `lastRounds`, with one class key: what is
// timed is the making of the key, the same whether or not it unwraps.
QByteArray keyBag(std::uint32_t rounds, std::uint32_t lastRounds) {
    const auto record = [](const char* tag, const QByteArray& value) {
        return QByteArray(tag, 4) + bigEndian(std::uint32_t(value.size())) + value;
    };
    return record("UUID", QByteArray(16, 'u')) + record("SALT", QByteArray(20, 's')) +
           record("ITER", bigEndian(lastRounds)) + record("DPSL", QByteArray(20, 'd')) +
           record("DPIC", bigEndian(rounds)) + record("UUID", QByteArray(16, 'c')) +
           record("CLAS", bigEndian(3)) + record("WRAP", bigEndian(2)) + record("WPKY", QByteArray(40, 'w'));
}

double keyRatio(double scale) {
    const auto rounds = std::uint32_t(std::max(1.0, 10'000'000 * scale));
    const auto lastRounds = std::uint32_t(std::max(1.0, 10'000 * scale));
    iphone::BackupKeyBag bag(keyBag(rounds, lastRounds));
    const double ours = bench::medianSeconds([&] { bag.unlock(kPassword); });
    const auto kdf = [](const char* digest, const QString& pass, const QByteArray& salt, std::uint32_t iter) {
        runTool({QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"),
                 QStringLiteral("-kdfopt"), QStringLiteral("digest:%1").arg(QLatin1String(digest)),
                 QStringLiteral("-kdfopt"), pass, QStringLiteral("-kdfopt"),
                 QStringLiteral("hexsalt:%1").arg(QLatin1String(salt.toHex())), QStringLiteral("-kdfopt"),
                 QStringLiteral("iter:%1").arg(iter), QStringLiteral("PBKDF2")});
    };
    const double theirs = bench::medianSeconds([&] {
        kdf("SHA256", QStringLiteral("pass:%1").arg(QLatin1String(kPassword)), QByteArray(20, 'd'), rounds);
        kdf("SHA1", QStringLiteral("hexpass:%1").arg(QLatin1String(QByteArray(32, 'k').toHex())),
            QByteArray(20, 's'), lastRounds);
    });
    std::printf("# (median of 3) the key, %u + %u rounds: ours %.2f s, openssl kdf %.2f s\n", rounds,
                lastRounds, ours, theirs);
    return ours / theirs;
}

// The same backup folder with and without a password, made once and kept in /tmp.
QString backupFolder(double scale, bool encrypted) {
    const int messages = std::max(100, int(100'000 * scale));
    const QString folder = QStringLiteral("/tmp/quillet-bench-%1-%2")
                               .arg(QLatin1String(encrypted ? "encrypted" : "plain"))
                               .arg(messages);
    if (!QFile::exists(folder + QStringLiteral("/Manifest.plist"))) {
        std::printf("# generating %s ...\n", qPrintable(folder));
        std::fflush(stdout);
        QDir(folder).removeRecursively();
        samplegen::IphoneOptions options;
        options.seed = 21;
        options.messages = messages;
        options.chats = std::max(10, messages / 50);
        // 2,000 attachments of up to 1 MB: about 1 GB.
        options.attachments = std::max(4, int(2000 * scale));
        options.maxAttachmentBytes = 1 << 20;
        // The key is timed on its own above: few rounds here.
        if (encrypted)
            samplegen::writeIphoneBackup(
                folder.toStdString(), options,
                samplegen::IphoneEncryption{.password = kPassword, .passwordRounds = 10, .rounds = 10});
        else
            samplegen::writeIphoneBackup(folder.toStdString(), options);
    }
    return folder;
}

double convertSeconds(const QString& folder, const QString& work, bool encrypted) {
    const QString out = work + QStringLiteral("/out.db");
    return bench::medianSeconds([&] {
        QFile::remove(out);
        BackupConversion conversion(folder, out);
        if (encrypted)
            conversion.setPassword(kPassword);
        const ConversionResult result = conversion.run();
        if (result.status != ConversionResult::Status::Done)
            throw std::runtime_error("the conversion failed: " + result.error.toStdString());
        QFile::remove(out);
    });
}

double convertRatio(double scale, const QString& work) {
    const QString plain = backupFolder(scale, false);
    const QString encrypted = backupFolder(scale, true);
    // Every file the backup stores, one after another, decrypted by openssl
    // with one key: the same bytes through the same cipher.
    const QString joined = work + QStringLiteral("/joined.bin");
    {
        QFile out(joined);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write " + joined.toStdString());
        QDirIterator it(encrypted, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile in(it.next());
            if (QFileInfo(in).fileName().size() == 40 && in.open(QIODevice::ReadOnly))
                out.write(in.readAll());
        }
    }
    const qint64 bytes = QFileInfo(joined).size();
    const double openssl = bench::medianSeconds([&] {
        runTool({QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                 QStringLiteral("-nopad"), QStringLiteral("-K"), QString(64, QLatin1Char('1')),
                 QStringLiteral("-iv"), QString(32, QLatin1Char('0')), QStringLiteral("-in"), joined,
                 QStringLiteral("-out"), QProcess::nullDevice()});
    });
    QFile::remove(joined);
    const double plainSeconds = convertSeconds(plain, work, false);
    const double encryptedSeconds = convertSeconds(encrypted, work, true);
    std::printf("# (median of 3) %s: encrypted %.2f s, plain %.2f s, openssl enc -d of its %.0f MB %.2f s\n",
                qPrintable(QFileInfo(encrypted).fileName()), encryptedSeconds, plainSeconds,
                bytes / 1048576.0, openssl);
    return encryptedSeconds / (plainSeconds + 1.3 * openssl);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--scale"));
    const double scale = at >= 0 ? arguments.value(at + 1).toDouble() : 1.0;
    if (scale <= 0) {
        std::fprintf(stderr, "usage: encrypted_bench [--scale S]\n");
        return 2;
    }
    const QString work = QDir::tempPath() + QStringLiteral("/quillet-bench-encrypted-work");
    QDir().mkpath(work);
    try {
        bench::report("encrypted_key_vs_openssl_kdf", keyRatio(scale));
        bench::report("encrypted_convert_over_limit", convertRatio(scale, work));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "encrypted_bench: %s\n", error.what());
        return 1;
    }
    QDir(work).removeRecursively();
    return 0;
}
