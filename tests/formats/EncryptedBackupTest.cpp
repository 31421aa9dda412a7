// iPhone backups made with a password, written by the generator: opened with
// it, refused without it or with another, and damaged in each of their parts.

#include "support/FormatsFixture.h"

#include "backup/BackupFile.h"
#include "backup/ConversionError.h"
#include "formats/BackupConversion.h"
#include "formats/iphone/BackupKeys.h"
#include "formats/iphone/IphoneBackup.h"
#include "formats/iphone/IphoneMessages.h"
#include "formats/reading/SourceDatabase.h"
#include "samplegen/IphoneSamples.h"

#include <QBuffer>
#include <QDirIterator>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

const char kPassword[] = "sample password";

// Password of every encrypted sample made here unless a case names another; the cases that must
// fail use "sample passwort", one letter off, so the refusal comes from the derived key and not
// from input the reader cannot parse.
class EncryptedBackupTest : public FormatsFixture {
protected:
    void SetUp() override {
        FormatsFixture::SetUp();
        // The clear copies go to Quillet's cache folder: one of the test's own.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));
    }
    // The variable is cleared before the fixture's own teardown, so a later test does not inherit
    // a cache folder that belonged to this one.
    void TearDown() override {
        qunsetenv("XDG_CACHE_HOME");
        FormatsFixture::TearDown();
    }

    // A backup folder with `options`, made with `password` at few rounds.
    QString encryptedFolder(const QString& name, const samplegen::IphoneOptions& options,
                            const std::string& password = kPassword, const std::string& damagedKeyOf = {}) {
        // passwordRounds 7 and rounds 5 keep key making short. damagedKeyOf, when not empty, names
        // a file whose key the generator writes damaged; the "key does not unwrap" case below
        // passes Library/SMS/sms.db.
        samplegen::writeIphoneBackup(
            path(name).toStdString(), options,
            samplegen::IphoneEncryption{
                .password = password, .passwordRounds = 7, .rounds = 5, .damagedKeyOf = damagedKeyOf});
        return path(name);
    }

