/*
 * Sends a path to the iPhone reader: a backup folder is opened and its message database read
 * through the manifest, and any other path is read as the message database itself. Both end in
 * convertIphoneMessages, given the backup for attachments, or nullptr when there is none.
 */
#include "formats/iphone/IphoneConversion.h"

#include "formats/iphone/IphoneBackup.h"
#include "formats/iphone/IphoneMessages.h"
#include "formats/reading/SourceDatabase.h"

#include <QString>

#include <memory>

SourceCounts readIphone(const QString& path, BackupFile& out, const ReadProgress& progress,
                        const std::atomic<bool>& cancel) {
    if (const QString folder = iphoneBackupFolder(path); !folder.isEmpty())
        return readIphoneBackup(IphoneBackup(folder), out, progress, cancel);
    const SourceDatabase source(path);
    return convertIphoneMessages(source, path, nullptr, out, cancel, progress);
}

SourceCounts readIphoneBackup(const IphoneBackup& backup, BackupFile& out, const ReadProgress& progress,
                              const std::atomic<bool>& cancel) {
    // For an encrypted backup this is the decrypted private copy.
    const SourceDatabase source(backup.messageDatabase());
    return convertIphoneMessages(source, backup.messageDatabase(), &backup, out, cancel, progress);
}
