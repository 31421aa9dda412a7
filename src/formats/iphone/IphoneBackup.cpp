#include "formats/iphone/IphoneBackup.h"

#include "backup/ConversionError.h"
#include "formats/reading/SourceDatabase.h"
#include "platform/LocalPath.h"
#include "store/DatabaseError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <sqlite3.h>

#include <cstdint>

namespace {

const char kManifest[] = "Manifest.db";

// A binary property list read only as far as its top-level dictionary's
// booleans. Every offset and count is checked against the bytes.
class BinaryPlist {
public:
    explicit BinaryPlist(const QByteArray& bytes) : m_bytes(bytes) {}

    // Every value under `key` is read: a property list that gives the key
    // twice says true when either says so.
    std::optional<bool> boolean(std::string_view key) const {
        const auto size = static_cast<std::uint64_t>(m_bytes.size());
        if (size < 40 || !m_bytes.startsWith("bplist00"))
            return std::nullopt;
        const std::uint64_t trailer = size - 32;
        m_offsetSize = byteAt(trailer + 6);
        m_refSize = byteAt(trailer + 7);
        m_objects = number(trailer + 8, 8);
        const std::uint64_t top = number(trailer + 16, 8);
        m_offsets = number(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || top >= m_objects ||
            m_offsets >= trailer || m_objects > (trailer - m_offsets) / m_offsetSize)
            return std::nullopt;
        std::uint64_t at = offsetOf(top);
        const int marker = byteAt(at);
        if ((marker & 0xF0) != 0xD0)
            return std::nullopt;
        std::uint64_t count = 0;
        if (!length(marker, at, count) || count > size)
            return std::nullopt;
        std::optional<bool> said;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!isString(number(at + i * m_refSize, m_refSize), key))
                continue;
            if (const std::optional<bool> value = truth(number(at + (count + i) * m_refSize, m_refSize)))
                said = said.value_or(false) || *value;
        }
        return said;
    }

private:
    int byteAt(std::uint64_t at) const {
        return at < static_cast<std::uint64_t>(m_bytes.size())
                   ? static_cast<unsigned char>(m_bytes[qsizetype(at)])
                   : -1;
    }

    // A big-endian number of `size` bytes; all ones when it runs past the end,
    // which no check lets through.
    std::uint64_t number(std::uint64_t at, int size) const {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const int b = byteAt(at + std::uint64_t(i));
            if (b < 0)
                return UINT64_MAX;
            value = (value << 8) | std::uint64_t(b);
        }
        return value;
    }

    std::uint64_t offsetOf(std::uint64_t object) const {
        if (object >= m_objects)
            return UINT64_MAX;
        return number(m_offsets + object * m_offsetSize, m_offsetSize);
    }

    // The count in a marker's low half, or in the integer after it; `at` moves
    // past both.
    bool length(int marker, std::uint64_t& at, std::uint64_t& count) const {
        ++at;
        count = std::uint64_t(marker & 0x0F);
        if (count != 0x0F)
            return true;
        const int intMarker = byteAt(at);
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            return false;
        const int size = 1 << (intMarker & 0x0F);
        count = number(at + 1, size);
        at += 1 + std::uint64_t(size);
        return count != UINT64_MAX;
    }

    // A boolean, or a whole number (true unless 0); nothing for any other value.
    std::optional<bool> truth(std::uint64_t object) const {
        const std::uint64_t at = offsetOf(object);
        const int marker = byteAt(at);
        if (marker == 0x08 || marker == 0x09)
            return marker == 0x09;
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return std::nullopt;
        const int size = 1 << (marker & 0x0F);
        if (at + 1 + std::uint64_t(size) > static_cast<std::uint64_t>(m_bytes.size()))
            return std::nullopt;
        return number(at + 1, size) != 0;
    }

    bool isString(std::uint64_t object, std::string_view text) const {
        std::uint64_t at = offsetOf(object);
        const int marker = byteAt(at);
        std::uint64_t count = 0;
        if ((marker & 0xF0) != 0x50 || !length(marker, at, count) || count != text.size())
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (byteAt(at + i) != static_cast<unsigned char>(text[i]))
                return false;
        }
        return true;
    }

    const QByteArray& m_bytes;
    mutable int m_offsetSize = 0;
    mutable int m_refSize = 0;
    mutable std::uint64_t m_objects = 0;
    mutable std::uint64_t m_offsets = 0;
};

