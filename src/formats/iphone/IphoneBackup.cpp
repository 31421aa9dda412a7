/*
 * Opens an iPhone backup folder. Manifest.plist says whether it is encrypted. If it is, the keybag
 * is unlocked with the password, and Manifest.db and sms.db are decrypted into a private folder;
 * if not, they are read in place. Manifest.db is then opened as a SourceDatabase and queried by
 * domain and relativePath for a fileID. A fileID becomes a stored file either in a two-character
 * subfolder or directly in the folder. decryptManifest() must run first when encrypted, since it
 * sets m_keys and m_clear, which keyOf() and decryptInto() use.
 */
#include "formats/iphone/IphoneBackup.h"

#include "backup/ConversionError.h"
#include "formats/iphone/BackupKeys.h"
#include "formats/iphone/PropertyList.h"
#include "formats/reading/SourceDatabase.h"
#include "platform/LocalPath.h"
#include "store/DatabaseError.h"
#include "store/PrivateCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdint>

namespace {

const char kManifest[] = "Manifest.db";

// What a file's row in Manifest.db says of it in its `file` column: an
// archived MBFile with its wrapped key, its protection class and its size.
struct ArchivedFile {
    iphone::StoredKey key;
    std::int64_t size = 0;
};

// The record is a keyed archive. The wrapped key's first four bytes name a class, but
// ProtectionClass replaces it when it lies in 1..UINT32_MAX. For example, key bytes starting 03 00
// 00 00 with ProtectionClass 4 give class 4.
ArchivedFile archivedFile(const QByteArray& record) {
    const BinaryPlist plist(record);
    const BinaryPlist::Object root = plist.archiveRoot();
    const BinaryPlist::Object keyObject = plist.archived(plist.value(root, "EncryptionKey"));
    // The key is archived as NSData: its bytes, or a dictionary holding them.
    std::optional<QByteArray> key = plist.data(keyObject);
    if (!key)
        key = plist.data(plist.archived(plist.value(keyObject, "NS.data")));
    const std::optional<std::int64_t> protectionClass =
        plist.integer(plist.archived(plist.value(root, "ProtectionClass")));
    const std::optional<std::int64_t> size = plist.integer(plist.archived(plist.value(root, "Size")));
    if (!key || !size || *size < 0)
        throw ConversionError(
            "its record in the backup's Manifest.db is not a file's: it has no key or no size");
    ArchivedFile file{iphone::splitStoredKey(*key, "its key"), *size};
    // The class is said twice; the record's own word is the one to go by.
    if (protectionClass && *protectionClass > 0 && *protectionClass <= UINT32_MAX)
        file.key.protectionClass = std::uint32_t(*protectionClass);
    return file;
}

// A fileID is 40 lowercase hex characters, the length of a SHA-1 in hex. Uppercase fails here,
// which is why firstFileId() lowercases.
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
    // The statement is reset on every path, including after a swallowed DatabaseError, so it can
    // be bound again.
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
    return plistBoolean(plist, "IsEncrypted");
}

// Takes either the folder holding Manifest.db or that file itself. For example,
// ".../abc/Manifest.db" gives ".../abc". Anything else gives an empty string.
QString iphoneBackupFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return QFileInfo::exists(QDir(path).filePath(QLatin1String(kManifest))) ? info.absoluteFilePath()
                                                                                : QString();
    if (info.fileName() == QLatin1String(kManifest))
        return info.absolutePath();
    return {};
}

// An unreadable plist, or one without IsEncrypted, counts as not encrypted. Only the first 16 MB
// are read.
bool iphoneBackupIsEncrypted(const QString& folder) {
    QFile plist;
    return openRegularFileInside(plist, QDir(folder).filePath(QStringLiteral("Manifest.plist")), folder,
                                 QIODevice::ReadOnly) &&
           plistSaysEncrypted(plist.read(16 << 20)).value_or(false);
}

