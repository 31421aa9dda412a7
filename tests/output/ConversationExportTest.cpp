// A conversation written as a web page and as a PDF: every text from the
// backup escaped, attachments carried whole (in the page, or in a folder
// beside it when they are large), and no bubble cut across two pages.

#include "output/ConversationExport.h"

#include "backup/BackupFile.h"
#include "output/ConversationLayout.h"
#include "output/ExportPeriod.h"
#include "store/BackupDetails.h"
#include "store/ConversationReader.h"
#include "store/Database.h"
#include "support/LinuxProgram.h"
#include "support/TestDb.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

#include <csignal>
#include <ctime>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// Bytes that are the same on every run, and differ everywhere.
QByteArray bytesOf(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QByteArray png(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Attachment {
    std::string contentType;
    std::string name;
    QByteArray bytes;
    std::string note; // why the bytes are not all the source meant; empty for none
};

struct Message {
    std::int64_t date;
    int type;
    std::string body;
    std::string sender; // a group member's address, for a received message
    std::vector<Attachment> attachments;
};

// Writes a converted backup with conversation 7 holding `messages`, its
// members named by `names` (address -> name).
void makeBackup(const QString& path, const std::vector<Message>& messages,
                const std::map<std::string, std::string>& names = {}, bool group = false) {
    BackupFile out(path);
    std::map<std::string, std::int64_t> people;
    for (const auto& [address, name] : names)
        people[address] = out.person(address, name, "test");
    if (group) {
        out.setConversation(7, std::nullopt, true);
        int seq = 0;
        for (const auto& [address, id] : people)
            out.addMember(7, seq++, id);
    }
    for (const Message& message : messages) {
        BackupRow row;
        row.threadId = 7;
        row.address =
            names.empty() ? std::string_view("+44 7700 900123") : std::string_view(names.begin()->first);
        row.date = message.date;
        row.type = message.type;
        row.body = message.body;
        const std::int64_t id = out.append(row);
        if (!message.sender.empty()) {
            MessageDetails details;
            details.senderId = people.at(message.sender);
            out.addDetails(id, details);
        }
        int seq = 0;
        for (const Attachment& attachment : message.attachments) {
            BackupFile::Part part =
                out.beginPart(id, seq++, {.contentType = attachment.contentType, .name = attachment.name});
            // In uneven pieces, as a source hands them over.
            for (qsizetype at = 0; at < attachment.bytes.size(); at += 70001)
                part.write(attachment.bytes.constData() + at,
                           std::min<qsizetype>(70001, attachment.bytes.size() - at));
            part.finish(attachment.note.empty() ? std::nullopt
                                                : std::optional<std::string_view>(attachment.note));
        }
    }
    out.finish();
    out.commit();
}

QString readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

QString unescape(QString text) {
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// Every match of `pattern`'s first group.
QStringList captured(const QString& text, const QString& pattern) {
    QStringList found;
    for (auto it = QRegularExpression(pattern).globalMatch(text); it.hasNext();)
        found << it.next().captured(1);
    return found;
}

// What poppler reads on each page of a PDF.
QStringList pageTexts(const QString& pdf) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    EXPECT_FALSE(program.isEmpty()) << "pdftotext (poppler-utils) is needed";
    QProcess process;
    process.start(program, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(60000));
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// The first page of a PDF as poppler draws it.
QImage firstPage(const QString& pdf) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    EXPECT_FALSE(program.isEmpty()) << "pdftoppm (poppler-utils) is needed";
    QProcess process;
    process.start(program,
                  {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-f"), QStringLiteral("1"),
                   QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), pdf});
    EXPECT_TRUE(process.waitForFinished(60000));
    return QImage::fromData(process.readAllStandardOutput(), "PNG");
}

// Central European Time, with its summer time, while it lives.
class CentralEuropeanTime {
public:
#ifndef _WIN32 // there the zone is the system's, which the Wine test run makes this one
    CentralEuropeanTime() : m_saved(qgetenv("TZ")) {
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
    ~CentralEuropeanTime() {
        if (m_saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_saved);
        tzset();
    }

private:
    QByteArray m_saved;
#else
    CentralEuropeanTime() {}
#endif
};

class ConversationExportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString backup = dir.filePath(QStringLiteral("backup.db"));
    Database db;

    void open() { db.connect(backup); }
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(ConversationExportTest, EveryTextFromTheBackupShowsAsTyped) {
    const std::vector<std::string> hostile = {
        "<script>alert(1)</script>",
        "</div></div><h1>not a heading</h1>",
        "\"quoted\" & 'single' <b>bold</b>",
        "<img src=x onerror=alert(1)>",
        "--> <!-- ]]> <![CDATA[",
        "line one\nline two\r\nline three",
        "مرحبا بالعالم", // right to left
        "emoji 😀👍🏽 and a flag 🇬🇧",
        "ünïcödé · €10 日本語 ＜full width＞", // two and three bytes a character
    };
    std::vector<Message> messages;
    std::int64_t date = 1'700'000'000'000;
    for (const std::string& body : hostile)
        messages.push_back({date += 60'000, 1, body, "+1555000111", {}});
    // Links: only those a reader may follow, escaped in text and attribute.
    messages.push_back({date += 60'000,
                        2,
                        "see https://example.org/a?b=1&c=\"2\"<x> and javascript:alert(1) or mailto:a@b.c, "
                        "tel:+4477009 and file:///etc/passwd",
                        "",
                        {}});
    // A file name that would break out of an attribute.
    messages.push_back(
        {date += 60'000, 1, "", "+1555000222", {{"text/x-vcard", "a\" onclick=\"x<>.vcf", bytesOf(10, 1)}}});
    makeBackup(backup, messages, {{"+1555000111", "<b>Ann</b> & \"Co\""}, {"+1555000222", "Bob</div>"}},
               true);
    open();

    const QString page = path(QStringLiteral("out.html"));
    const ConversationExportResult result = exportConversationHtml(db.handle(), qint64(7), page);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.messages, int(messages.size()));
    const QString html = readAll(page);

    // Our own markup is the only markup: no script, no element from a body.
    EXPECT_FALSE(html.contains(QLatin1String("<script"), Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains(QLatin1String("<b>"), Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains(QLatin1String("<img src=x"), Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains(QLatin1String("<h1>not")));
    EXPECT_FALSE(html.contains(QLatin1String("onclick=\"x")));
    EXPECT_EQ(html.count(QLatin1String("<div class=\"m ")), int(messages.size()));

    // Each paragraph reads back as the line it was.
    const QStringList paragraphs = captured(html, QStringLiteral("<p dir=\"auto\">(.*?)</p>"));
    QStringList lines;
    for (size_t i = 0; i + 2 < messages.size(); ++i)
        lines << QString::fromStdString(messages[i].body)
                     .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                     .split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(unescape(paragraphs.value(i)), lines[i]);

    // The names above the bubbles, and in the title.
    EXPECT_EQ(captured(html, QStringLiteral("<div class=\"who\" dir=\"auto\">(.*?)</div>")).size(),
              int(hostile.size()) + 1);
    EXPECT_TRUE(captured(html, QStringLiteral("<div class=\"who\" dir=\"auto\">(.*?)</div>"))
                    .contains(QStringLiteral("&lt;b&gt;Ann&lt;/b&gt; &amp; &quot;Co&quot;")));
    EXPECT_FALSE(unescape(captured(html, QStringLiteral("<title>(.*?)</title>")).value(0)).isEmpty());

    // Three links, and nothing else made one.
    const QStringList hrefs = captured(html, QStringLiteral("<a href=\"([^\"]*)\""));
    ASSERT_EQ(hrefs.size(), 3) << hrefs.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(hrefs[0].startsWith(QLatin1String("https://example.org/a?b=1&amp;c=")));
    EXPECT_EQ(hrefs[1], QStringLiteral("mailto:a@b.c"));
    EXPECT_EQ(hrefs[2], QStringLiteral("tel:+4477009"));

    // The file's name as a download name, quotes and brackets escaped.
    const QStringList downloads = captured(html, QStringLiteral("download=\"([^\"]*)\""));
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(unescape(downloads[0]), QStringLiteral("a_ onclick=_x__.vcf"));
}

TEST_F(ConversationExportTest, APageAllowsNoScriptNoFetchAndOnlyItsOwnStyle) {
    makeBackup(backup, {{1'700'000'000'000, 1, "hello", "", {{"image/png", "p.png", png(4, 4, Qt::red)}}}});
    open();
    const QString page = path(QStringLiteral("out.html"));
    ASSERT_TRUE(exportConversationHtml(db.handle(), qint64(7), page).ok());
    const QString html = readAll(page);
    const QString policy =
        captured(html, QStringLiteral("http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\""))
            .value(0);
    EXPECT_TRUE(policy.startsWith(QLatin1String("default-src 'none';"))) << policy.toStdString();
    EXPECT_FALSE(policy.contains(QLatin1String("unsafe")));
    EXPECT_FALSE(policy.contains(QLatin1String("script-src")));
    // The style sheet is the one the policy allows, or the page would show unstyled.
    const QString css = captured(html, QStringLiteral("(?s)<style>(.*?)</style>")).value(0);
    const QByteArray hash = QCryptographicHash::hash(css.toUtf8(), QCryptographicHash::Sha256).toBase64();
    EXPECT_TRUE(policy.contains(QStringLiteral("style-src 'sha256-%1'").arg(QString::fromLatin1(hash))))
        << policy.toStdString();
    EXPECT_FALSE(html.contains(QLatin1String("http://"))) << "nothing may be fetched";
    EXPECT_FALSE(html.contains(QLatin1String(" style=\"")));
}

// Pieces of 1 MiB are not a whole number of base64 groups: the bytes left
// over at each piece's end carry into the next.
TEST_F(ConversationExportTest, EmbeddedAttachmentsDecodeToTheirBytes) {
    const std::vector<Attachment> attachments = {
        {"image/png", "real.png", png(30, 20, Qt::blue)},
        {"image/jpeg", "big.jpg", bytesOf(2 * 1024 * 1024 + 2, 2)},
        {"image/gif", "one.gif", bytesOf(1, 3)},
        {"image/gif", "two.gif", bytesOf(2, 4)},
        {"audio/amr", "three.amr", bytesOf(3, 5)},
        {"text/x-vcard", "card.vcf", bytesOf(1024 * 1024 + 1, 6)},
    };
    makeBackup(backup, {{1'700'000'000'000, 1, "pictures", "", attachments}});
    open();
    const QString page = path(QStringLiteral("out.html"));
    const ConversationExportResult result = exportConversationHtml(db.handle(), qint64(7), page);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(result.attachmentsFolder.isEmpty());
    const QString html = readAll(page);
    const QStringList data = captured(html, QStringLiteral("\"data:([^\"]*)\""));
    ASSERT_EQ(data.size(), int(attachments.size()));
    for (size_t i = 0; i < attachments.size(); ++i) {
        const QString& uri = data[int(i)];
        EXPECT_TRUE(
            uri.startsWith(QString::fromStdString(attachments[i].contentType) + QLatin1String(";base64,")))
            << uri.left(40).toStdString();
        const QByteArray decoded = QByteArray::fromBase64(uri.section(QLatin1Char(','), 1).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_TRUE(decoded == attachments[i].bytes) << attachments[i].name;
    }
    // Pictures as pictures, the rest as files to save.
    EXPECT_EQ(html.count(QLatin1String("<img ")), 4);
    EXPECT_EQ(html.count(QLatin1String("<a class=\"chip\" download=")), 2);
}

TEST_F(ConversationExportTest, LargeAttachmentsGoToAFolderBesideThePage) {
    const std::vector<Attachment> attachments = {
        {"image/png", "p.png", png(8, 8, Qt::green)},
        {"image/png", "P.PNG", bytesOf(5000, 7)},
        {"video/mp4", "../../escape.mp4", bytesOf(3000, 8)},
        {"text/x-vcard", "", bytesOf(10, 9)},
    };
    makeBackup(backup, {{1'700'000'000'000, 2, "big ones", "", attachments}});
    open();
    // A folder of that name is someone else's: it stays as it is.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("chat_files")));

    const QString page = path(QStringLiteral("chat.html"));
    ConversationExportOptions options;
    options.embedLimit = 5000;
    const ConversationExportResult result = exportConversationHtml(db.handle(), qint64(7), page, options);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.attachmentsFolder, path(QStringLiteral("chat_files-2")));
    EXPECT_TRUE(QDir(path(QStringLiteral("chat_files"))).isEmpty());

    const QString html = readAll(page);
    EXPECT_FALSE(html.contains(QLatin1String("\"data:")));
    // A part without a name is named by its number, with the extension of its type.
    const QString unnamed =
        QDir(result.attachmentsFolder).entryList({QStringLiteral("attachment-4.*")}).value(0);
    EXPECT_TRUE(unnamed.startsWith(QLatin1String("attachment-4.vc"))) << unnamed.toStdString();
    const QStringList expected = {QStringLiteral("p.png"), QStringLiteral("P (2).PNG"),
                                  QStringLiteral("escape.mp4"), unnamed};
    const QStringList hrefs =
        captured(html, QStringLiteral("<a class=\"[a-z]+\"(?: download=\"[^\"]*\")? href=\"([^\"]*)\""));
    ASSERT_EQ(hrefs.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(QUrl::fromPercentEncoding(hrefs[i].toUtf8()),
                  QStringLiteral("chat_files-2/") + expected[i]);
        QFile file(result.attachmentsFolder + QLatin1Char('/') + expected[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << expected[i].toStdString();
        EXPECT_TRUE(file.readAll() == attachments[size_t(i)].bytes) << expected[i].toStdString();
    }
    // Nothing else was written beside them.
    EXPECT_EQ(testdb::filesUnder(dir.path()).size(), 2 + expected.size()); // the backup and the page
}

// Pages a browser would run, drawings and files it would guess at are never
// linked from the folder: browsers ignore `download` on links between files,
// and a click would open them as pages. Data links are saved, never opened.
TEST_F(ConversationExportTest, AttachmentsBesideThePageNeverOpenAsPages) {
    const QByteArray script = "<html><script>document.title='ran'</script></html>";
    const QByteArray drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
    makeBackup(backup, {{1'700'000'000'000,
                         1,
                         "files",
                         "",
                         {{"text/html", "evil.html", script},
                          {"image/svg+xml", "evil.svg", drawing},
                          {"application/xhtml+xml", "page", script},
                          {"application/octet-stream", "guess.dat", script},
                          {"image/png", "looks.png.html", png(4, 4, Qt::red)},
                          {"image/jpeg", "photo.jpg", bytesOf(3000, 1)},
                          {"text/x-vcard", "card.vcf", bytesOf(3000, 2)}}}});
    open();
    const QString page = path(QStringLiteral("out.html"));
    ConversationExportOptions options;
    options.embedLimit = 0;
    const ConversationExportResult result = exportConversationHtml(db.handle(), qint64(7), page, options);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(QDir(result.attachmentsFolder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("card.vcf"), QStringLiteral("photo.jpg")}));

    const QString html = readAll(page);
    const QStringList links = captured(html, QStringLiteral("<a ([^>]*)>"));
    ASSERT_EQ(links.size(), 5) << html.toStdString(); // the pictures in the page are no links
    for (const QString& link : links) {
        SCOPED_TRACE(link.left(120).toStdString());
        const QString href = captured(link, QStringLiteral("href=\"([^\"]*)\"")).value(0);
        const bool chip = link.startsWith(QLatin1String("class=\"chip\""));
        if (href.startsWith(QLatin1String("data:"))) {
            EXPECT_TRUE(chip);
            EXPECT_TRUE(link.contains(QLatin1String(" download=\"")));
        } else {
            EXPECT_TRUE(href.startsWith(QLatin1String("out_files/")));
            EXPECT_TRUE(href.endsWith(QLatin1String(".jpg")) || href.endsWith(QLatin1String(".vcf")));
            EXPECT_TRUE(!chip || link.contains(QLatin1String(" download=\"")));
        }
    }
    // The drawing and the picture named as a page still show, from the page itself.
    EXPECT_EQ(html.count(QRegularExpression(QStringLiteral("<img alt=\"[^\"]*\" src=\"data:image/"))), 2);
}

// A picture whose data in the source was not base64 keeps that text: it is
// offered as text, with the note, and never shown as a picture.
TEST_F(ConversationExportTest, APictureThatIsNotOneShowsItsNote) {
    makeBackup(backup, {{1'700'000'000'000,
                         1,
                         "broken",
                         "",
                         {{"image/png", "corrupt_image.png", "this is no base64!", kSourceTextNote}}}});
    open();
    const QString page = path(QStringLiteral("out.html"));
    ASSERT_TRUE(exportConversationHtml(db.handle(), qint64(7), page).ok());
    const QString html = readAll(page);
    EXPECT_FALSE(html.contains(QLatin1String("<img")));
    EXPECT_TRUE(html.contains(QLatin1String("<a class=\"chip\" download=\"corrupt_image.png.txt\" "
                                            "href=\"data:text/plain;base64,") +
                              QString::fromLatin1(QByteArray("this is no base64!").toBase64())));
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"note\">%1</div>").arg(kSourceTextNote)));

    const QString pdf = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(exportConversationPdf(db.handle(), qint64(7), pdf).ok());
    SKIP_WITHOUT_LINUX_PROGRAM("pdftotext");
    const QString text = pageTexts(pdf).join(QString()).simplified();
    EXPECT_TRUE(text.contains(QLatin1String("corrupt_image.png"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("not valid base64"))) << text.toStdString();
}

TEST_F(ConversationExportTest, AStoppedExportLeavesNothingBehind) {
    std::vector<Message> messages;
    for (int i = 0; i < 600; ++i)
        messages.push_back({1'700'000'000'000 + i * 1000,
                            1 + i % 2,
                            "message " + std::to_string(i),
                            "",
                            {{"image/png", "p.png", bytesOf(100, i)}}});
    makeBackup(backup, messages);
    open();
    const QStringList before = testdb::filesUnder(dir.path());
    for (const bool split : {false, true}) {
        for (const QString& name : {QStringLiteral("out.html"), QStringLiteral("out.pdf")}) {
            std::atomic<bool> cancel{false};
            ConversationExportOptions options;
            options.embedLimit = split ? 0 : 50'000'000;
            options.cancel = &cancel;
            options.progress = [&cancel](double fraction) {
                if (fraction > 0.3)
                    cancel = true;
            };
            const ConversationExportResult result =
                name.endsWith(QLatin1String(".pdf"))
                    ? exportConversationPdf(db.handle(), qint64(7), path(name), options)
                    : exportConversationHtml(db.handle(), qint64(7), path(name), options);
            EXPECT_EQ(result.status, ConversationExportResult::Status::Cancelled) << name.toStdString();
            EXPECT_EQ(testdb::filesUnder(dir.path()), before) << name.toStdString();
        }
    }
}

#ifndef _WIN32
TEST_F(ConversationExportTest, AFullDiskFailsTheExportAndLeavesNothingBehind) {
    // A file size limit makes a write fail after some data went out, as a
    // full disk does: in the page, or in a file of the attachments' folder.
    std::vector<Message> messages;
    for (int i = 0; i < 40; ++i)
        messages.push_back({1'700'000'000'000 + i * 1000, 1, "message", "", {}});
    messages[20].attachments = {{"image/jpeg", "big.jpg", bytesOf(3 * 1024 * 1024, 9)}};
    makeBackup(backup, messages);
    open();
    const QStringList before = testdb::filesUnder(dir.path());
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const bool split : {false, true}) {
        ConversationExportOptions options;
        options.embedLimit = split ? 0 : 50'000'000;
        rlimit limited = unlimited;
        limited.rlim_cur = 2 * 1024 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const ConversationExportResult result =
            exportConversationHtml(db.handle(), qint64(7), path(QStringLiteral("out.html")), options);
        setrlimit(RLIMIT_FSIZE, &unlimited);
        EXPECT_EQ(result.status, ConversationExportResult::Status::Failed) << split;
        // The system's reason, not Qt's "Unknown error" for a short write.
        EXPECT_TRUE(result.error.contains(QLatin1String("File too large"))) << result.error.toStdString();
        EXPECT_EQ(testdb::filesUnder(dir.path()), before) << split;
    }
    // The PDF is written on a thread of its own behind the pages: its
    // failure still fails the export with the system's reason.
    rlimit limited = unlimited;
    limited.rlim_cur = 2 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ConversationExportResult pdf =
        exportConversationPdf(db.handle(), qint64(7), path(QStringLiteral("out.pdf")));
    setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(pdf.status, ConversationExportResult::Status::Failed);
    EXPECT_TRUE(pdf.error.contains(QLatin1String("File too large"))) << pdf.error.toStdString();
    EXPECT_TRUE(pdf.sha256.isEmpty());
    EXPECT_EQ(testdb::filesUnder(dir.path()), before);
    std::signal(SIGXFSZ, oldHandler);
}
#endif

// A drawing names a picture on the disk; neither the drawing nor the same
// bytes called a PNG draws it (nor anything): a drawing is a file to save.
TEST_F(ConversationExportTest, PicturesAreDrawnFromTheirOwnBytesAlone) {
    const QString secret = path(QStringLiteral("secret.png"));
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png(40, 40, Qt::red));
    }
    const QByteArray drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" height=\"150\">"
                               "<image x=\"0\" y=\"0\" width=\"200\" height=\"150\" xlink:href=\"" +
                               secret.toUtf8() + "\"/></svg>";
    makeBackup(backup,
               {{1'700'000'000'000,
                 1,
                 "drawings",
                 "",
                 {{"image/svg+xml", "drawing.svg", drawing}, {"image/png", "disguised.png", drawing}}}});
    open();
    const QString pdf = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(exportConversationPdf(db.handle(), qint64(7), pdf).ok());
    SKIP_WITHOUT_LINUX_PROGRAM("pdftoppm");
    const QImage page = firstPage(pdf);
    ASSERT_FALSE(page.isNull());
    int red = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    }
    EXPECT_EQ(red, 0);
    EXPECT_TRUE(pageTexts(pdf).value(0).contains(QLatin1String("drawing.svg")));
}

TEST_F(ConversationExportTest, APdfCutsNoBubbleThatFitsOnAPage) {
    std::vector<Message> messages;
    std::int64_t date = 1'700'000'000'000;
    // Bubbles of three to eleven lines, so that page ends fall inside some.
    for (int i = 0; i < 90; ++i) {
        std::string body = "m" + std::to_string(100 + i) + "start";
        for (int line = 0; line < 2 + i % 9; ++line)
            body += "\nline " + std::to_string(line);
        body += "\nm" + std::to_string(100 + i) + "end";
        messages.push_back({date += 3'600'000, 1 + i % 2, body, "", {}});
        if (i == 40) {
            // Taller than a page: 300 lines.
            std::string tall = "tallstart";
            for (int line = 0; line < 300; ++line)
                tall += "\ntall line " + std::to_string(line);
            messages.push_back({date += 60'000, 2, tall + "\ntallend", "", {}});
        }
    }
    messages.push_back(
        {date += 60'000, 1, "with a picture", "", {{"image/png", "p.png", png(300, 200, Qt::red)}}});
    makeBackup(backup, messages);
    open();

    const QString pdf = path(QStringLiteral("out.pdf"));
    const ConversationExportResult result = exportConversationPdf(db.handle(), qint64(7), pdf);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.messages, int(messages.size()));

    SKIP_WITHOUT_LINUX_PROGRAM("pdftotext");
    const QStringList pages = pageTexts(pdf);
    ASSERT_EQ(pages.size(), result.pages);
    ASSERT_GT(result.pages, 4);
    const auto pageOf = [&pages](const QString& word) {
        QList<int> found;
        for (int p = 0; p < pages.size(); ++p) {
            if (pages[p].contains(word))
                found << p;
        }
        return found;
    };
    for (int i = 0; i < 90; ++i) {
        const QList<int> start = pageOf(QStringLiteral("m%1start").arg(100 + i));
        const QList<int> end = pageOf(QStringLiteral("m%1end").arg(100 + i));
        ASSERT_EQ(start.size(), 1) << i;
        EXPECT_EQ(start, end) << "message " << i << " is cut across pages";
    }
    // The tall one is cut, and starts on a page of its own.
    const QList<int> tallStart = pageOf(QStringLiteral("tallstart"));
    const QList<int> tallEnd = pageOf(QStringLiteral("tallend"));
    ASSERT_EQ(tallStart.size(), 1);
    ASSERT_EQ(tallEnd.size(), 1);
    EXPECT_GT(tallEnd[0], tallStart[0]);
    EXPECT_FALSE(pages[tallStart[0]].contains(QLatin1String("m140end")));
    // Every line of it is there once, none lost at a cut.
    for (int line = 0; line < 300; ++line)
        EXPECT_EQ(
            pages.join(QString()).count(QRegularExpression(QStringLiteral("tall line %1\\b").arg(line))), 1)
            << line;
}

// The pictures are decoded ahead of the painting, several at a time: each
// is still drawn in its own message, in the conversation's order.
TEST_F(ConversationExportTest, PicturesDecodedAheadShowInTheirOwnMessages) {
    const struct {
        const char* name;
        QColor colour;
    } colours[] = {{"red", QColor(255, 0, 0)},
                   {"green", QColor(0, 200, 0)},
                   {"magenta", QColor(255, 0, 255)},
                   {"cyan", QColor(0, 255, 255)}};
    // Six flat pictures in five messages, one with two: more than are decoded at once.
    const int order[] = {0, 1, 2, 3, 0, 1};
    std::vector<Message> messages;
    for (int i = 0; i < 6; ++i) {
        const Attachment picture{"image/png", "p" + std::to_string(i) + ".png",
                                 png(200, 16, colours[order[i]].colour)};
        if (i == 3)
            messages.back().attachments.push_back(picture);
        else
            messages.push_back({1'700'000'000'000 + i * 60'000, 1, "", "", {picture}});
    }
    makeBackup(backup, messages);
    open();
    const QString pdf = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(exportConversationPdf(db.handle(), qint64(7), pdf).ok());
    SKIP_WITHOUT_LINUX_PROGRAM("pdftoppm");
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
                  {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"), pdf,
                   path(QStringLiteral("page"))});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QStringList pages =
        QDir(dir.path()).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(pages.isEmpty());
    // The colours from the top of the first page to the end of the last, each band once.
    std::vector<std::string> seen;
    for (const QString& name : pages) {
        const QImage page(path(name));
        for (int y = 0; y < page.height(); ++y) {
            for (const auto& colour : colours) {
                int count = 0;
                for (int x = 0; x < page.width(); ++x) {
                    const QColor c = page.pixelColor(x, y);
                    count += std::abs(c.red() - colour.colour.red()) < 40 &&
                             std::abs(c.green() - colour.colour.green()) < 40 &&
                             std::abs(c.blue() - colour.colour.blue()) < 40;
                }
                if (count > 10 && (seen.empty() || seen.back() != colour.name))
                    seen.push_back(colour.name);
            }
        }
    }
    std::vector<std::string> expected;
    for (const int i : order)
        expected.push_back(colours[i].name);
    EXPECT_EQ(seen, expected);
}

// A PDF cannot hold the colour emoji font: its emoji are drawn as pictures,
// each kept once in the file however often it is used.
TEST_F(ConversationExportTest, EmojiShowOnThePages) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine, Qt's PDF writer crashes adding the picture of an emoji drawn with the Linux "
                    "host's bitmap emoji font (QPdfEnginePrivate::addImage); the Linux build runs this test";
#endif
    makeBackup(backup,
               {{1'700'000'000'000, 1, "plain words only", "", {}},
                {1'700'000'060'000, 2, "party \xF0\x9F\x8E\x89 time \xF0\x9F\x98\x80", "", {}},
                {1'700'000'120'000, 1, "again \xF0\x9F\x8E\x89\xF0\x9F\x8E\x89 \xF0\x9F\x98\x80", "", {}}});
    open();
    const QString pdf = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(exportConversationPdf(db.handle(), qint64(7), pdf).ok());
    SKIP_WITHOUT_LINUX_PROGRAM("pdfimages");
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdfimages"));
    ASSERT_FALSE(program.isEmpty()) << "pdfimages (poppler-utils) is needed";
    QProcess process;
    process.start(program, {QStringLiteral("-list"), pdf});
    ASSERT_TRUE(process.waitForFinished(60000));
    // A header of two lines, then one line per use of a picture and of its
    // mask, with the object that holds it: one object for each emoji, not
    // for each use of it.
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression image(QStringLiteral("^\\s*\\d+\\s+\\d+\\s+image(?:\\s+\\S+){7}\\s+(\\d+)\\s"));
    QSet<QString> objects;
    int uses = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = image.match(line);
        if (match.hasMatch()) {
            objects.insert(match.captured(1));
            ++uses;
        }
    }
    EXPECT_EQ(uses, 5) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(objects.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
}

// What a Linux program prints for `arguments`.
QString programOutput(const char* program, const QStringList& arguments) {
    QProcess process;
    process.start(QStandardPaths::findExecutable(QString::fromLatin1(program)), arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The PDF's text is the messages' own, in every script and with its emoji,
// in fonts each embedded once however many pages use them.
TEST_F(ConversationExportTest, PdfTextReadsBackAsTypedFromFontsEmbeddedOnce) {
    const std::vector<std::string> bodies = {
        "مرحبا بالعالم",                                                   // joined letters, right to left
        "שלום עולם",                                                       // right to left
        "office affluent fjord",                                           // ligatures
        "ünïcödé €10 «quoted»",                                            // beyond ASCII
        "emoji 😀 👍🏽 flag 🇬🇧 family 👨‍👩‍👧 end", // joined and modified emoji
    };
    std::vector<Message> messages;
    std::int64_t date = 1'700'000'000'000;
    for (int i = 0; i < 60; ++i)
        messages.push_back({date += 60'000, 1 + i % 2, bodies[size_t(i) % bodies.size()], "", {}});
    makeBackup(backup, messages);
    open();
    const QString pdf = path(QStringLiteral("out.pdf"));
    const ConversationExportResult result = exportConversationPdf(db.handle(), qint64(7), pdf);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_GE(result.pages, 3);
    SKIP_WITHOUT_LINUX_PROGRAM("pdftotext");
    // Read as a reader copies it: compatibility forms (ligatures, joined
    // Arabic letters) as their letters, without direction marks.
    QString text = pageTexts(pdf).join(QLatin1Char(' ')).normalized(QString::NormalizationForm_KC);
    text.remove(QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}]")));
    for (const std::string& body : bodies) {
        for (const QString& word : QString::fromStdString(body).split(QLatin1Char(' ')))
            EXPECT_EQ(text.count(word.normalized(QString::NormalizationForm_KC)), 12)
                << word.toStdString() << " in " << text.left(600).toStdString();
    }
    // A name, its type, encoding, then yes or no for embedded, subset (a
    // font of glyphs that draw nothing has no program to cut) and
    // characters given, and the object.
    const QStringList fonts =
        programOutput("pdffonts", {pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fonts.isEmpty());
    for (const QString& font : fonts) {
        const QStringList columns = font.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(columns.size(), 6) << font.toStdString();
        EXPECT_EQ(columns[columns.size() - 5], QLatin1String("yes")) << font.toStdString();
        EXPECT_EQ(columns[columns.size() - 3], QLatin1String("yes")) << font.toStdString();
    }
    // The text's font, and the emoji's characters: once each on four pages.
    EXPECT_EQ(fonts.size(), 2) << fonts.join(QLatin1Char('\n')).toStdString();
}

// A photo is held as its own bytes, however often its bubble is cut; a
// picture of another kind is decoded.
TEST_F(ConversationExportTest, PdfHoldsJpegsAsTheirOwnBytes) {
    QImage photo(320, 200, QImage::Format_RGB32);
    photo.fill(QColor(30, 140, 220));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&buffer, "JPEG", 70));
    }
    makeBackup(backup,
               {{1'700'000'000'000, 1, "photo", "", {{"image/jpeg", "photo.jpg", jpeg}}},
                {1'700'000'060'000, 2, "drawn", "", {{"image/png", "p.png", png(50, 40, Qt::green)}}}});
    open();
    const QString pdf = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(exportConversationPdf(db.handle(), qint64(7), pdf).ok());
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count(jpeg), 1);
    SKIP_WITHOUT_LINUX_PROGRAM("pdfimages");
    // Two lines of heading, then page, number, type, width, height, colour,
    // components, bits, encoding: the photo at its own size, as a JPEG.
    const QStringList images = programOutput("pdfimages", {QStringLiteral("-list"), pdf})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                   .mid(2);
    QStringList found;
    for (const QString& image : images) {
        const QStringList columns = image.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.value(2) == QLatin1String("image"))
            found << columns.mid(3, 2).join(QLatin1Char('x')) + QLatin1Char(' ') + columns.value(8);
    }
    EXPECT_EQ(found, QStringList({"320x200 jpeg", "50x40 image"}))
        << images.join(QLatin1Char('\n')).toStdString();
}

// Days and times are those the window shows, also where the clocks change.
TEST_F(ConversationExportTest, DaysAndTimesAreTheWindows) {
    const CentralEuropeanTime zone;
    std::vector<Message> messages;
    // Around the spring and autumn changes of 2024, and across midnight.
    for (const std::int64_t at : {1711845000000LL, 1711848600000LL, 1711852200000LL, 1729989000000LL,
                                  1729992600000LL, 1729996200000LL, 1730071800000LL})
        messages.push_back({at, 1, "at " + std::to_string(at), "", {}});
    makeBackup(backup, messages);
    open();
    const QString page = path(QStringLiteral("out.html"));
    ASSERT_TRUE(exportConversationHtml(db.handle(), qint64(7), page).ok());
    const QString html = readAll(page);

    ConversationReader reader(db.handle(), qint64(7));
    reader.reload();
    QStringList days, times;
    for (int i = 0; i < reader.count(); ++i) {
        const BubbleContent content = BubbleContent::of(*reader.message(i), {});
        times << content.timeText;
        const QDate day = QDateTime::fromMSecsSinceEpoch(*reader.dateAt(i)).date();
        if (i == 0 || QDateTime::fromMSecsSinceEpoch(*reader.dateAt(i - 1)).date() != day)
            days << QLocale::system().toString(day, QLocale::LongFormat);
    }
    EXPECT_EQ(captured(html, QStringLiteral("<div class=\"t\">([^<]*)</div>")), times);
    EXPECT_EQ(captured(html, QStringLiteral("<div class=\"day\"><span>([^<]*)</span>")), days);
    EXPECT_EQ(days.size(), 3);
    EXPECT_EQ(times.join(QLatin1Char(' ')).count(QLatin1Char(':')), 7);
}

} // namespace

namespace {

// A period takes whole days as the times are shown: here in Central
// European Time, where a day starts at 23:00 UTC the evening before, so a
// message on the first day can bear the previous day's UTC date.
TEST_F(ConversationExportTest, APeriodKeepsWholeLocalDays) {
    const CentralEuropeanTime zone;
    const auto utc = [](int day, int hour, int minute, int second, int ms) {
        return QDateTime(QDate(2024, 1, day), QTime(hour, minute, second, ms), Qt::UTC).toMSecsSinceEpoch();
    };
    makeBackup(backup, {
                           {utc(9, 22, 59, 59, 999), 1, "the 9th, 23:59:59.999", "", {}},
                           {utc(9, 23, 0, 0, 0), 1, "the 10th, 00:00", "", {}},
                           {utc(11, 22, 59, 59, 999), 2, "the 11th, 23:59:59.999", "", {}},
                           {utc(11, 23, 0, 0, 0), 1, "the 12th, 00:00", "", {}},
                       });
    open();
    struct Case {
        ExportPeriod period;
        QStringList kept;
    };
    const Case cases[] = {
        {{QDate(2024, 1, 10), QDate(2024, 1, 11)}, {"the 10th, 00:00", "the 11th, 23:59:59.999"}},
        {{QDate(2024, 1, 10), QDate(2024, 1, 10)}, {"the 10th, 00:00"}},
        {{std::nullopt, QDate(2024, 1, 9)}, {"the 9th, 23:59:59.999"}},
        {{QDate(2024, 1, 12), std::nullopt}, {"the 12th, 00:00"}},
        {{QDate(2024, 2, 1), std::nullopt}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        ConversationExportOptions options;
        c.period.applyTo(options);
        const QString page = path(QStringLiteral("out%1.html").arg(++n));
        const ConversationExportResult result = exportConversationHtml(db.handle(), qint64(7), page, options);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.messages, c.kept.size());
        const QString html = readAll(page);
        EXPECT_EQ(captured(html, QStringLiteral("<p[^>]*>(the [^<]*)</p>")), c.kept);
        // The first message kept opens with its day (each here is on a day of its own).
        EXPECT_EQ(captured(html, QStringLiteral("<div class=\"day\"><span>([^<]*)</span>")).size(),
                  c.kept.size());
    }
    ConversationExportOptions options;
    ExportPeriod{QDate(2024, 1, 10), QDate(2024, 1, 11)}.applyTo(options);
    const ConversationExportResult pdf =
        exportConversationPdf(db.handle(), qint64(7), path(QStringLiteral("out.pdf")), options);
    ASSERT_TRUE(pdf.ok());
    EXPECT_EQ(pdf.messages, 2);
}

} // namespace

// A group of Ann and Bob: a message edited, with a note and reactions of
// several kinds and people (one taken back, one changed, one to a message
// the backup lacks), and one unsent.
void makeReactedGroup(const QString& path) {
    BackupFile out(path);
    const std::int64_t ann = out.person("+44 7700 900123", "Ann");
    const std::int64_t bob = out.person("+44 7700 900456");
    out.setConversation(7, std::nullopt, true);
    out.addMember(7, 0, ann);
    out.addMember(7, 1, bob);
    BackupRow row;
    row.threadId = 7;
    row.address = "+447700900123~+447700900456";
    row.type = 1;
    row.date = 1'700'000'000'000;
    row.body = "see you at noon";
    const std::int64_t edited = out.append(row);
    MessageDetails details;
    details.senderId = ann;
    details.dateEdited = 1'700'000'100'000;
    details.note = "it was edited; this is its last text";
    out.addDetails(edited, details);
    row.date = 1'700'000'200'000;
    row.body = "";
    const std::int64_t unsent = out.append(row);
    MessageDetails retracted;
    retracted.senderId = bob;
    retracted.dateRetracted = 1'700'000'300'000;
    out.addDetails(unsent, retracted);
    out.addReaction(edited, 0, {.personId = ann, .kind = "loved"});
    out.addReaction(edited, 1, {.personId = bob, .kind = "laughed"});
    out.addReaction(edited, 2, {.fromMe = true, .kind = "laughed"});
    out.addReaction(edited, 3, {.fromMe = true, .kind = "laughed", .removed = true});
    out.addReaction(edited, 4, {.personId = bob, .kind = "loved"}); // in place of Bob's laugh
    out.addReaction(edited, 5, {.fromMe = true, .kind = "emphasized"});
    out.addReaction(unsent + 5, 0, {.personId = ann, .kind = "disliked"});
    out.finish();
    out.commit();
}

TEST_F(ConversationExportTest, ReactionsEditsNotesAndUnsentShowOnThePageAndThePdf) {
    makeReactedGroup(backup);
    open();
    const QString page = path(QStringLiteral("out.html"));
    ASSERT_TRUE(exportConversationHtml(db.handle(), qint64(7), page).ok());
    const QString html = unescape(readAll(page));
    // The heading names the members and their numbers, never the joined address.
    EXPECT_EQ(captured(html, QStringLiteral("<h1 dir=\"auto\">([^<]*)</h1>")),
              QStringList{"Ann, +44 7700 900456"});
    EXPECT_TRUE(html.contains(QStringLiteral("+44 7700 900123, +44 7700 900456 · 2 messages")));
    EXPECT_FALSE(html.contains(QLatin1Char('~')));
    // Loved by two, emphasized by me, and no laugh: mine was taken back and
    // Bob's changed; the reaction to a message not in the backup is nowhere.
    const QString loved = QString::fromUtf16(u"\u2764\uFE0F"), marked = QString::fromUtf16(u"\u203C\uFE0F");
    EXPECT_EQ(captured(html, QStringLiteral("<span title=\"([^\"]*)\">")),
              QStringList({"Loved by Ann, +44 7700 900456", "Emphasized by You"}));
    EXPECT_EQ(captured(html, QStringLiteral("<span title=\"[^\"]*\">([^<]*)</span>")),
              QStringList({loved + " Ann, +44 7700 900456", marked + " You"}));
    EXPECT_FALSE(html.contains(QLatin1String("Laughed")));
    EXPECT_FALSE(html.contains(QLatin1String("Disliked")));
    const QStringList times = captured(html, QStringLiteral("<div class=\"t\">([^<]*)</div>"));
    ASSERT_EQ(times.size(), 2);
    EXPECT_TRUE(times[0].endsWith(QStringLiteral(" · Edited"))) << times[0].toStdString();
    EXPECT_FALSE(times[1].contains(QLatin1String("Edited")));
    EXPECT_EQ(captured(html, QStringLiteral("<p class=\"mnote\" dir=\"auto\">([^<]*)</p>")),
              QStringList{"it was edited; this is its last text"});
    EXPECT_EQ(captured(html, QStringLiteral("<div class=\"m in retracted\">.*<p class=\"gone\">([^<]*)</p>")),
              QStringList{"Unsent"});

    const QString pdf = path(QStringLiteral("out.pdf"));
    ASSERT_TRUE(exportConversationPdf(db.handle(), qint64(7), pdf).ok());
    SKIP_WITHOUT_LINUX_PROGRAM("pdftotext");
    const QString text = pageTexts(pdf).join(QString()).simplified();
    for (const char* shown :
         {"Ann, +44 7700 900456", "Edited", "it was edited; this is its last text", "Unsent", "You"})
        EXPECT_TRUE(text.contains(QLatin1String(shown))) << shown << " in " << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('~'))) << text.toStdString();
}

// The record's lines of a page: label, then value.
QStringList recordLines(const QString& html) {
    QStringList lines;
    for (auto it = QRegularExpression(QStringLiteral("<dt>([^<]*)</dt><dd dir=\"auto\">([^<]*)</dd>"))
                       .globalMatch(html);
         it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        lines << match.captured(1) + QStringLiteral(": ") + match.captured(2);
    }
    return lines;
}

QString sha256Of(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

TEST_F(ConversationExportTest, PageAndPdfBeginWithTheirRecordAndPdfPagesAreNumberedOfAll) {
    std::vector<Message> messages;
    // Three days, one picture a day; on the last day a text long enough for a second page.
    for (int i = 0; i < 30; ++i)
        messages.push_back({1'700'000'000'000 + i * 3 * 3600'000LL, 1 + i % 2,
                            i == 29 ? std::string(6000, 'w') + " end" : "message " + std::to_string(i), "",
                            i % 10 == 0
                                ? std::vector<Attachment>{{"image/png", "p.png", png(20, 20, Qt::red)}}
                                : std::vector<Attachment>{}});
    makeBackup(backup, messages);
    {
        testdb::exec(backup, "insert into conversion(id,source_kind,source_name,source_sha256,converted_at,"
                             "quillet_version,messages,conversations,parts,people) values"
                             "(1,'XML backup','sms-2023.xml','00ff','2024-01-01T00:00:00Z','0',30,1,3,1)");
        testdb::exec(backup, "insert into conversion_file(conversion_id,role,name,sha256) values"
                             "(1,'contacts','people.vcf',null)");
    }
    open();
    const QString backupHash = sha256Of(backup);
    const auto day = [](std::int64_t ms) {
        return QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(ms).date(), QLocale::LongFormat);
    };
    const QString first = day(messages.front().date), last = day(messages.back().date);

    const QString page = path(QStringLiteral("out.html"));
    ConversationExportOptions options;
    options.backupPath = backup;
    const ConversationExportResult written = exportConversationHtml(db.handle(), qint64(7), page, options);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.sha256, sha256Of(page));
    const QString html = unescape(readAll(page));
    const QStringList lines = recordLines(html);
    ASSERT_EQ(lines.size(), 12) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, 5),
              QStringList({"Conversation: +44 7700 900123", "Numbers: +44 7700 900123",
                           "Period: " + first + " to " + last, "Messages: 30", "Attachments: 3"}));
    EXPECT_TRUE(lines[5].startsWith(QLatin1String("Times in: "))) << lines[5].toStdString();
    EXPECT_EQ(lines.mid(6, 5), QStringList({"Backup file: backup.db", "Its SHA-256: " + backupHash,
                                            "Made from: XML backup \"sms-2023.xml\", SHA-256 00ff",
                                            "Made from: contacts \"people.vcf\", SHA-256 not recorded",
                                            "Exported by: Quillet " QUILLET_VERSION}));
    EXPECT_TRUE(QDateTime::fromString(lines[11].section(QStringLiteral(": "), 1), Qt::ISODate).isValid())
        << lines[11].toStdString();
    // Before the first message.
    EXPECT_LT(html.indexOf(QLatin1String("<section class=\"record\">")),
              html.indexOf(QLatin1String("message 0")));

    // A period: its days, and only its messages counted.
    const QDate second = QDateTime::fromMSecsSinceEpoch(messages.front().date).date().addDays(1);
    ExportPeriod{second, second}.applyTo(options);
    ASSERT_TRUE(
        exportConversationHtml(db.handle(), qint64(7), path(QStringLiteral("period.html")), options).ok());
    const QStringList periodLines = recordLines(unescape(readAll(path(QStringLiteral("period.html")))));
    int onThatDay = 0;
    for (const Message& message : messages)
        onThatDay += QDateTime::fromMSecsSinceEpoch(message.date).date() == second;
    ASSERT_GE(periodLines.size(), 4);
    EXPECT_EQ(periodLines[2], "Period: " + QLocale::system().toString(second, QLocale::LongFormat) + " to " +
                                  QLocale::system().toString(second, QLocale::LongFormat));
    EXPECT_EQ(periodLines[3], QStringLiteral("Messages: %1").arg(onThatDay));

    const QString pdf = path(QStringLiteral("out.pdf"));
    const ConversationExportResult printed = exportConversationPdf(db.handle(), qint64(7), pdf, options = {});
    ASSERT_TRUE(printed.ok());
    EXPECT_EQ(printed.sha256, sha256Of(pdf));
    SKIP_WITHOUT_LINUX_PROGRAM("pdftotext");
    const QStringList pages = pageTexts(pdf);
    ASSERT_EQ(pages.size(), printed.pages);
    ASSERT_GE(pages.size(), 2);
    for (int n = 0; n < pages.size(); ++n) {
        const QString text = pages[n].simplified();
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("+44 7700 900123 Page %1 of %2").arg(n + 1).arg(pages.size())))
            << text.left(200).toStdString();
    }
    // Without a path given, the file the connection has open.
    const QString one = pages[0].simplified();
    for (const QString& shown : {"Its SHA-256 " + backupHash, QStringLiteral("Period ") + first,
                                 QStringLiteral("Made from XML backup \"sms-2023.xml\"")})
        EXPECT_TRUE(one.contains(shown)) << shown.toStdString() << " in " << one.toStdString();
    EXPECT_LT(one.indexOf(QLatin1String("Exported at")), one.indexOf(QLatin1String("message 0")));
}

