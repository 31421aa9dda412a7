#include "backup/FileHash.h"
#include "output/AttachmentName.h"
#include "output/ConversationExport.h"
#include "output/ConversationLayout.h"
#include "output/ConversationWalk.h"
#include "output/ExportFile.h"
#include "output/WriteBehind.h"
#include "platform/FolderForNewFiles.h"
#include "store/ConversationReader.h"
#include "store/DatabaseError.h"
#include "store/MessageType.h"
#include "store/ReadSnapshot.h"
#include "text/Links.h"
#include "text/TextRules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QtEndian>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "unknown"
#endif

namespace {

struct ExportFailure {
    QString reason;
};
struct ExportCancelled {};

constexpr qsizetype kChunkSize = WriteBehind::kBlockSize;

// What stands for a character that means something to HTML, or for one
// a page may not hold; empty for every other.
constexpr std::string_view referenceFor(char16_t c) {
    switch (c) {
    case u'&':
        return "&amp;";
    case u'<':
        return "&lt;";
    case u'>':
        return "&gt;";
    case u'"':
        return "&quot;";
    case u'\'':
        return "&#39;";
    case u'\0':
        return "\xEF\xBF\xBD"; // U+FFFD for NUL
    default:
        return {};
    }
}

// The ASCII characters written as they are.
constexpr std::array<bool, 128> kAsIs = [] {
    std::array<bool, 128> asIs{};
    for (size_t c = 0; c < asIs.size(); ++c)
        asIs[c] = referenceFor(char16_t(c)).empty();
    return asIs;
}();

// The blocks the page's writing may use: those kept back while the backup
// is hashed (HtmlSink::holdUntil), and as many again for the rest.
constexpr int kPageBlocks = 48;

// Stops the export when the writing behind it failed.
void checkWriting(const WriteBehind& writer) {
    const QString failure = writer.failure();
    if (!failure.isEmpty())
        throw ExportFailure{failure};
}

// Fills `block` with `size` bytes from `data`, handing each full block to
// `full` and going on in an empty one.
template <class Full>
void fill(WriteBehind& writer, WriteBehind::Block& block, const char* data, qsizetype size, Full full) {
    while (size > 0) {
        if (block.size == kChunkSize) {
            full(std::move(block));
            block = writer.block();
        }
        const qsizetype n = std::min(size, kChunkSize - block.size);
        std::memcpy(block.data.get() + block.size, data, size_t(n));
        block.size += n;
        data += n;
        size -= n;
    }
}

// Collects the page in blocks and hands each full one to the writing behind.
class HtmlSink {
public:
    HtmlSink(WriteBehind& writer, QIODevice& device)
        : m_writer(writer), m_device(device), m_block(writer.block()) {}

    void raw(std::string_view text) {
        if (m_block.size + qsizetype(text.size()) <= kChunkSize) {
            std::memcpy(m_block.data.get() + m_block.size, text.data(), text.size());
            m_block.size += qsizetype(text.size());
            return;
        }
        fill(m_writer, m_block, text.data(), qsizetype(text.size()),
             [this](WriteBehind::Block full) { hand(std::move(full)); });
    }

    // UTF-8 with the five characters that mean something to HTML, in text or
    // in an attribute in either quotes, written as references.
    void escaped(std::string_view utf8) {
        size_t from = 0;
        for (size_t i = 0; i < utf8.size(); ++i) {
            const std::string_view reference = referenceFor(char16_t(static_cast<unsigned char>(utf8[i])));
            if (reference.empty())
                continue;
            raw(utf8.substr(from, i - from));
            raw(reference);
            from = i + 1;
        }
        raw(utf8.substr(from));
    }
    void escaped(QStringView text) {
        const char16_t* const in = text.utf16();
        const qsizetype size = text.size();
        qsizetype i = 0;
        while (i < size) {
            // A stretch at a time, with room for the longest form of each
            // character: six bytes ("&quot;").
            const qsizetype end = std::min(size, i + kChunkSize / 8);
            char* out = reserve((end - i) * 6);
            for (; i < end; ++i) {
                const char16_t c = in[i];
                if (c < 0x80 && kAsIs[c]) {
                    *out++ = char(c);
                } else if (c < 0x80) {
                    const std::string_view reference = referenceFor(c);
                    std::memcpy(out, reference.data(), reference.size());
                    out += reference.size();
                } else if (c < 0x800) {
                    *out++ = char(0xC0 | (c >> 6));
                    *out++ = char(0x80 | (c & 0x3F));
                } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
                    const char32_t u = QChar::surrogateToUcs4(c, in[++i]);
                    *out++ = char(0xF0 | (u >> 18));
                    *out++ = char(0x80 | ((u >> 12) & 0x3F));
                    *out++ = char(0x80 | ((u >> 6) & 0x3F));
                    *out++ = char(0x80 | (u & 0x3F));
                } else if (QChar::isSurrogate(c)) {
                    // Half a pair: as the conversion to UTF-8 writes it.
                    const QByteArray lone = QStringView(in + i, 1).toUtf8();
                    std::memcpy(out, lone.constData(), size_t(lone.size()));
                    out += lone.size();
                } else {
                    *out++ = char(0xE0 | (c >> 12));
                    *out++ = char(0x80 | ((c >> 6) & 0x3F));
                    *out++ = char(0x80 | (c & 0x3F));
                }
            }
            done(out);
        }
    }

