#include "formats/iphone/IphoneConversion.h"

#include "formats/iphone/IphoneBackup.h"
#include "formats/iphone/IphoneMessages.h"
#include "formats/reading/SourceDatabase.h"

#include <QString>

#include <memory>

SourceCounts readIphone(const QString& path, BackupFile& out, const ReadProgress& progress,
                        const std::atomic<bool>& cancel) {
    std::unique_ptr<IphoneBackup> backup;
    QString database = path;
    if (const QString folder = iphoneBackupFolder(path); !folder.isEmpty()) {
        backup = std::make_unique<IphoneBackup>(folder);
        database = backup->messageDatabase();
    }
    const SourceDatabase source(database);
    return convertIphoneMessages(source, database, backup.get(), out, cancel, progress);
}