// The messages are made while the backup's hash is worked out, and written
// after the record that needs it: a page kept back whole until the hash came,
// and one larger than what may be kept back, both in their order.
TEST_F(ConversationExportTest, MessagesMadeWhileTheBackupIsHashedFollowTheirRecord) {
    // A large backup file of zeros takes a while to hash.
    const QString slow = path(QStringLiteral("large-backup.db"));
    {
        QFile file(slow);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(384) << 20));
    }
    const QString slowHash = sha256Of(slow);
    for (const int count : {20, 6000}) {
        SCOPED_TRACE(count);
        std::vector<Message> messages;
        for (int i = 0; i < count; ++i)
            messages.push_back({1'700'000'000'000 + i * 60'000LL,
                                1 + i % 2,
                                "message " + std::to_string(i) + " " + std::string(600, 'x'),
                                "",
                                {}});
        const QString file = path(QStringLiteral("held-%1.db").arg(count));
        makeBackup(file, messages);
        Database held;
        held.connect(file);
        ConversationExportOptions options;
        options.backupPath = slow;
        const QString page = path(QStringLiteral("held-%1.html").arg(count));
        const ConversationExportResult written =
            exportConversationHtml(held.handle(), qint64(7), page, options);
        ASSERT_TRUE(written.ok());
        EXPECT_EQ(written.sha256, sha256Of(page));
        const QString html = readAll(page);
        EXPECT_TRUE(recordLines(unescape(html)).contains("Its SHA-256: " + slowHash));
        qsizetype at = html.indexOf(QLatin1String("<section class=\"record\">"));
        ASSERT_GT(at, html.indexOf(QLatin1String("<main>")));
        for (int i = 0; i < count; ++i) {
            const qsizetype next = html.indexOf(QStringLiteral(">message %1 ").arg(i), at);
            ASSERT_GT(next, at) << "message " << i;
            at = next;
        }
        EXPECT_TRUE(html.endsWith(QLatin1String("</html>\n")));
    }
}