    // Room for `bytes` more (at most kChunkSize); end with done().
    char* reserve(qsizetype bytes) {
        if (m_block.size + bytes > kChunkSize)
            flush();
        return m_block.data.get() + m_block.size;
    }
    void done(const char* end) { m_block.size = end - m_block.data.get(); }

    void flush() {
        if (m_block.size == 0)
            return;
        hand(std::move(m_block));
        m_block = m_writer.block();
    }

    // What follows is made and kept back, up to kHeldBlocks blocks, until
    // `ready` says that what goes before it can be made: `writeBefore` then
    // writes that into a sink of its own, and what was kept follows it. So
    // the page goes on being made while something it starts with (the
    // backup's hash) is worked out.
    void holdUntil(std::function<bool()> ready, std::function<void(HtmlSink&)> writeBefore) {
        flush();
        m_ready = std::move(ready);
        m_writeBefore = std::move(writeBefore);
        m_holding = true;
    }
    // Writes what is kept back, after waiting for what goes before it; at the
    // end of the page, after flush().
    void release() {
        if (m_holding)
            releaseHeld();
    }

private:
    // Well within WriteBehind's blocks, so that this sink, the one writing
    // what goes before and the attachments' files can always have one: 8 MB,
    // about what the page grows by while a backup of a few hundred
    // megabytes is hashed.
    static constexpr std::size_t kHeldBlocks = kPageBlocks - 16;

    void hand(WriteBehind::Block block) {
        if (m_holding) {
            if (m_held.size() < kHeldBlocks && !m_ready()) {
                m_held.push_back(std::move(block));
                return;
            }
            releaseHeld();
        }
        m_writer.write(m_device, std::move(block));
        checkWriting(m_writer);
    }

    void releaseHeld() {
        m_holding = false;
        HtmlSink before(m_writer, m_device);
        m_writeBefore(before);
        before.flush();
        for (WriteBehind::Block& held : m_held)
            m_writer.write(m_device, std::move(held));
        m_held.clear();
        checkWriting(m_writer);
    }

    WriteBehind& m_writer;
    QIODevice& m_device;
    WriteBehind::Block m_block;
    bool m_holding = false;
    std::function<bool()> m_ready;
    std::function<void(HtmlSink&)> m_writeBefore;
    std::vector<WriteBehind::Block> m_held;
};

// Base64 of bytes that arrive in pieces of any size, written as they come.
class Base64Writer {
public:
    explicit Base64Writer(HtmlSink& sink) : m_sink(sink) {}

    void add(const char* data, std::int64_t size) {
        const auto* in = reinterpret_cast<const unsigned char*>(data);
        const auto* const end = in + size;
        while (m_carried > 0 && m_carried < 3 && in < end)
            m_carry[m_carried++] = *in++;
        if (m_carried == 3) {
            char* out = m_sink.reserve(4);
            m_sink.done(encode(out, m_carry));
            m_carried = 0;
        }
        while (end - in >= 3) {
            // Whole groups, a buffer's worth at a time.
            const std::int64_t groups = std::min<std::int64_t>((end - in) / 3, kChunkSize / 4);
            char* out = m_sink.reserve(qsizetype(groups * 4));
            std::int64_t g = 0;
            // Two groups from each read of eight bytes while eight are there.
            for (; g + 1 < groups && end - in >= 8; g += 2, in += 6)
                out = encodeTwo(out, in);
            for (; g < groups; ++g, in += 3)
                out = encode(out, in);
            m_sink.done(out);
        }
        while (in < end)
            m_carry[m_carried++] = *in++;
    }

