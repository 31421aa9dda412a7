/*
 * Turns a backup's attachment parts into files. The helpers here cut a proposed name down to its
 * base name, replace unsafe characters, trim dots and spaces at the ends, guard device names and
 * cut to a byte limit, and attachmentFileName() runs the date, address and part name through them.
 * save() walks the messages BackupDetails gives and drops text and layout parts. It then streams
 * each part's bytes through a readPart callback into NewFilesInFolder, begun, written, then
 * finished or abandoned per file, checking progress and cancellation inside that callback.
 */
#include "output/AttachmentExport.h"

#include "output/AttachmentName.h"
#include "output/NewFilesInFolder.h"
#include "store/BackupDetails.h"
#include "store/DatabaseError.h"
#include "text/TextRules.h"

#include <QDateTime>
#include <QMimeDatabase>

#include <algorithm>
#include <iterator>

namespace {

// The longest address kept in a name: a group's list of members can be long.
constexpr int kMaxAddressBytes = 60;

// Names Windows gives to devices, whatever follows their first dot.
const char* const kDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4",   "COM5",    "COM6",
    "COM7", "COM8", "COM9", "COM¹", "COM²", "COM³", "LPT0", "LPT1", "LPT2",   "LPT3",    "LPT4",
    "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "LPT¹", "LPT²", "LPT³", "CONIN$", "CONOUT$",
};

// Flags C0 and C1 control characters and DEL, any surrogate half, the characters Windows forbids
// in names, line and paragraph separators, the byte order mark, and the bidirectional embedding,
// override and isolate controls.
bool isUnsafe(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || c.isSurrogate() ||
           QStringView(u"<>:\"|?*/\\").contains(c) || u == 0x2028 || u == 0x2029 || u == 0xFEFF ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString replaceUnsafe(QString text) {
    // A character beyond the first plane is a valid pair of surrogates.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A valid pair is skipped whole; a lone surrogate falls through and becomes _, so "a"
        // followed by an unpaired high surrogate gives "a_".
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (isUnsafe(text[i]))
            text[i] = QLatin1Char('_');
    }
    return text;
}

QString trimmedOf(QString text, QStringView ends) {
    qsizetype from = 0;
    // The front loses only `ends` characters, while the back also loses whitespace: ". name. "
    // with ". " gives "name".
    while (from < text.size() && ends.contains(text[from]))
        ++from;
    qsizetype to = text.size();
    while (to > from && (ends.contains(text[to - 1]) || text[to - 1].isSpace()))
        --to;
    return text.mid(from, to - from);
}

// The longest start of `text` of at most `bytes` bytes of UTF-8, ending
// between two characters as a reader sees them.
QString cutToBytes(const QString& text, qsizetype bytes) {
    qsizetype used = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const bool pair = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        const char16_t u = text[at].unicode();
        // UTF-8 length per character: 1 below 0x80, 2 below 0x800, 4 for a surrogate pair, 3
        // otherwise. For "héllo" with 3 bytes, h and é fill them and the cut falls after é, before
        // the boundary check.
        const qsizetype size = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (used + size > bytes)
            break;
        used += size;
        at += pair ? 2 : 1;
    }
    return text.left(TextRules::characterBoundary(text, at));
}

bool isDeviceName(const QString& name) {
    // Only the part before the first dot counts, trimmed and uppercased, so "con.txt" and "Nul
    // .log" both match.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    return std::any_of(std::begin(kDeviceNames), std::end(kDeviceNames),
                       [&stem](const char* device) { return stem == QString::fromUtf8(device); });
}

// The extensions people expect for what phones send, whatever the system's
// own list of types says; others come from that list.
const struct {
    const char* type;
    const char* extension;
} kCommonExtensions[] = {
    {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},        {"image/png", "png"},     {"image/gif", "gif"},
    {"image/bmp", "bmp"},  {"image/webp", "webp"},      {"image/heic", "heic"},   {"video/mp4", "mp4"},
    {"video/3gpp", "3gp"}, {"video/3gpp2", "3g2"},      {"audio/amr", "amr"},     {"audio/mpeg", "mp3"},
    {"audio/mp4", "m4a"},  {"audio/aac", "aac"},        {"audio/ogg", "ogg"},     {"text/x-vcard", "vcf"},
    {"text/vcard", "vcf"}, {"text/x-vcalendar", "vcs"}, {"text/calendar", "ics"}, {"application/pdf", "pdf"},
};

QString baseName(const QString& name) {
    // With neither separator, both searches give -1 and the whole name is kept; "a/b\c.jpg" gives
    // "c.jpg".
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(slash + 1);
}

} // namespace

QString extensionFor(const QString& contentType) {
    // Parameters after ';' and letter case are dropped, so "Image/JPEG; name=x" finds "jpg" in the
    // table before the system database is asked.
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type.isEmpty())
        return {};
    for (const auto& common : kCommonExtensions) {
        if (type == QLatin1String(common.type))
            return QLatin1String(common.extension);
    }
    const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
    return mime.isValid() ? mime.preferredSuffix() : QString();
}

QString safeFileName(const QString& name, int maxBytes) {
    QString safe = trimmedOf(replaceUnsafe(baseName(name)), u". ");
    if (safe.isEmpty())
        return safe;
    if (isDeviceName(safe))
        safe.prepend(QLatin1Char('_'));
    // The extension is kept whole and the stem is cut to the bytes left. The stem is trimmed again
    // so that it does not end in a dot or space before the extension.
    if (safe.toUtf8().size() > maxBytes) {
        const qsizetype dot = extensionStart(safe);
        const QString extension = safe.mid(dot);
        safe = trimmedOf(cutToBytes(safe.left(dot), maxBytes - extension.toUtf8().size()), u". ") + extension;
    }
    return safe;
}

