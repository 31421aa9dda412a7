// Saving attachments into a folder: names made safe, bytes exactly as kept,
// nothing outside the folder, nothing replaced, nothing half written.

#include "support/AttachmentBackup.h"
#include "support/FormatsFixture.h"

#include "output/AttachmentExport.h"
#include "store/BackupDetails.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <csignal>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// Owns one read-only SQLite connection and closes it when the scope ends, so each handle lives
// exactly as long as its Opened.
struct Opened {
    sqlite3* db = nullptr;
    explicit Opened(const QString& path) {
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~Opened() { sqlite3_close(db); }
};

// Each test gets a freshly written attachment backup and an empty out folder under the fixture's
// path; SetUp runs before every test body, so both exist when it starts.
class AttachmentExportTest : public FormatsFixture {
protected:
    void SetUp() override {
        FormatsFixture::SetUp();
        m_backup = path(QStringLiteral("b.quillet.db"));
        testdb::writeAttachmentBackup(m_backup);
        m_folder = path(QStringLiteral("out"));
        // The folder is made here because a folder that is not there is an error for the export,
        // and it does not create one, as the missing-folder case checks.
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }

    // Lists every entry the export could have left, including hidden files, links, system entries
    // and folders, sorted by name so it can be compared with a fixed list.
    QStringList saved() const {
        return QDir(m_folder).entryList(
            QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    QByteArray savedBytes(const QString& name) const { return bytes(QDir(m_folder).filePath(name)); }

    QString m_backup;
    QString m_folder;
};

// The names the fixture backup's attachments are expected to get: date and time, then the address,
// then the part's own name.
const QString kPic = QStringLiteral("2021-01-01 09-00-00 +447700900123 pic.jpg");
const QString kPic2 = QStringLiteral("2021-01-01 09-00-00 +447700900123 pic (2).jpg");
const QString kScript = QStringLiteral("2021-01-01 09-00-00 +447700900123 bashrc.sh");
const QString kCard = QStringLiteral("2021-01-01 09-00-00 +447700900123 attachment.vcf");

// Each case gives a raw part name and the one name it must become, or an empty string when nothing
// usable is left. The long cases put the cut at 200 UTF-8 bytes with the extension kept. 150 é
// plus .jpg is 304 bytes and keeps 98 é, which is 196 + 4 bytes. 60 four-byte emoji keep 49, two
// UTF-16 units each, which is 196 + 4 bytes.
TEST(SafeFileNameTest, HostileNamesBecomeOneHarmlessName) {
    const QString longAccents = QString(150, QChar(0xE9)) + QStringLiteral(".jpg"); // 304 bytes
    QString emoji;
    for (int i = 0; i < 60; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80"); // 240 bytes
    // A letter with an accent that combines with it: never cut between them.
    QString combined;
    // Each pair is 3 UTF-8 bytes, 1 for the e and 2 for its accent. 65 pairs plus .gif make 199
    // bytes. A 66th e on its own would reach exactly 200 but split its pair, so only 65 pairs are
    // kept.
    for (int i = 0; i < 80; ++i)
        combined += QStringLiteral("e\u0301");
    struct Case {
        QString name;
        QString safe;
    };
    const Case cases[] = {
        {QStringLiteral("pic.jpg"), QStringLiteral("pic.jpg")},
        {QStringLiteral("../../.bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("C:\\Windows\\System32\\evil.dll"), QStringLiteral("evil.dll")},
        {QStringLiteral("C:evil.txt"), QStringLiteral("C_evil.txt")},
        {QStringLiteral("\\\\server\\share\\x.png"), QStringLiteral("x.png")},
        {QStringLiteral("dir/"), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral(""), QString()},
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("con.txt"), QStringLiteral("_con.txt")},
        {QStringLiteral("Nul.tar.gz"), QStringLiteral("_Nul.tar.gz")},
        {QStringLiteral("aux "), QStringLiteral("_aux")},
        {QStringLiteral("lpt1.jpg"), QStringLiteral("_lpt1.jpg")},
        {QStringLiteral("COM9"), QStringLiteral("_COM9")},
        {QStringLiteral("prn.."), QStringLiteral("_prn")},
        {QStringLiteral("console.txt"), QStringLiteral("console.txt")},
        {QStringLiteral("com10.txt"), QStringLiteral("com10.txt")},
        {QStringLiteral("a\x01"
                        "b\x7f"
                        "c\u0085d\te.jpg"),
         QStringLiteral("a_b_c_d_e.jpg")},
        {QStringLiteral("what?<>|*\":.png"), QStringLiteral("what_______.png")},
        {QStringLiteral("name. . ."), QStringLiteral("name")},
        {QStringLiteral("  spaced  "), QStringLiteral("spaced")},
        {QStringLiteral("caf\u00e9 \U0001F600.jpg"), QStringLiteral("caf\u00e9 \U0001F600.jpg")},
        {longAccents, QString(98, QChar(0xE9)) + QStringLiteral(".jpg")},
        {emoji + QStringLiteral(".png"), emoji.left(2 * 49) + QStringLiteral(".png")},
        {QString(300, QLatin1Char('x')), QString(200, QLatin1Char('x'))},
        {combined + QStringLiteral(".gif"), combined.left(2 * 65) + QStringLiteral(".gif")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString safe = safeFileName(c.name);
        EXPECT_EQ(safe, c.safe);
        // The limit is counted in UTF-8 bytes, not in characters.
        EXPECT_LE(safe.toUtf8().size(), kMaxAttachmentNameBytes);
        // Still one name in the folder it is made in.
        const QFileInfo folder(QStringLiteral("/folder"));
        // Joining the name to a folder and taking its parent must give that folder back, so no
        // separator or .. survived. An empty name joins to the folder itself, whose parent is the
        // folder's own parent, hence the other branch.
        EXPECT_EQ(QFileInfo(QDir(folder.filePath()).filePath(safe)).absolutePath(),
                  safe.isEmpty() ? folder.absolutePath() : folder.absoluteFilePath());
    }
}

// With a date, an address and a PNG type, the name is date and time, then the address with its
// slash turned into an underscore, then the part's name with .png added.
TEST_F(AttachmentExportTest, NamesTellDateAddressAndPart) {
    MessagePartInfo part;
    part.contentType = QStringLiteral("image/png");
    part.name = QStringLiteral("IMG_1");
    EXPECT_EQ(attachmentFileName(1609488000000, QStringLiteral("+1 555/0100"), part),
              QStringLiteral("2021-01-01 09-00-00 +1 555_0100 IMG_1.png"));
    part.name.clear();
    // Parameters after the semicolon do not affect the extension. Without a date, an address or a
    // name, the file is just attachment plus the type's extension.
    part.contentType = QStringLiteral("image/jpeg; name=x");
    EXPECT_EQ(attachmentFileName(std::nullopt, QString(), part), QStringLiteral("attachment.jpg"));
    // The device-name check is made on the stem, so con still gets its underscore once .jpg is
    // added.
    part.name = QStringLiteral("con");
    EXPECT_EQ(attachmentFileName(std::nullopt, QString(), part), QStringLiteral("_con.jpg"));
    // A group's long list of members does not crowd out the part's name.
    part.name = QStringLiteral("holiday.jpg");
    // Twenty 13-character numbers joined by ~ make 279 characters, more than the whole limit, so
    // the address gives way while the part's name stays at the end.
    const QString group = QStringList(20, QStringLiteral("+447700900123")).join(QLatin1Char('~'));
    const QString name = attachmentFileName(1609488000000, group, part);
    EXPECT_TRUE(name.endsWith(QStringLiteral(" holiday.jpg"))) << name.toStdString();
    EXPECT_LE(name.toUtf8().size(), kMaxAttachmentNameBytes);
}

// Everything of a backup, byte for byte; what is there already stays, and a
// link planted under a name that will be taken leads nowhere.
TEST_F(AttachmentExportTest, SavesEveryAttachmentExactlyAndReplacesNothing) {
    // A file beside the out folder. On builds other than Windows, a symbolic link to it is planted
    // under the first picture's expected name, so the expected names differ by platform below.
    const QString outside = path(QStringLiteral("outside.jpg"));
    writeFile(QStringLiteral("outside.jpg"), "not to be touched");
#ifndef _WIN32
    ASSERT_TRUE(QFile::link(outside, QDir(m_folder).filePath(kPic)));
#endif
    // A file already in the folder under the script's expected name; its contents must survive.
    writeFile(QStringLiteral("out/") + kScript, "mine");

    Opened opened(m_backup);
    const AttachmentExportResult result = AttachmentExport(opened.db, m_folder).saveAll();
    ASSERT_TRUE(result.completed()) << result.error.toStdString();
    EXPECT_TRUE(result.available);

#ifndef _WIN32
    // With the link holding the plain name, the first picture takes (2) and the second takes (3).
    // Without the link, they take the plain name and (2).
    const QString first = kPic2;
    const QString second = QStringLiteral("2021-01-01 09-00-00 +447700900123 pic (3).jpg");
#else
    const QString first = kPic;
    const QString second = kPic2;
#endif
    // The script's plain name is held by the existing file, so it is numbered as well.
    const QString script = QStringLiteral("2021-01-01 09-00-00 +447700900123 bashrc (2).sh");
    EXPECT_EQ(result.files, (QStringList{first, script, second, kCard}));
    // A part with no bytes in the backup is listed under the name it would have had, and no file
    // is written for it.
    EXPECT_EQ(result.withoutData, QStringList{QStringLiteral("2021-01-01 09-00-00 +447700900123 clip.mp4")});
    EXPECT_EQ(result.withoutDataNote(),
              QStringLiteral("1 attachment was not saved: the backup keeps no data for it"));
    EXPECT_EQ(savedBytes(first), testdb::bigPicture());
    EXPECT_EQ(savedBytes(script), QByteArray("rm -rf ~\n"));
    EXPECT_EQ(savedBytes(second), QByteArray("second picture"));
    EXPECT_EQ(savedBytes(kCard), QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n"));
    // The total is the big picture plus 9 bytes for the script line, 14 for second picture and 24
    // for the card, counting each CR LF as two bytes.
    EXPECT_EQ(result.bytes, testdb::bigPicture().size() + 9 + 14 + 24);

    // What was there is as it was, and nothing went elsewhere.
    EXPECT_EQ(savedBytes(kScript), QByteArray("mine"));
    EXPECT_EQ(bytes(outside), QByteArray("not to be touched"));
    // Outside the out folder, only the backup and the link's target exist.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("b.quillet.db"), QStringLiteral("outside.jpg")}));
#ifndef _WIN32
    const qsizetype planted = 1; // the link
#else
    const qsizetype planted = 0;
#endif
    // Five entries are the four new files and the script that was already there; the link adds
    // one.
    EXPECT_EQ(saved().size(), 5 + planted) << saved().join(QLatin1Char('|')).toStdString();
    // No temporary .part file may remain once the saves are done.
    EXPECT_TRUE(saved().filter(QStringLiteral(".part")).isEmpty());

    // Again: every name is taken now, so each gets the next number.
    const AttachmentExportResult again = AttachmentExport(opened.db, m_folder).saveAll();
    ASSERT_TRUE(again.completed());
    EXPECT_EQ(again.files.size(), 4);
    // Nine entries are the earlier five plus four more numbered copies.
    EXPECT_EQ(saved().size(), 9 + planted);
    EXPECT_EQ(savedBytes(first), testdb::bigPicture());
}

TEST_F(AttachmentExportTest, OneMessageOrABackupWithoutAttachments) {
    Opened opened(m_backup);
    // Message 2 of the sorted backup.
    const AttachmentExportResult one = AttachmentExport(opened.db, m_folder).saveMessage(2);
    ASSERT_TRUE(one.completed()) << one.error.toStdString();
    // Without a planted link, message 2's picture takes the plain name; its bytes are the second
    // picture's.
    EXPECT_EQ(one.files, (QStringList{kPic, kCard}));
    EXPECT_EQ(savedBytes(kPic), QByteArray("second picture"));
    // Message 3 gives nothing to save, so its list is empty.
    EXPECT_TRUE(AttachmentExport(opened.db, m_folder).saveMessage(3).files.isEmpty());

    // A database holding only the plain message table has no attachments: nothing is available,
    // yet the run still counts as complete.
    const QString plain = db(QStringLiteral("plain.db"), QLatin1String(testdb::kSmsTable));
    Opened other(plain);
    const AttachmentExportResult none = AttachmentExport(other.db, m_folder).saveAll();
    EXPECT_FALSE(none.available);
    EXPECT_TRUE(none.completed());

    const AttachmentExportResult nowhere =
        AttachmentExport(opened.db, path(QStringLiteral("missing"))).saveAll();
    // A folder that does not exist is reported as an error and is not created.
    EXPECT_EQ(nowhere.error, QStringLiteral("the folder is not there"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
}

// A part kept with a note is saved and the note said; one whose bytes are
// its source's text in place of a picture is saved as text.
TEST_F(AttachmentExportTest, PartsWithANoteAreSavedForWhatTheyAreAndSaySo) {
    // A backup with one message and two parts, each closed with a note. The first holds the
    // source's text where picture bytes were expected; the second holds only three bytes of a
    // JPEG.
    const QString noted = path(QStringLiteral("noted.db"));
    {
        BackupFile out(noted);
        BackupRow row;
        row.date = 1609488000000;
        row.address = "+447700900123";
        row.type = 1;
        row.threadId = 1;
        const std::int64_t id = out.append(row);
        BackupFile::Part text =
            out.beginPart(id, 0, {.contentType = "image/png", .name = "corrupt_image.png"});
        text.finishWith("this is no base64!", kSourceTextNote);
        BackupFile::Part cut = out.beginPart(id, 1, {.contentType = "image/jpeg", .name = "cut.jpg"});
        cut.finishWith("\xFF\xD8\xFF", "its file could not be read to the end: Input/output error");
        // finish and then commit complete the backup before it is opened read-only below.
        out.finish();
        out.commit();
    }
    Opened opened(noted);
    const AttachmentExportResult result = AttachmentExport(opened.db, m_folder).saveAll();
    ASSERT_TRUE(result.completed()) << result.error.toStdString();
    // The export appends .txt to the whole original name instead of replacing .png.
    const QString text = QStringLiteral("2021-01-01 09-00-00 +447700900123 corrupt_image.png.txt");
    const QString cut = QStringLiteral("2021-01-01 09-00-00 +447700900123 cut.jpg");
    EXPECT_EQ(result.files, (QStringList{text, cut}));
    EXPECT_EQ(savedBytes(text), QByteArray("this is no base64!"));
    // Each note is reported as the saved name, a colon and a space, then the note as written.
    EXPECT_EQ(
        result.noted,
        (QStringList{text + QStringLiteral(": ") + QLatin1String(kSourceTextNote),
                     cut + QStringLiteral(": its file could not be read to the end: Input/output error")}));
    // The summary counts the noted files and lists them after a heading line.
    EXPECT_TRUE(result.notedNote().startsWith(QLatin1String("2 files were saved with a note:\n")));
}

// Cancelled in the middle of the big picture, or stopped by a full disk:
// no part of a file under any name, and the files saved before stay whole.
TEST_F(AttachmentExportTest, StoppingHalfwayLeavesNoHalfFile) {
    Opened opened(m_backup);
    AttachmentExport cancelled(opened.db, m_folder);
    // The first progress report cancels the export, so no file is ever complete.
    cancelled.setProgressCallback([&cancelled](double) { cancelled.cancel(); });
    const AttachmentExportResult stopped = cancelled.saveAll();
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.files.isEmpty());
    // Not even a partial or temporary file may remain.
    EXPECT_TRUE(saved().isEmpty()) << saved().join(QLatin1Char('|')).toStdString();

#ifndef _WIN32
    // A file size limit makes a write fail after some data went out, as a
    // full disk does. The small files of message 2 fit; the big picture not.
    ASSERT_TRUE(AttachmentExport(opened.db, m_folder).saveMessage(2).completed());
    // The current limit is read first so that it can be restored exactly.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // 1 << 20 is 1048576 bytes.
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const AttachmentExportResult full = AttachmentExport(opened.db, m_folder).saveAll();
    // The limit and the handler are put back at once, so later code runs without them.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(full.completed());
    EXPECT_EQ(full.error,
              kPic + QStringLiteral(" could not be saved: the file is larger than the system allows"));
    EXPECT_TRUE(full.files.isEmpty());
    // Only message 2's two files remain, unchanged, so the failed picture left nothing under its
    // numbered name.
    EXPECT_EQ(saved(), (QStringList{kCard, kPic}));
    EXPECT_EQ(savedBytes(kPic), QByteArray("second picture"));
#endif
}

} // namespace