// The same of an XML property list, in any encoding XML is written in. Only
// the top-level dictionary is looked at: one inside it may have a key of the
// same name that says something else.
std::optional<bool> xmlBoolean(const QByteArray& plist, QStringView key) {
    QXmlStreamReader xml(plist);
    if (!xml.readNextStartElement())
        return std::nullopt;
    if (xml.name() == u"plist" && !xml.readNextStartElement())
        return std::nullopt;
    if (xml.name() != u"dict")
        return std::nullopt;
    std::optional<bool> said;
    bool ofKey = false; // the element before was <key> with `key`
    while (xml.readNextStartElement()) {
        if (xml.name() == u"key") {
            ofKey = xml.readElementText() == key;
            continue;
        }
        std::optional<bool> value;
        if (!ofKey) {
            xml.skipCurrentElement();
        } else if (xml.name() == u"true" || xml.name() == u"false") {
            value = xml.name() == u"true";
            xml.skipCurrentElement();
        } else if (xml.name() == u"integer") {
            bool isNumber = false;
            const qlonglong number = xml.readElementText().trimmed().toLongLong(&isNumber);
            if (isNumber)
                value = number != 0;
        } else {
            xml.skipCurrentElement();
        }
        if (value)
            said = said.value_or(false) || *value;
        ofKey = false;
    }
    return said;
}

bool isFileId(const QString& id) {
    if (id.size() != 40)
        return false;
    for (const QChar c : id) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// The fileID of a lookup's first row, its parameters bound; empty when it
// finds none, also when the manifest cannot be read there.
QString firstFileId(Statement& lookup) {
    QString id;
    try {
        if (lookup.step())
            id = lookup.text(0).toLower();
    } catch (const DatabaseError&) {
    }
    lookup.reset();
    return id;
}

} // namespace

std::optional<bool> plistSaysEncrypted(const QByteArray& plist) {
    if (plist.startsWith("bplist00"))
        return BinaryPlist(plist).boolean("IsEncrypted");
    return xmlBoolean(plist, u"IsEncrypted");
}

QString iphoneBackupFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return QFileInfo::exists(QDir(path).filePath(QLatin1String(kManifest))) ? info.absoluteFilePath()
                                                                                : QString();
    if (info.fileName() == QLatin1String(kManifest))
        return info.absolutePath();
    return {};
}

bool iphoneBackupIsEncrypted(const QString& folder) {
    QFile plist;
    return openRegularFileInside(plist, QDir(folder).filePath(QStringLiteral("Manifest.plist")), folder,
                                 QIODevice::ReadOnly) &&
           plistSaysEncrypted(plist.read(16 << 20)).value_or(false);
}

IphoneBackup::IphoneBackup(const QString& folder) : m_folder(folder) {
    if (iphoneBackupIsEncrypted(folder))
        throw ConversionError("the iPhone backup is encrypted, and Quillet reads only backups made without "
                              "a password");
    // SQLite opens a file by its name: it is given the name with every link
    // resolved, of the file checked to lie inside the folder.
    const auto inside = [&folder](const QString& path, const char* what) {
        QFile file;
        QString why;
        QString real;
        if (!openRegularFileInside(file, path, folder, QIODevice::ReadOnly, &why, &real))
            throw ConversionError(std::string(what) + " cannot be read: " + why.toStdString());
        // Rows in a -wal file beside it are read too: it is held to the folder as well.
        if (const QString wal = real + QStringLiteral("-wal");
            QFileInfo::exists(wal) && !openRegularFileInside(file, wal, folder, QIODevice::ReadOnly, &why))
            throw ConversionError(std::string(what) +
                                  " cannot be read, for its -wal file: " + why.toStdString());
        return real;
    };
    const QString manifest =
        inside(QDir(folder).filePath(QLatin1String(kManifest)), "the backup's Manifest.db");
    try {
        m_manifest = std::make_unique<SourceDatabase>(manifest);
    } catch (const ConversionError& error) {
        throw ConversionError(std::string("the backup's Manifest.db cannot be read: ") + error.what());
    }
    try {
        m_lookup =
            Statement(m_manifest->handle(),
                      QStringLiteral("select fileID from Files where domain = ?1 and relativePath = ?2 "
                                     "order by flags = 1 desc limit 1"));
    } catch (const DatabaseError&) {
        throw ConversionError("the backup's Manifest.db has no list of files");
    }
    const QString messages = fileFor("HomeDomain", "Library/SMS/sms.db");
    if (messages.isEmpty())
        throw ConversionError("the iPhone backup holds no messages: its Manifest.db lists no "
                              "Library/SMS/sms.db, or its file is missing");
    m_messages = inside(messages, "the backup's message database");
}