    // Every file in the cache folder, at any depth.
    QStringList inCache() const {
        QStringList files;
        // Hidden and System are in the filter so that a dot-file or special file left in the cache
        // is counted too. QDir::Files lists no folders, so an empty folder left behind does not
        // fail the checks.
        QDirIterator it(path(QStringLiteral("cache")), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    // Converts the backup folder opened with `password` into `name`.
    QString convert(const QString& folder, QByteArrayView password, const QString& name) const {
        // backup.messageDatabase() names the clear copy in the cache (see the first test), so
        // backup must outlive source and the conversion. It is also passed to the conversion so
        // that attachments can be read from the folder.
        const IphoneBackup backup(folder, password);
        const SourceDatabase source(backup.messageDatabase());
        const QString out = path(name);
        BackupFile file(out);
        // Never set, so the conversion runs to its end.
        const std::atomic<bool> cancel{false};
        convertIphoneMessages(source, backup.messageDatabase(), &backup, file, cancel, {});
        file.finish();
        file.commit();
        return out;
    }

    // Every message's text and every part's bytes and note, in order.
    static QString contents(const QString& backup) {
        // Builds one string in three parts joined by '/': the message count and every body in _id
        // order joined by '|', then each part's note (or '-') followed by its size in id order,
        // then the hex of every data chunk ordered by part and sequence. Two backups give the same
        // string only if their texts, notes, sizes and attachment bytes match in the same order.
        return testdb::queryColumn(
            backup,
            QStringLiteral(
                "select (select count(*) || ':' || group_concat(coalesce(body, ''), '|') from "
                "(select body from sms order by _id)) || '/' || (select group_concat(coalesce(note, "
                "'-') || coalesce(size, ''), '|') from (select note, size from message_part order "
                "by id)) || '/' || (select hex(group_concat(data, '')) from (select d.data from "
                "message_part p join message_part_data d on d.part_id = p.id order by p.id, d.seq))"));
    }
};

// The plain backup is the reference. Each encrypted copy, made from the same options, must convert
// to exactly the same contents string.
TEST_F(EncryptedBackupTest, OpensWithItsPasswordAndConvertsAsThePlainOne) {
    samplegen::IphoneOptions options;
    options.messages = 120;
    options.attachments = 8;
    options.maxAttachmentBytes = 3 << 20; // some are longer than a read
    samplegen::writeIphoneBackup(path(QStringLiteral("plain")).toStdString(), options);
    const QString plain = contents(convert(path(QStringLiteral("plain")), {}, QStringLiteral("plain.db")));
    // More than 1 << 20 characters (1 MiB) shows that attachment bytes, in hex, reached the
    // reference, so two backups that are both empty cannot meet the equality below.
    ASSERT_GT(plain.size(), 1 << 20);
    int backups = 0;
    // The second password holds bytes beyond ASCII. It reaches IphoneBackup through QByteArrayView
    // and the conversion through setPassword as the same bytes.
    for (const char* password : {"sample password", "P\xc3\xa4sswort \xe2\x9c\x93 \xe5\xaf\x86"}) {
        SCOPED_TRACE(password);
        // The sample generator names files as bytes, which Windows takes in
        // its own code page: the folders' names are plain.
        const QString name = QStringLiteral("encrypted%1").arg(++backups);
        const QString folder = encryptedFolder(name, options, password);
        {
            // Scoped in its own block, so the backup is gone before the cache is checked just
            // after it.
            const IphoneBackup backup(folder, QByteArrayView(password));
            EXPECT_TRUE(backup.isEncrypted());
            const QFileInfo clear(backup.messageDatabase());
#ifndef _WIN32
            // The clear message database is in a folder only its user may
            // enter (on Windows, the user's own local application data).
            EXPECT_TRUE(clear.absoluteFilePath().startsWith(path(QStringLiteral("cache"))));
            // A group or other bit on the clear copy's folder would let another account list or
            // read it. The mask must therefore come out empty.
            const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
            EXPECT_EQ(QFileInfo(clear.absolutePath()).permissions() & others, QFile::Permissions());
#endif
            // It is named as the backup names it.
            const QString id = IphoneBackup::fileId("HomeDomain", "Library/SMS/sms.db");
            // The expected name is the backup folder's own name, then the id's first two
            // characters, then the whole id: the stored file's place in the backup, not the clear
            // copy's place in the cache.
            EXPECT_EQ(backup.messageDatabaseName(),
                      name + QLatin1Char('/') + id.left(2) + QLatin1Char('/') + id);
        }
        // With the backup destroyed, nothing of its clear copy is left in the cache.
        EXPECT_EQ(inCache(), QStringList());
        const QString converted = path(QStringLiteral("encrypted.db"));
        BackupConversion conversion(folder, converted);
        // The password is set before run, on the same path a conversion of a plain folder takes.
        conversion.setPassword(password);
        const ConversionResult result = conversion.run();
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        // Byte for byte what the plain backup gave: texts, part notes and sizes, and attachment
        // data.
        EXPECT_EQ(contents(converted), plain);
        EXPECT_EQ(testdb::queryColumn(converted, QStringLiteral("select source_kind from conversion")),
                  QStringLiteral("encrypted iPhone backup folder"));
        EXPECT_EQ(inCache(), QStringList());
        // Removed so that the next password converts to the same path afresh.
        QFile::remove(converted);
    }
}

// A conversion that fails or is cancelled leaves no clear file in the cache
// and no backup.
TEST_F(EncryptedBackupTest, AConversionThatFailsOrIsCancelledLeavesNothing) {
    samplegen::IphoneOptions options;
    options.messages = 30;
    options.attachments = 3;
    const QString folder = encryptedFolder(QStringLiteral("backup"), options);
    // password is null when none is to be set. error is the whole expected message, and it is
    // empty for the cancelled case.
    struct Case {
        const char* password;
        bool cancel;
        ConversionResult::Status status;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, false, ConversionResult::Status::Failed, IphoneBackup::noPassword()},
        {"sample passwort", false, ConversionResult::Status::Failed, IphoneBackup::wrongPassword()},
        {kPassword, true, ConversionResult::Status::Cancelled, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const QString converted = path(QStringLiteral("out.db"));
        BackupConversion conversion(folder, converted);
        // A null password skips setPassword altogether, so the conversion meets the encrypted
        // folder with none.
        if (c.password)
            conversion.setPassword(c.password);
        // Cancelled before run starts, with the right password set, so it is the cancel and not
        // the key that ends the run.
        if (c.cancel)
            conversion.cancel();
        const ConversionResult result = conversion.run();
        EXPECT_EQ(result.status, c.status);
        // fromLatin1 of "" is an empty string, matching the empty error of a cancelled run.
        EXPECT_EQ(result.error, QString::fromLatin1(c.error));
        // After each of the three outcomes, neither the output file nor a clear copy in the cache
        // may remain.
        EXPECT_FALSE(QFile::exists(converted));
        EXPECT_EQ(inCache(), QStringList());
    }
}

// Each says why, in words, and leaves no clear file behind.
TEST_F(EncryptedBackupTest, AWrongOrDamagedPartIsRefusedWithItsReason) {
    samplegen::IphoneOptions options;
    options.messages = 20;
    options.attachments = 0;
    // Reads the whole file, lets change edit the bytes, then truncates and writes them back from
    // the start. Truncating first matters when change shortens the file, as the cut cases do.
    const auto rewrite = [](const QString& file, const std::function<void(QByteArray&)>& change) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        change(bytes);
        ASSERT_TRUE(f.resize(0));
        ASSERT_TRUE(f.seek(0));
        f.write(bytes);
    };
    // Changes the bytes of the Manifest.plist <data> under `key`.
    const auto changePlistData = [&rewrite](const QString& folder, const char* key,
                                            const std::function<void(QByteArray&)>& change) {
        rewrite(folder + QStringLiteral("/Manifest.plist"), [&](QByteArray& plist) {
            const QRegularExpression data(
                QStringLiteral("(<key>%1</key>\\s*<data>)([^<]*)(</data>)").arg(QLatin1String(key)));
            const QString text = QString::fromUtf8(plist);
            const QRegularExpressionMatch match = data.match(text);
            ASSERT_TRUE(match.hasMatch());
            // The captured text is decoded from base64, handed to change, and encoded again in
            // place of capture 2; the text around it is kept as it was.
            QByteArray value = QByteArray::fromBase64(match.captured(2).toLatin1());
            change(value);
            plist = (text.left(match.capturedEnd(1)) + QString::fromLatin1(value.toBase64()) +
                     text.mid(match.capturedStart(3)))
                        .toUtf8();
        });
    };
    const QString sms = IphoneBackup::fileId("HomeDomain", "Library/SMS/sms.db");
    // The message database's place inside a backup folder: '/', the id's first two characters,
    // '/', the id.
    const QString smsFile = QStringLiteral("/%1/%2").arg(sms.left(2), sms);
    struct Case {
        const char* what;
        std::string damagedKeyOf;
        std::function<void(const QString&)> damage;
        QByteArrayView password;
        std::string reason; // the start of it
    };
    // Each case gets a fresh folder. damagedKeyOf goes to the generator, and damage edits the
    // folder after it is written. The message-database key case uses only damagedKeyOf; the short
    // message database case cuts its last 16 bytes, one AES block.
    const Case cases[] = {
        {"no password", {}, {}, {}, "the iPhone backup is encrypted, and no password was given for it"},
        {"another password", {}, {}, "sample passwort", "the password is not this backup's"},
        {"a keybag cut short",
         {},
         [&](const QString& folder) {
             // Twenty bytes off the end leave the last record short. Only the start of the reason
             // is checked, since the rest names the detail.
             changePlistData(folder, "BackupKeyBag", [](QByteArray& bag) { bag.chop(20); });
         },
         kPassword,
         "the backup's keybag is damaged: "},
        {"a keybag whose class key is changed",
         {},
         [&](const QString& folder) {
             changePlistData(folder, "BackupKeyBag", [](QByteArray& bag) {
                 // lastIndexOf finds the last class-key record. With 4 tag bytes and 4 length
                 // bytes before each value (as keyBag below lays records out), index last + 12 is
                 // 4 bytes into that wrapped key, and one bit of it is flipped.
                 const qsizetype last = bag.lastIndexOf("WPKY");
                 bag[last + 12] = char(bag[last + 12] ^ 1);
             });
         },
         kPassword,
         "the backup's keybag is damaged: some of its class keys do not unwrap"},
        {"no keybag",
         {},
         [&](const QString& folder) {
             // Renaming every occurrence of the key leaves the keybag's data under a key the
             // reader does not look for.
             rewrite(folder + QStringLiteral("/Manifest.plist"),
                     [](QByteArray& plist) { plist.replace("BackupKeyBag", "SomethingElse"); });
         },
         kPassword,
         "the backup's Manifest.plist holds no keybag"},
        {"a ManifestKey that does not unwrap",
         {},
         [&](const QString& folder) {
             // One bit of the stored ManifestKey is flipped, so unwrapping it with the class key
             // fails.
             changePlistData(folder, "ManifestKey", [](QByteArray& key) { key[9] = char(key[9] ^ 1); });
         },
         kPassword,
         "the backup's ManifestKey does not unwrap"},
        {"a Manifest.db whose last block is changed",
         {},
         [&](const QString& folder) {
             rewrite(folder + QStringLiteral("/Manifest.db"),
                     [](QByteArray& db) { db[db.size() - 1] = char(db[db.size() - 1] ^ 0x55); });
         },
         kPassword,
         "the backup's Manifest.db does not decrypt: its padding is wrong"},
        {"a message database whose key does not unwrap",
         "Library/SMS/sms.db",
         {},
         kPassword,
         "the backup's message database cannot be decrypted: its key does not unwrap"},
        {"a message database cut short",
         {},
         [&](const QString& folder) { rewrite(folder + smsFile, [](QByteArray& db) { db.chop(16); }); },
         kPassword,
         "the backup's message database does not decrypt: "},
    };
    // Numbers the folders case1, case2 and so on, so each case's damage meets a backup of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder =
            encryptedFolder(QStringLiteral("case%1").arg(++n), options, kPassword, c.damagedKeyOf);
        // Applied after the generator writes, so each damage meets an otherwise whole backup.
        if (c.damage)
            c.damage(folder);
        try {
            // Constructing the backup must throw ConversionError in every case; reaching the next
            // line means the backup opened.
            const IphoneBackup backup(folder, c.password);
            ADD_FAILURE() << "opened";
        } catch (const ConversionError& error) {
            // starts_with, because several reasons go on to name a detail after the checked start.
            EXPECT_TRUE(std::string(error.what()).starts_with(c.reason)) << error.what();
        }
        // The cache must also be empty after a refusal, including refusals that come after the
        // message database was reached.
        EXPECT_EQ(inCache(), QStringList());
    }
}