QString attachmentFileName(std::optional<std::int64_t> dateMs, const QString& address,
                           const MessagePartInfo& part) {
    QString name = safeFileName(part.name);
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    // extensionStart() equal to the length means the name has no extension, so one is taken from
    // the content type when that type is known.
    if (extensionStart(name) == name.size()) {
        if (const QString extension = extensionFor(part.contentType); !extension.isEmpty())
            name += QLatin1Char('.') + extension;
    }
    QStringList words;
    // A missing, zero or negative date adds no date word.
    if (dateMs && *dateMs > 0)
        words << QDateTime::fromMSecsSinceEpoch(*dateMs).toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    // The address is cut to 60 bytes on its own: date (19), space, address and space take at most
    // 81 of the 200 bytes, leaving room for the part's name.
    if (const QString at = trimmedOf(cutToBytes(replaceUnsafe(address), kMaxAddressBytes), u". ");
        !at.isEmpty())
        words << at;
    words << name;
    // The joined words are made safe again, which applies the overall byte limit while keeping the
    // part's extension.
    return savedPartName(safeFileName(words.join(QLatin1Char(' '))), part);
}

QString AttachmentExportResult::withoutDataNote() const {
    if (withoutData.isEmpty())
        return {};
    return QStringLiteral("%1 not saved: the backup keeps no data for %2")
        .arg(TextRules::counted(withoutData.size(), "attachment was", "attachments were"),
             withoutData.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

QString AttachmentExportResult::notedNote() const {
    if (noted.isEmpty())
        return {};
    if (noted.size() == 1)
        return QStringLiteral("1 file was saved with a note: %1").arg(noted.first());
    return QStringLiteral("%1 files were saved with a note:\n%2")
        .arg(noted.size())
        .arg(noted.join(QLatin1Char('\n')));
}

AttachmentExport::AttachmentExport(sqlite3* db, QString folder) : m_db(db), m_folder(std::move(folder)) {}

AttachmentExportResult AttachmentExport::saveMessage(std::int64_t messageId) {
    return save(messageId);
}

AttachmentExportResult AttachmentExport::saveAll() {
    return save(std::nullopt);
}

AttachmentExportResult AttachmentExport::save(std::optional<std::int64_t> messageId) {
    AttachmentExportResult result;
    result.folder = m_folder;
    BackupDetails details(m_db);
    if (!details.available()) {
        result.available = false;
        return result;
    }
    NewFilesInFolder files(m_folder);
    if (!files.isOpen()) {
        result.error = files.error();
        return result;
    }
    try {
        BackupDetails::MessagesWithParts messages(details, messageId);
        // The total is at least 1, so progress never divides by zero when no message has
        // attachments.
        const double total = std::max(1, messages.count());
        int done = 0;
        BackupDetails::MessagesWithParts::Message message;
        while (messages.next(message)) {
            const std::int64_t id = message.id;
            const std::optional<std::int64_t> date = message.date;
            const QString& address = message.address;
            std::vector<MessagePartInfo> parts = details.parts(id);
            std::erase_if(parts,
                          [](const MessagePartInfo& part) { return part.isText() || part.isLayout(); });
            // Starting at 1 keeps the division defined for a message without attachment bytes, and
            // keeps the fraction within a message below 1 until `done` is counted up.
            std::int64_t messageBytes = 1;
            for (const MessagePartInfo& part : parts)
                messageBytes += part.size;
            std::int64_t messageDone = 0;
            for (const MessagePartInfo& part : parts) {
                const QString name = attachmentFileName(date, address, part);
                // A part kept without bytes is still named, so the note can list it, but no file
                // is begun for it.
                if (!part.hasData) {
                    result.withoutData << name;
                    continue;
                }
                if (!files.begin()) {
                    result.error = files.error();
                    return result;
                }
                bool written = true;
                std::int64_t partBytes = 0;
                QString readError;
                const bool read = details.readPart(
                    part.id,
                    [&](const char* data, std::int64_t size) {
                        // Returning false stops readPart, so a cancel takes effect in the middle
                        // of a long part.
                        if (m_cancel.load())
                            return false;
                        written = files.write(data, size);
                        partBytes += size;
                        messageDone += size;
                        if (m_progress)
                            m_progress((done + double(messageDone) / double(messageBytes)) / total);
                        return written;
                    },
                    &readError);
                // Cancellation is checked before failure, so a cancel is reported as cancelled
                // rather than as an error; abandon() drops the unfinished file.
                if (m_cancel.load()) {
                    files.abandon();
                    result.cancelled = true;
                    return result;
                }
                if (!written || !read) {
                    result.error = QStringLiteral("%1 could not be saved: %2")
                                       .arg(name, written ? readError : files.error());
                    files.abandon();
                    return result;
                }
                // finish() returns the name actually used, and that is what gets listed; an empty
                // result means the file could not be completed.
                const QString got = files.finish(name);
                if (got.isEmpty()) {
                    result.error = QStringLiteral("%1 could not be saved: %2").arg(name, files.error());
                    return result;
                }
                result.files << got;
                if (!part.note.isEmpty())
                    result.noted << got + QStringLiteral(": ") + part.note;
                result.bytes += partBytes;
            }
            ++done;
            if (m_progress)
                m_progress(done / total);
        }
    } catch (const DatabaseError& failure) {
        // A database failure ends the run with its message, and files already finished stay listed
        // in the result.
        result.error = QString::fromUtf8(failure.what());
    }
    return result;
}
