#pragma once

#include "store/Statement.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class PrivateCopy;
class SourceDatabase;

namespace iphone {
class BackupKeyBag;
class FileDecryption;
class SecretBytes;
} // namespace iphone

// What a property list (binary "bplist00" or XML) says under the top-level key
// IsEncrypted: true or false (a number is true unless 0), or nothing when it
// has no such key or cannot be read. Any bytes are safe to hand in.
std::optional<bool> plistSaysEncrypted(const QByteArray& plist);

// The backup folder `path` names: the folder itself, or the folder of the
// Manifest.db named. Empty when it names neither.
QString iphoneBackupFolder(const QString& path);

// The backup folder's Manifest.plist says that the backup is encrypted. Only
// a regular file inside the folder is read.
bool iphoneBackupIsEncrypted(const QString& folder);

// An iPhone backup made by a computer: a folder with Manifest.db, which lists
// every file the backup holds by its domain and path on the phone
// ("HomeDomain", "Library/SMS/sms.db"), and each file's bytes under its
// fileID, the SHA-1 of "DOMAIN-relativePath", in a folder named by the first
// two characters of it.
//
// A backup made with a password holds every file encrypted, Manifest.db too
// (see BackupKeyBag). Its Manifest.db and message database are decrypted into
// a private folder in Quillet's cache folder (PrivateCopy) and read there; the
// folder goes with this object. Attachments are decrypted as they are read
// (decryptionOf()).
class IphoneBackup {
public:
    // `password` (UTF-8) opens an encrypted backup; it is not kept, and the
    // keys made from it are wiped with this object. Throws ConversionError
    // with a reason for the person at the screen: an encrypted backup without
    // a password or with another one (wrongPassword()), a damaged keybag or
    // key, a Manifest.db that cannot be read, no message database in it.
    // Raising `cancel` while the key is made stops the wait for it at once
    // (ConversionError "cancelled").
    explicit IphoneBackup(const QString& folder, QByteArrayView password = {},
                          const std::atomic<bool>* cancel = nullptr);

    static const char* wrongPassword() { return "the password is not this backup's"; }
    static const char* noPassword() {
        return "the iPhone backup is encrypted, and no password was given for it";
    }
    ~IphoneBackup();
    IphoneBackup(const IphoneBackup&) = delete;
    IphoneBackup& operator=(const IphoneBackup&) = delete;

    const QString& folder() const { return m_folder; }
    // The backup's copy of the phone's message database, every link resolved
    // (it lies inside the folder).
    const QString& messageDatabase() const { return m_messages; }
    // The same, as the folder's name and the file's path in it:
    // "00008030-001A2B3C/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28".
    QString messageDatabaseName() const;
    // The backup's own file of it, every link resolved: the same as
    // messageDatabase(), unless the backup is encrypted.
    const QString& storedMessageDatabase() const { return m_storedMessages; }

    // The file holding the backup's copy of a file of the phone; empty when
    // the backup does not hold it. Open it with openRegularFileInside() and
    // folder(): a link in the backup may lead anywhere. `phonePath` may be written as the message
    // database writes attachments: "~/Library/SMS/...", "/var/mobile/Library/SMS/...".
    QString fileFor(std::string_view domain, std::string_view relativePath) const;
    QString attachmentFile(std::string_view phonePath) const;

    bool isEncrypted() const { return m_keys != nullptr; }
    // The key of a file of an encrypted backup that fileFor() or
    // attachmentFile() gave, with how many clear bytes it holds in `size`.
    // Throws ConversionError with the reason: a record that is no archived
    // file, a key that does not unwrap.
    iphone::SecretBytes keyOf(const QString& storedFile, std::int64_t& size) const;

    // "3d0d7e5fb2ce288813306e4d4636395e047a3d28" for "HomeDomain", "Library/SMS/sms.db".
    static QString fileId(std::string_view domain, std::string_view relativePath);

private:
    QString stored(const QString& fileId) const;
    Statement* mediaLookup() const;

    // Makes the keys from the password and decrypts Manifest.db into m_clear.
    QString decryptManifest(const QString& manifestFile, QByteArrayView password,
                            const std::atomic<bool>* cancel);
    QString decryptInto(const QString& stored, const QString& name, iphone::FileDecryption& decryption,
                        std::int64_t size, const char* what) const;

    QString m_folder;
    QString m_messages;
    QString m_storedMessages; // the backup's own file of it, encrypted or not
    std::unique_ptr<iphone::BackupKeyBag> m_keys;
    std::unique_ptr<PrivateCopy> m_clear;
    std::unique_ptr<SourceDatabase> m_manifest;
    // Finalized before the manifest closes, also when the constructor throws.
    mutable Statement m_lookup;
    mutable Statement m_mediaLookup;
    mutable Statement m_fileLookup;
    mutable bool m_mediaTried = false;
};