// An attachment whose file does not decrypt whole is kept with a note, as a
// missing one is; the rest convert.
TEST_F(EncryptedBackupTest, AnAttachmentThatDoesNotDecryptIsKeptWithANote) {
    samplegen::IphoneOptions options;
    options.messages = 60;
    options.attachments = 6;
    const QString folder = encryptedFolder(QStringLiteral("damaged"), options);
    // The largest stored attachment, cut by a block.
    const QString sms = IphoneBackup::fileId("HomeDomain", "Library/SMS/sms.db");
    // A default QFileInfo has size 0, so the first stored file found always replaces it.
    QFileInfo largest;
    int stored = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        // Skips names that are not 40 characters long, among them Manifest.db and Manifest.plist,
        // and skips the message database. What remains is counted as a stored attachment file.
        if (file.fileName().size() != 40 || file.fileName() == sms)
            continue;
        ++stored;
        if (file.size() > largest.size())
            largest = file;
    }
    // More than 32 bytes, so after one 16-byte block is cut, more than 16 bytes remain: the file
    // is damaged, not emptied.
    ASSERT_GT(largest.size(), 32);
    // One AES block off the end, so the attachment's clear bytes can no longer be checked to their
    // padding.
    ASSERT_TRUE(QFile::resize(largest.absoluteFilePath(), largest.size() - 16));

    const QString backup = convert(folder, kPassword, QStringLiteral("damaged.db"));
    // Exactly one part carries the note, and its reason follows the colon.
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select count(*) from message_part where note like "
                                                   "'its file in the backup does not decrypt whole: %'")),
        QStringLiteral("1"));
    // Every other stored attachment keeps its bytes with no note: stored − 1 of them.
    EXPECT_EQ(
        testdb::queryColumn(backup, QStringLiteral("select count(*) from message_part where note is null "
                                                   "and has_data = 1")),
        QString::number(stored - 1));
    EXPECT_EQ(inCache(), QStringList());
}