    void finish() {
        if (m_carried == 0)
            return;
        unsigned char last[3] = {m_carry[0], m_carried > 1 ? m_carry[1] : (unsigned char)0, 0};
        char* out = m_sink.reserve(4);
        char* end = encode(out, last);
        if (m_carried == 1)
            end[-2] = '=';
        end[-1] = '=';
        m_sink.done(end);
        m_carried = 0;
    }

private:
    // Every pair of characters, by the twelve bits they stand for: the
    // first character in the low byte.
    static const std::array<quint16, 4096>& pairs() {
        static const std::array<quint16, 4096> table = [] {
            static constexpr char kAlphabet[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::array<quint16, 4096> pairs{};
            for (size_t i = 0; i < pairs.size(); ++i)
                pairs[i] = quint16(quint8(kAlphabet[i >> 6]) | quint8(kAlphabet[i & 0x3F]) << 8);
            return pairs;
        }();
        return table;
    }

    // Three bytes as four characters.
    static char* encode(char* out, const unsigned char* in) {
        const std::uint32_t group = std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
        qToLittleEndian<quint16>(pairs()[group >> 12], out);
        qToLittleEndian<quint16>(pairs()[group & 0xFFF], out + 2);
        return out + 4;
    }

    // Six bytes as eight characters, read as eight bytes (two unused).
    static char* encodeTwo(char* out, const unsigned char* in) {
        const std::array<quint16, 4096>& table = pairs();
        const quint64 bits = qFromBigEndian<quint64>(in);
        const auto first = std::uint32_t(bits >> 40);
        const auto second = std::uint32_t(bits >> 16) & 0xFFFFFF;
        qToLittleEndian<quint64>(quint64(table[first >> 12]) | quint64(table[first & 0xFFF]) << 16 |
                                     quint64(table[second >> 12]) << 32 |
                                     quint64(table[second & 0xFFF]) << 48,
                                 out);
        return out + 8;
    }

    HtmlSink& m_sink;
    unsigned char m_carry[3] = {};
    int m_carried = 0;
};

// The kinds of picture every browser shows; others are offered as files.
bool browserShows(const QString& contentType) {
    static const QStringList shown = {
        QStringLiteral("image/jpeg"), QStringLiteral("image/jpg"),  QStringLiteral("image/pjpeg"),
        QStringLiteral("image/png"),  QStringLiteral("image/gif"),  QStringLiteral("image/webp"),
        QStringLiteral("image/bmp"),  QStringLiteral("image/avif"), QStringLiteral("image/svg+xml"),
    };
    return shown.contains(contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower());
}

// Whether a browser takes a file of this name, opened from a folder beside
// the page, for what it is and runs nothing: a picture, a sound, a film, a
// document or an archive. A click on any other (a page, a drawing, an XML
// document, or a file the browser would have to guess at) could open it as a
// page that runs its script, even with `download` on the link, which
// browsers ignore for links between files; those stay in the page as data
// to save, which no browser opens as a page.
bool inertBesidePage(const QString& fileName) {
    static const QStringList endings = {
        "jpg",  "jpeg", "png",  "gif", "webp", "bmp",  "avif", "heic", "heif", "tif",  "tiff", "ico",
        "mp4",  "m4v",  "mov",  "3gp", "3g2",  "webm", "mkv",  "avi",  "mpg",  "mpeg", "mp3",  "m4a",
        "aac",  "amr",  "awb",  "ogg", "oga",  "opus", "wav",  "flac", "mid",  "midi", "pdf",  "txt",
        "vcf",  "vcs",  "ics",  "csv", "zip",  "7z",   "rar",  "gz",   "tgz",  "bz2",  "xz",   "doc",
        "docx", "xls",  "xlsx", "ppt", "pptx", "odt",  "ods",  "odp",  "rtf",  "epub", "apk"};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && endings.contains(fileName.mid(dot + 1).toLower());
}

// The content type as a data: URL may carry it: a plain type/subtype, or a
// neutral one when the source wrote something else.
QByteArray dataType(const QString& contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    static const QRegularExpression plain(
        QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]*/[a-z0-9][a-z0-9!#$&^_.+-]*$"));
    return plain.match(type).hasMatch() ? type.toLatin1() : QByteArrayLiteral("application/octet-stream");
}

QByteArray cssColour(const QColor& colour) {
    return colour.name(QColor::HexRgb).toLatin1();
}

// The page's look, from the colours the window paints with.
QByteArray styleSheet() {
    const ConversationStyle style;
    QByteArray css = R"css(
:root{color-scheme:light}
body{margin:0;background:BACKGROUND;color:RECEIVEDTEXT;font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",Arial,sans-serif,"Apple Color Emoji","Segoe UI Emoji","Noto Color Emoji";font-size:15px;line-height:1.35}
header{position:sticky;top:0;background:#fff;border-bottom:1px solid #d8dbe0;padding:10px 16px;z-index:1}
header h1{font-size:17px;margin:0}
header p{font-size:12px;margin:2px 0 0;color:MUTED}
main{max-width:860px;margin:0 auto;padding:8px 12px 24px}
.day{text-align:center;margin:14px 0 6px}
.day span{display:inline-block;background:DAYBACK;color:MUTED;font-size:12px;border-radius:999px;padding:3px 12px}
.m{display:flex;flex-direction:column;align-items:flex-start;margin:6px 0}
.m.out{align-items:flex-end}
.who{font-size:12px;font-weight:bold;color:MUTED;margin:0 10px 2px}
.b{max-width:72%;background:RECEIVED;color:RECEIVEDTEXT;border-radius:14px;padding:8px;box-sizing:border-box;overflow-wrap:anywhere}
.sent .b{background:SENT;color:SENTTEXT}
.unsent .b{background:UNSENT}
.draft .b{border:1px dashed MUTED}
.failed .b{background:FAILED}
.b p{margin:0;white-space:pre-wrap;min-height:1.35em}
.b a{color:LINK}
.sent .b a{color:SENTLINK}
.b img{display:block;max-width:min(100%,360px);max-height:260px;border-radius:8px;margin:0 0 4px}
.chip{display:inline-block;font-size:12px;border:1px solid MUTED;border-radius:999px;padding:4px 12px;margin:0 0 4px;color:inherit;text-decoration:none}
.note{font-size:12px;font-style:italic;margin:0 0 4px}
.b p.mnote{font-size:12px;font-style:italic;opacity:.8;margin:4px 0 0;min-height:0}
.b p.gone{font-style:italic;color:MUTED}
.retracted .b{background:none;border:1px dashed MUTED}
.r{display:flex;flex-wrap:wrap;gap:4px;margin:2px 0 0;max-width:72%}
.out .r{justify-content:flex-end}
.r span{font-size:12px;background:REACTBACK;border:1px solid REACTLINE;border-radius:999px;padding:2px 8px}
.t{font-size:12px;color:MUTED;margin:2px 4px 0}
.failed .t{color:#b02020}
.record{background:#fff;border:1px solid #d8dbe0;border-radius:8px;padding:8px 12px;margin:8px 0 12px;font-size:12px}
.record dl{display:grid;grid-template-columns:max-content 1fr;gap:2px 12px;margin:0}
.record dt{color:MUTED}
.record dd{margin:0;overflow-wrap:anywhere}
@media print{header{position:static}.m{break-inside:avoid}}
)css";
    const std::pair<const char*, QColor> colours[] = {
        {"BACKGROUND", style.background},
        {"RECEIVEDTEXT", style.receivedText},
        {"RECEIVED", style.received},
        {"SENTTEXT", style.sentText},
        {"SENTLINK", style.sentLink},
        {"SENT", style.sent},
        {"UNSENT", style.unsent},
        {"FAILED", style.failed},
        {"MUTED", style.muted},
        {"DAYBACK", style.received.lighter(104)},
        {"LINK", style.link},
        {"REACTBACK", style.background.lighter(103)},
        {"REACTLINE", style.received.darker(115)},
    };
    for (const auto& [name, colour] : colours)
        css.replace(name, cssColour(colour));
    return css;
}

const char* messageClass(int type) {
    switch (type) {
    case MessageType::Sent:
        return "m out sent";
    case MessageType::Draft:
        return "m out unsent draft";
    case MessageType::Outbox:
    case MessageType::Queued:
        return "m out unsent";
    case MessageType::Failed:
        return "m out failed";
    default:
        return "m in";
    }
}

// Where the attachments go: into the page, or into a folder beside it.
class Attachments {
public:
    // `folder` empty: into the page.
    Attachments(BackupDetails& details, WriteBehind& writer, const QString& folder, const QString& folderName)
        : m_details(details), m_writer(writer), m_folder(folder), m_folderName(folderName) {}

    void write(HtmlSink& out, const MessagePartInfo& part, const QString& label,
               const std::atomic<bool>* cancel) {
        // A part with a note is offered as a file, with the note beside it.
        const bool picture = part.isPicture() && browserShows(part.contentType) && part.note.isEmpty();
        const QString name = savedPartName(
            safeAttachmentName(part.name, part.contentType, QStringLiteral("attachment-%1").arg(part.id)),
            part);
        if (!part.hasData) {
            out.raw("<span class=\"chip\">");
            out.escaped(label);
            out.raw("</span>");
            return;
        }
        const bool beside = !m_folder.isEmpty() && inertBesidePage(name);
        if (!beside) {
            if (picture) {
                out.raw("<img alt=\"");
                out.escaped(label);
                out.raw("\" src=\"data:");
            } else {
                out.raw("<a class=\"chip\" download=\"");
                out.escaped(name);
                out.raw("\" href=\"data:");
            }
            out.raw(part.holdsSourceText() ? "text/plain" : dataType(part.contentType).toStdString());
            out.raw(";base64,");
            Base64Writer base64(out);
            read(
                part, [&](const char* data, std::int64_t size) { base64.add(data, size); }, cancel);
            base64.finish();
            out.raw("\">");
        } else {
            const QString file = m_names.take(name);
            saveTo(part, m_folder + QLatin1Char('/') + file, cancel);
            const QByteArray href =
                QUrl::toPercentEncoding(m_folderName) + '/' + QUrl::toPercentEncoding(file);
            if (picture) {
                out.raw("<a class=\"pic\" href=\"");
            } else {
                out.raw("<a class=\"chip\" download=\"");
                out.escaped(file);
                out.raw("\" href=\"");
            }
            out.escaped(std::string_view(href.constData(), size_t(href.size())));
            out.raw("\">");
            if (picture) {
                out.raw("<img alt=\"");
                out.escaped(label);
                out.raw("\" src=\"");
                out.escaped(std::string_view(href.constData(), size_t(href.size())));
                out.raw("\">");
            }
        }
        if (!picture) {
            out.escaped(label);
            out.raw("</a>");
        } else if (beside) {
            out.raw("</a>");
        }
        if (!part.note.isEmpty()) {
            out.raw("<div class=\"note\">");
            out.escaped(part.note);
            out.raw("</div>");
        }
    }

private:
    void read(const MessagePartInfo& part, const std::function<void(const char*, std::int64_t)>& sink,
              const std::atomic<bool>* cancel) {
        bool stopped = false;
        QString error;
        const bool ok = m_details.readPart(
            part.id,
            [&](const char* data, std::int64_t size) {
                if (cancel && cancel->load()) {
                    stopped = true;
                    return false;
                }
                sink(data, size);
                return true;
            },
            &error);
        if (stopped)
            throw ExportCancelled{};
        if (!ok)
            throw ExportFailure{
                QStringLiteral("cannot read the attachment \"%1\": %2").arg(part.name, error)};
    }

    void saveTo(const MessagePartInfo& part, const QString& path, const std::atomic<bool>* cancel) {
        m_writer.create(path);
        WriteBehind::Block block = m_writer.block();
        read(
            part,
            [&](const char* data, std::int64_t size) {
                fill(m_writer, block, data, qsizetype(size),
                     [this](WriteBehind::Block full) { m_writer.write(std::move(full)); });
            },
            cancel);
        m_writer.write(std::move(block));
        m_writer.close();
        checkWriting(m_writer);
    }

    BackupDetails& m_details;
    WriteBehind& m_writer;
    QString m_folder;
    QString m_folderName;
    UniqueNames m_names;
};

// The bytes of the attachments of the conversation that have data.
std::int64_t attachmentBytes(ConversationReader& reader) {
    if (!reader.details().available())
        return 0;
    std::unordered_set<std::int64_t> ids;
    ids.reserve(size_t(reader.count()));
    for (int i = 0; i < reader.count(); ++i)
        ids.insert(reader.idAt(i));
    return reader.details().attachmentBytes(ids);
}

void writeParagraphs(HtmlSink& out, const QString& body) {
    const QString text = TextRules::unifyLineBreaks(body);
    const std::vector<TextLink> links = findLinks(text);
    auto link = links.begin();
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        out.raw("<p dir=\"auto\">");
        qsizetype at = start;
        while (link != links.end() && link->start < end) {
            // A link never spans a line break: it ends at the first space.
            out.escaped(QStringView(text).mid(at, link->start - at));
            const QByteArray href = link->url.toString(QUrl::FullyEncoded).toUtf8();
            out.raw("<a href=\"");
            out.escaped(std::string_view(href.constData(), size_t(href.size())));
            out.raw("\" rel=\"noreferrer\">");
            out.escaped(QStringView(text).mid(link->start, link->length));
            out.raw("</a>");
            at = link->start + link->length;
            ++link;
        }
        out.escaped(QStringView(text).mid(at, end - at));
        out.raw("</p>");
        start = end + 1;
    }
}

void writeMessage(HtmlSink& out, const ConversationMessage& message, const BubbleContent& content,
                  Attachments& attachments, const std::atomic<bool>* cancel) {
    if (!content.dayText.isEmpty()) {
        out.raw("<div class=\"day\"><span>");
        out.escaped(content.dayText);
        out.raw("</span></div>\n");
    }
    out.raw("<div class=\"");
    out.raw(messageClass(content.type));
    if (content.unsent)
        out.raw(" retracted");
    out.raw("\">");
    if (!content.senderName.isEmpty() && !content.outgoing()) {
        out.raw("<div class=\"who\" dir=\"auto\">");
        out.escaped(content.senderName);
        out.raw("</div>");
    }
    out.raw("<div class=\"b\">");
    const std::vector<MessagePartInfo> parts = message.attachments();
    for (size_t i = 0; i < parts.size(); ++i)
        attachments.write(out, parts[i],
                          i < content.attachments.size() ? content.attachments[i].label : parts[i].name,
                          cancel);
    if (!content.body.isEmpty())
        writeParagraphs(out, content.body);
    if (content.unsent) {
        out.raw("<p class=\"gone\">");
        out.escaped(unsentText());
        out.raw("</p>");
    }
    if (!content.note.isEmpty()) {
        out.raw("<p class=\"mnote\" dir=\"auto\">");
        out.escaped(content.note);
        out.raw("</p>");
    }
    out.raw("</div>");
    if (!content.reactions.empty()) {
        out.raw("<div class=\"r\">");
        for (const BubbleContent::Reaction& reaction : content.reactions) {
            out.raw("<span title=\"");
            out.escaped(reaction.description());
            out.raw("\">");
            out.escaped(reaction.text());
            out.raw("</span>");
        }
        out.raw("</div>");
    }
    out.raw("<div class=\"t\">");
    out.escaped(content.timeLine());
    out.raw("</div></div>\n");
}

void writeRecord(HtmlSink& out, const ExportRecord& record) {
    out.raw("<section class=\"record\"><dl>\n");
    for (const auto& [label, value] : record.lines()) {
        out.raw("<dt>");
        out.escaped(label);
        out.raw("</dt><dd dir=\"auto\">");
        out.escaped(value);
        out.raw("</dd>\n");
    }
    out.raw("</dl></section>\n");
}

void writeHead(HtmlSink& out, const QString& title, const QByteArray& css, bool folder) {
    const QByteArray hash = QCryptographicHash::hash(css, QCryptographicHash::Sha256).toBase64();
    // No script runs and nothing is fetched: pictures come from the page
    // itself (or, beside it, from its folder), styles only from its own sheet.
    QByteArray policy = "default-src 'none'; style-src 'sha256-" + hash + "'; img-src data:";
    if (folder)
        policy += " 'self' file:";
    policy += "; base-uri 'none'; form-action 'none'";
    out.raw("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"");
    out.raw(policy.toStdString());
    out.raw("\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"generator\" content=\"Quillet " QUILLET_VERSION "\">\n<title>");
    out.escaped(title);
    out.raw("</title>\n<style>");
    out.raw(css.toStdString());
    out.raw("</style>\n</head>\n");
}

// A name for the attachments' folder beside `page` that nothing has yet.
QString freeFolderName(const QFileInfo& page) {
    const QString base = page.completeBaseName() + QStringLiteral("_files");
    QString name = base;
    for (int n = 2;
         QFileInfo::exists(page.dir().filePath(name)) || QFileInfo(page.dir().filePath(name)).isSymLink();
         ++n)
        name = QStringLiteral("%1-%2").arg(base).arg(n);
    return name;
}

void checkCancel(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load())
        throw ExportCancelled{};
}

} // namespace

ConversationExportResult exportConversationHtml(sqlite3* db, const QVariant& threadKey, const QString& path,
                                                const ConversationExportOptions& options) {
    ConversationExportResult result;
    const QFileInfo page(path);
    // The attachments' folder is made under a temporary name beside the
    // page, filled, and named only once it is whole.
    FolderForNewFiles besidePage(page.absolutePath());
    QString staging;
    try {
        const QString backupPath = recordedBackupPath(db, options);
        BackgroundFileHash backupHash(backupPath, options.cancel);
        ReadSnapshot snapshot(db);
        ConversationReader reader(db, threadKey);
        reader.reload(kExportTextBytes);
        ExportRecord record = exportRecordBeforeHash(reader, options.period, backupPath);
        checkCancel(options.cancel);
        ExportFile file(path, options.replace);
        if (!file.isOpen())
            throw ExportFailure{file.error()};
        checkCancel(options.cancel);
        const bool split = attachmentBytes(reader) > options.embedLimit;
        QString folderName;
        if (split) {
            if (const int error = besidePage.createTemporaryFolder(&staging); error != 0)
                throw ExportFailure{QString::fromLocal8Bit(std::strerror(error))};
            folderName = freeFolderName(page);
        }
        // The page and the attachments' files are written on a thread of
        // their own while the next messages are read and made into markup.
        WriteBehind writer(kPageBlocks);
        Attachments attachments(reader.details(), writer, split ? besidePage.filePath(staging) : QString(),
                                folderName);

        HtmlSink out(writer, file.device());
        const QString title = reader.title();
        writeHead(out, title, styleSheet(), split);
        out.raw("<body>\n<header><h1 dir=\"auto\">");
        out.escaped(title);
        out.raw("</h1><p class=\"sub\" dir=\"auto\">");
        out.escaped(reader.numbers());
        out.raw(" · ");
        out.escaped(TextRules::counted(reader.count(), "message", "messages"));
        out.raw("</p></header>\n<main>\n");
        // The record needs the backup's hash: the first messages are made
        // while it is worked out, and follow the record.
        out.holdUntil([&backupHash] { return backupHash.ready(); },
                      [&](HtmlSink& before) {
                          record.backupSha256 = QString::fromStdString(backupHash.result());
                          checkCancel(options.cancel);
                          writeRecord(before, record);
                      });
        const bool done = walkConversation(
            reader, options, result, [&](const ConversationMessage& message, const BubbleContent& content) {
                writeMessage(out, message, content, attachments, options.cancel);
            });
        if (!done)
            throw ExportCancelled{};
        out.raw("</main>\n</body>\n</html>\n");
        out.flush();
        out.release();
        const QString failure = writer.finish();
        if (!failure.isEmpty())
            throw ExportFailure{failure};
        checkCancel(options.cancel);

        // The folder first, so that a page never refers to a folder that is not there.
        if (split) {
            const QString folder = page.dir().filePath(folderName);
            writer.syncWrittenFiles();
            FolderForNewFiles(besidePage.filePath(staging)).sync();
            if (besidePage.renameNoReplace(staging, folderName) != 0)
                throw ExportFailure{QStringLiteral("cannot name the attachments' folder \"%1\"")
                                        .arg(QDir::toNativeSeparators(folder))};
            staging.clear();
            result.attachmentsFolder = folder;
        }
        QString error;
        if (!file.commit(&error)) {
            if (!result.attachmentsFolder.isEmpty())
                QDir(result.attachmentsFolder).removeRecursively();
            result.attachmentsFolder.clear();
            throw ExportFailure{error};
        }
        result.sha256 = QString::fromStdString(writer.deviceSha256());
    } catch (const ExportFailure& failure) {
        result.status = ConversationExportResult::Status::Failed;
        result.error = QStringLiteral("Cannot write the web page \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), failure.reason);
    } catch (const ExportCancelled&) {
        result.status = ConversationExportResult::Status::Cancelled;
    } catch (const DatabaseError& error) {
        result.status = ConversationExportResult::Status::Failed;
        result.error =
            QStringLiteral("Cannot read the conversation: %1").arg(QString::fromUtf8(error.what()));
    }
    besidePage.removeFolder(staging);
    return result;
}