QString IphoneBackup::messageDatabaseName() const {
    QString real = QFileInfo(m_folder).canonicalFilePath();
    if (real.isEmpty())
        real = m_folder;
    return QDir(m_folder).dirName() + QLatin1Char('/') + QDir(real).relativeFilePath(m_messages);
}

IphoneBackup::~IphoneBackup() = default;

QString IphoneBackup::fileId(std::string_view domain, std::string_view relativePath) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView(domain.data(), qsizetype(domain.size())));
    hash.addData(QByteArrayView("-"));
    hash.addData(QByteArrayView(relativePath.data(), qsizetype(relativePath.size())));
    return QString::fromLatin1(hash.result().toHex());
}

QString IphoneBackup::stored(const QString& id) const {
    // The name comes from the manifest: only a fileID's form may become a path.
    if (!isFileId(id))
        return {};
    const QString nested = QDir(m_folder).filePath(id.left(2) + QLatin1Char('/') + id);
    if (whyNotARegularFile(nested).isEmpty())
        return nested;
    const QString flat = QDir(m_folder).filePath(id); // backups of older phones keep no subfolders
    return whyNotARegularFile(flat).isEmpty() ? flat : QString();
}

QString IphoneBackup::fileFor(std::string_view domain, std::string_view relativePath) const {
    m_lookup.reset();
    m_lookup.bindText(1, domain);
    m_lookup.bindText(2, relativePath);
    return stored(firstFileId(m_lookup));
}

// A manifest need not index its paths, and one lookup per attachment would
// then read the whole list each time. The media files' paths are read once
// into an indexed table of this connection's own (the manifest itself is
// only read), and the attachments are looked up there.
Statement* IphoneBackup::mediaLookup() const {
    if (m_mediaTried)
        return m_mediaLookup.isValid() ? &m_mediaLookup : nullptr;
    m_mediaTried = true;
    sqlite3* db = m_manifest->handle();
    if (sqlite3_exec(db,
                     "create temp table quillet_media as select relativePath, fileID, flags from Files "
                     "where domain = 'MediaDomain'; "
                     "create index temp.quillet_media_path on quillet_media(relativePath)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    try {
        m_mediaLookup =
            Statement(db, QStringLiteral("select fileID from temp.quillet_media where relativePath = ?1 "
                                         "order by flags = 1 desc limit 1"));
    } catch (const DatabaseError&) {
        return nullptr;
    }
    return &m_mediaLookup;
}

QString IphoneBackup::attachmentFile(std::string_view phonePath) const {
    for (const std::string_view home : {"~/", "/var/mobile/", "/private/var/mobile/"}) {
        if (phonePath.starts_with(home)) {
            phonePath.remove_prefix(home.size());
            break;
        }
    }
    if (!phonePath.starts_with("Library/"))
        return {};
    Statement* lookup = mediaLookup();
    if (!lookup)
        return fileFor("MediaDomain", phonePath);
    lookup->reset();
    lookup->bindText(1, phonePath);
    return stored(firstFileId(*lookup));
}