// AES-256-CBC with a zero IV and its padding, as the backup stores a file.
QByteArray sealed(const QByteArray& key, const QByteArray& clear) {
    // Every byte of the IV is zero, as the comment above says the backup stores its files.
    static const unsigned char zeroIv[16] = {};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // CBC padding adds 1 to 16 bytes, so clear.size() + 16 always has room; out.left trims the
    // result to what was written.
    QByteArray out(clear.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    // The && chain stops at the first step that fails, and the context is freed whichever way it
    // ends.
    const bool done =
        EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), zeroIv) == 1 &&
        EVP_EncryptUpdate(context, to, &written, reinterpret_cast<const unsigned char*>(clear.constData()),
                          int(clear.size())) == 1 &&
        EVP_EncryptFinal_ex(context, to + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    // A failed seal shows as a test failure rather than as a wrong decryption.
    EXPECT_TRUE(done);
    return out.left(written + last);
}

// One decryption serves file after file, each with its own key, also after
// one that does not decrypt, and hands the clear bytes on in whole pieces:
// around a piece's size, cut to the size the backup lists.
TEST(FileDecryptionTest, DecryptsFileAfterFileInWholePieces) {
    // A small piece size lets short inputs cross piece boundaries: 63, 64, 65 and 129 clear bytes
    // fall just under, on and just over them.
    constexpr qsizetype kPiece = 64;
    const char* const padding = "its padding is wrong: the file is damaged or cut short";
    const char* const fewer = "it holds fewer bytes than the backup's list says";
    const struct {
        qsizetype clear;
        std::int64_t listed; // -1: all
        qsizetype cut;       // encrypted bytes taken off the end
        qsizetype kept;      // clear bytes handed on
        int wholePieces;
        const char* damage;
    } cases[] = {
        {0, 0, 0, 0, 0, ""},       {15, 15, 0, 15, 0, ""},          {63, 63, 0, 63, 0, ""},
        {64, 64, 0, 64, 1, ""},    {200, 200, 16, 176, 2, padding}, {65, 65, 0, 65, 1, ""},
        {200, -1, 0, 200, 3, ""},  {200, 150, 0, 150, 2, ""},       {100, 120, 0, 100, 1, fewer},
        {129, 129, 0, 129, 2, ""},
    };
    // One decryption for all cases, so each start must clear what the previous case left,
    // including a damaged one. Worked case: 200 clear bytes seal to 208, and cutting 16 leaves
    // 192. The last block is then read as padding and refused, so 176 clear bytes arrive: two
    // whole 64-byte pieces plus 48. With listed -1, all 200 arrive (3 whole pieces and 8). With
    // listed 150, 150 arrive (2 whole pieces). With listed 120 and only 100 bytes stored, 100
    // arrive with the "fewer" damage.
    iphone::FileDecryption decryption(kPiece);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        // Each case has its own key, so leftover key state from a previous case would garble the
        // clear bytes.
        const QByteArray key(32, char('a' + i));
        QByteArray clear(c.clear, Qt::Uninitialized);
        // The bytes depend on both k and i, so a piece handed on twice, dropped or moved changes
        // the comparison.
        for (qsizetype k = 0; k < clear.size(); ++k)
            clear[k] = char(k * 31 + i);
        QByteArray stored = sealed(key, clear);
        // cut is counted in encrypted bytes taken off the end of the sealed file.
        stored.chop(c.cut);
        QBuffer in(&stored);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        decryption.start(iphone::SecretBytes(key.constData(), std::size_t(key.size())));
        QByteArray got;
        int whole = 0;
        const iphone::FileDecryption::Result result =
            decryption.decrypt(in, c.listed, "a file", [&](std::string_view piece) {
                // Counts only the pieces that are exactly kPiece long; shorter ones are still
                // collected.
                whole += piece.size() == std::size_t(kPiece);
                got.append(piece.data(), qsizetype(piece.size()));
            });
        // result.last holds the clear bytes not handed to the callback and is appended after every
        // piece.
        got.append(result.last.data(), qsizetype(result.last.size()));
        EXPECT_EQ(got, clear.left(c.kept));
        EXPECT_EQ(whole, c.wholePieces);
        EXPECT_EQ(result.damage, c.damage);
    }
}

