/*
 * Finds an attachment's bytes for a message database. With a backup, the backup maps the phone's
 * path to a stored file and gives the key of an encrypted one. Without a backup, the part of the
 * path after "/Attachments/" is looked for in an Attachments folder beside the database. The
 * folder set here bounds both find() and open().
 */
#include "formats/iphone/IphoneAttachmentFiles.h"

#include "formats/iphone/BackupKeys.h"
#include "formats/iphone/IphoneBackup.h"
#include "platform/LocalPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace iphone {

AttachmentFiles::AttachmentFiles(const IphoneBackup* backup, const QString& databasePath) : m_backup(backup) {
    const QDir folder = QFileInfo(databasePath).absoluteDir();
    // With a backup the folder is the backup's own. Without one, a missing Attachments folder
    // leaves m_folder empty, so find() gives nothing.
    if (backup)
        m_folder = backup->folder();
    else if (folder.exists(QStringLiteral("Attachments")))
        m_folder = folder.filePath(QStringLiteral("Attachments"));
}

QString AttachmentFiles::find(const std::string& phonePath) const {
    if (m_backup)
        return m_backup->attachmentFile(phonePath);
    // The first "/Attachments/" is used. Its 13 characters are skipped, so
    // "/var/mobile/Library/SMS/Attachments/ab/12/IMG.jpg" leaves "ab/12/IMG.jpg".
    const std::size_t at = phonePath.find("/Attachments/");
    if (m_folder.isEmpty() || at == std::string::npos)
        return {};
    const QString relative = QString::fromStdString(phonePath.substr(at + 13));
    // Only a path that stays inside the folder is looked at.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) ||
        relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    const QString file = QDir(m_folder).filePath(relative);
    return QFileInfo(file).isFile() ? file : QString();
}

bool AttachmentFiles::open(QFile& file, const QString& path, QString& why) const {
    return openRegularFileInside(file, path, m_folder, QIODevice::ReadOnly, &why);
}

SecretBytes AttachmentFiles::keyOf(const QString& path, std::int64_t& size) const {
    // Both a plain folder and an unencrypted backup give an empty key, which callers take as bytes
    // in the clear.
    if (!m_backup || !m_backup->isEncrypted())
        return {};
    return m_backup->keyOf(path, size);
}

} // namespace iphone