IphoneBackup::IphoneBackup(const QString& folder, QByteArrayView password, const std::atomic<bool>* cancel)
    : m_folder(folder) {
    const bool encrypted = iphoneBackupIsEncrypted(folder);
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
    const QString manifestFile = QDir(folder).filePath(QLatin1String(kManifest));
    // When encrypted, the manifest path is the decrypted copy in the private folder. Otherwise it
    // is the stored file's resolved path.
    const QString manifest = encrypted ? decryptManifest(manifestFile, password, cancel)
                                       : inside(manifestFile, "the backup's Manifest.db");
    try {
        m_manifest = std::make_unique<SourceDatabase>(manifest);
    } catch (const ConversionError& error) {
        throw ConversionError(std::string("the backup's Manifest.db cannot be read: ") + error.what());
    }
    try {
        // When several rows match, one whose flags is 1 is preferred. Only one row is returned.
        m_lookup =
            Statement(m_manifest->handle(),
                      QStringLiteral("select fileID from Files where domain = ?1 and relativePath = ?2 "
                                     "order by flags = 1 desc limit 1"));
        // The record query is prepared only for an encrypted backup, which is the only case that
        // reaches keyOf().
        if (encrypted)
            m_fileLookup =
                Statement(m_manifest->handle(), QStringLiteral("select file from Files where fileID = ?1"));
    } catch (const DatabaseError&) {
        throw ConversionError("the backup's Manifest.db has no list of files");
    }
    const QString messages = fileFor("HomeDomain", "Library/SMS/sms.db");
    if (messages.isEmpty())
        throw ConversionError("the iPhone backup holds no messages: its Manifest.db lists no "
                              "Library/SMS/sms.db, or its file is missing");
    m_storedMessages = inside(messages, "the backup's message database");
    // Unencrypted, the stored sms.db is read directly.
    if (!encrypted) {
        m_messages = m_storedMessages;
        return;
    }
    // keyOf() fills `size` with the clear byte count from the manifest record. decrypt() stops
    // there and reports a file that holds fewer bytes.
    std::int64_t size = 0;
    iphone::FileDecryption decryption;
    try {
        decryption.start(keyOf(messages, size));
    } catch (const ConversionError& error) {
        throw ConversionError(std::string("the backup's message database cannot be decrypted: ") +
                              error.what());
    }
    m_messages = decryptInto(m_storedMessages, QStringLiteral("sms.db"), decryption, size,
                             "the backup's message database");
}

QString IphoneBackup::decryptManifest(const QString& manifestFile, QByteArrayView password,
                                      const std::atomic<bool>* cancel) {
    // An empty password fails before any file is read.
    if (password.isEmpty())
        throw ConversionError(noPassword());
    QFile plistFile;
    QString why;
    if (!openRegularFileInside(plistFile, QDir(m_folder).filePath(QStringLiteral("Manifest.plist")), m_folder,
                               QIODevice::ReadOnly, &why))
        throw ConversionError("the backup's Manifest.plist cannot be read: " + why.toStdString());
    const QByteArray plist = plistFile.read(16 << 20);
    const std::optional<QByteArray> bag = plistData(plist, "BackupKeyBag");
    const std::optional<QByteArray> manifestKey = plistData(plist, "ManifestKey");
    if (!bag)
        throw ConversionError("the backup's Manifest.plist holds no keybag, or is not a property list");
    if (!manifestKey)
        throw ConversionError("the backup's Manifest.plist holds no ManifestKey: its Manifest.db cannot be "
                              "decrypted (backups of phones before iOS 10 are not read)");
    // unlock() may block for seconds while the key is made. When `cancel` is raised it throws
    // "cancelled", and a false return means the password is wrong.
    m_keys = std::make_unique<iphone::BackupKeyBag>(*bag);
    if (!m_keys->unlock(password, cancel))
        throw ConversionError(wrongPassword());
    // ManifestKey holds a 4-byte little-endian class, then the key wrapped with that class's key.
    const iphone::StoredKey stored = iphone::splitStoredKey(*manifestKey, "the backup's ManifestKey");
    iphone::FileDecryption decryption;
    decryption.start(m_keys->unwrap(stored.protectionClass, stored.wrapped, "the backup's ManifestKey"));
    // The private folder is made only after the password has unwrapped the keys, so a wrong
    // password leaves no folder behind.
    m_clear = PrivateCopy::makeFolder(&why);
    if (!m_clear)
        throw ConversionError("the backup cannot be decrypted: " + why.toStdString());
    // A size of -1 decrypts every byte, since no list gives the manifest's own length.
    return decryptInto(manifestFile, QLatin1String(kManifest), decryption, -1, "the backup's Manifest.db");
}