// A keybag of the bag's own records and one class key, asking `rounds` of
// the first step and `lastRounds` of the second.
QByteArray keyBag(std::uint32_t rounds, std::uint32_t lastRounds) {
    // Writes value as 4 bytes, most significant first: 10 000 becomes 00 00 27 10.
    const auto number = [](std::uint32_t value) {
        QByteArray bytes;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char((value >> shift) & 0xff);
        return bytes;
    };
    // Each record is its 4-byte tag, the value's length as 4 bytes, then the value.
    const auto record = [&number](const char* tag, const QByteArray& value) {
        return QByteArray(tag, 4) + number(std::uint32_t(value.size())) + value;
    };
    // rounds is stored under DPIC and lastRounds under ITER. The filler bytes ('u', 's', 'd', 'c',
    // 'w') only give each value its length.
    return record("UUID", QByteArray(16, 'u')) + record("SALT", QByteArray(20, 's')) +
           record("ITER", number(lastRounds)) + record("DPSL", QByteArray(20, 'd')) +
           record("DPIC", number(rounds)) + record("UUID", QByteArray(16, 'c')) + record("CLAS", number(3)) +
           record("WRAP", number(3)) + record("WPKY", QByteArray(40, 'w'));
}

// A damaged count of rounds is refused before any key is made: at the
// largest a count can say, the key would take hours.
TEST(BackupKeyBagTest, ADamagedCountOfRoundsIsRefused) {
    constexpr std::uint32_t most = iphone::BackupKeyBag::kMostRounds;
    // kMostRounds in both counts is still accepted. 0xffffffff in the first count is refused, and
    // so is kMostRounds + 1 in the second, each before any key is made.
    const struct {
        std::uint32_t rounds;
        std::uint32_t lastRounds;
        bool refused;
    } cases[] = {{10'000'000, 10'000, false},
                 {most, most, false},
                 {0xffffffff, 10'000, true},
                 {10'000'000, most + 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rounds) + " " + std::to_string(c.lastRounds));
        try {
            // The constructor alone is expected to refuse the count; no password is tried here.
            const iphone::BackupKeyBag bag(keyBag(c.rounds, c.lastRounds));
            EXPECT_FALSE(c.refused);
        } catch (const ConversionError& error) {
            EXPECT_TRUE(c.refused);
            EXPECT_TRUE(std::string(error.what()).starts_with("the backup's keybag is damaged: it asks for "))
                << error.what();
        }
    }
}

// Cancel ends the wait while the key is still being made; the key's thread
// then finishes alone, after the bag is gone (the sanitizer watches what it
// touches).
TEST(BackupKeyBagTest, CancelStopsWaitingForTheKey) {
    // Polls the shared count of keys still being made until it reaches zero.
    const auto allMade = [] {
        while (iphone::keysBeingMade() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    allMade(); // of a conversion cancelled before
    std::atomic<bool> cancel{false};
    {
        // 500 000 rounds keep key making under way long enough for the canceller to act before it
        // ends.
        iphone::BackupKeyBag bag(keyBag(500'000, 10'000));
        // Waits until a key is being made, then sets cancel, so the cancel always arrives during
        // the wait.
        std::thread canceller([&cancel] {
            while (iphone::keysBeingMade() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel = true;
        });
        try {
            // unlock watches cancel while waiting for the key and must throw "cancelled" rather
            // than return.
            bag.unlock("sample password", &cancel);
            ADD_FAILURE() << "unlocked";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), "cancelled");
        }
        // Joined before counting, so the canceller's own work is done.
        canceller.join();
        // The key's thread is still running after unlock has given up: the cancel ended the wait,
        // not the making.
        EXPECT_EQ(iphone::keysBeingMade(), 1);
    }
    // Waits for that thread, which ends after the bag it came from is gone, so the next test
    // starts with no key being made.
    allMade();
}

} // namespace