// Decrypts the backup's file `stored` into the private folder as `name`.
QString IphoneBackup::decryptInto(const QString& stored, const QString& name,
                                  iphone::FileDecryption& decryption, std::int64_t size,
                                  const char* what) const {
    QFile in;
    QString why;
    if (!openRegularFileInside(in, stored, m_folder, QIODevice::ReadOnly, &why))
        throw ConversionError(std::string(what) + " cannot be read: " + why.toStdString());
    const QString path = m_clear->filePath(name);
    QFile out(path);
    // NewOnly makes the open fail if the name already exists, so each name is written once into
    // the private folder.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw ConversionError("the backup cannot be decrypted: " + out.errorString().toStdString());
    const auto write = [&out](std::string_view bytes) {
        if (out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            throw ConversionError("the backup cannot be decrypted: " + out.errorString().toStdString());
    };
    // Every full piece is written through `write`. The returned remainder is written next, and
    // only after that is any damage reported.
    const iphone::FileDecryption::Result result = decryption.decrypt(in, size, what, write);
    write(result.last);
    if (!result.damage.empty())
        throw ConversionError(std::string(what) + " does not decrypt: " + result.damage);
    if (!out.flush())
        throw ConversionError("the backup cannot be decrypted: " + out.errorString().toStdString());
    return path;
}

iphone::SecretBytes IphoneBackup::keyOf(const QString& storedFile, std::int64_t& size) const {
    // Resetting first makes the bind work whatever state the last use left the statement in.
    m_fileLookup.reset();
    const std::string id = QFileInfo(storedFile).fileName().toStdString(); // bound, not copied
    m_fileLookup.bindText(1, id);
    QByteArray record;
    // When no row is found or the read fails, `record` stays empty and is passed to archivedFile()
    // as it is.
    try {
        if (m_fileLookup.step()) {
            const std::string_view bytes = m_fileLookup.blob(0);
            record = QByteArray(bytes.data(), qsizetype(bytes.size()));
        }
    } catch (const DatabaseError&) {
    }
    m_fileLookup.reset();
    const ArchivedFile file = archivedFile(record);
    // `size` is set before the unwrap, so it is filled even when unwrap() throws.
    size = file.size;
    return m_keys->unwrap(file.key.protectionClass, file.key.wrapped, "its key");
}

// Gives the backup folder's name followed by sms.db's path inside it. The canonical folder is used
// because m_storedMessages has its links resolved. For example, folder "/b/abc" with stored
// "/b/abc/3d/3d…" gives "abc/3d/3d…". When the folder has no canonical path, m_folder is used as
// given.
QString IphoneBackup::messageDatabaseName() const {
    QString real = QFileInfo(m_folder).canonicalFilePath();
    if (real.isEmpty())
        real = m_folder;
    return QDir(m_folder).dirName() + QLatin1Char('/') + QDir(real).relativeFilePath(m_storedMessages);
}

IphoneBackup::~IphoneBackup() = default;

// Hashes "domain-relativePath" with SHA-1. For example, "HomeDomain-Library/SMS/sms.db" gives 40
// lowercase hex characters.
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
    // The nested layout, "ab/ab…" for an id starting "ab", is tried first.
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
    // The temp table is built at most once. After a failed attempt every call returns nullptr, and
    // attachmentFile() falls back to fileFor().
    if (m_mediaTried)
        return m_mediaLookup.isValid() ? &m_mediaLookup : nullptr;
    m_mediaTried = true;
    sqlite3* db = m_manifest->handle();
    // The table and index live in this connection's temp schema, so Manifest.db itself is only
    // read.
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
    // At most one home prefix is removed. For example, "~/Library/SMS/Attachments/ab/IMG.jpg"
    // becomes "Library/SMS/Attachments/ab/IMG.jpg".
    for (const std::string_view home : {"~/", "/var/mobile/", "/private/var/mobile/"}) {
        if (phonePath.starts_with(home)) {
            phonePath.remove_prefix(home.size());
            break;
        }
    }
    // Only paths under Library/ are looked up, and always in MediaDomain.
    if (!phonePath.starts_with("Library/"))
        return {};
    Statement* lookup = mediaLookup();
    if (!lookup)
        return fileFor("MediaDomain", phonePath);
    lookup->reset();
    lookup->bindText(1, phonePath);
    return stored(firstFileId(*lookup));
}
