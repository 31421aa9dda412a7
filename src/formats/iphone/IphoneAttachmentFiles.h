#pragma once

#include <QString>

#include <cstdint>
#include <string>

class IphoneBackup;
class QFile;

namespace iphone {

class SecretBytes;

// Where the bytes of an attachment are: in the backup, or in an Attachments
// folder beside a database copied from the phone or a computer's Messages.
// Only a file inside that folder is read, whatever its links say.
class AttachmentFiles {
public:
    AttachmentFiles(const IphoneBackup* backup, const QString& databasePath);

    // The file of the attachment the phone kept at `phonePath`; empty when there is none.
    QString find(const std::string& phonePath) const;

    // Opens a file find() gave; false with `why` said when it is not one to read.
    bool open(QFile& file, const QString& path, QString& why) const;

    // For an encrypted backup, the key of a file find() gave, and how many
    // clear bytes it holds in `size`; empty for a file in the clear. Throws
    // ConversionError with the reason it cannot be decrypted.
    SecretBytes keyOf(const QString& path, std::int64_t& size) const;

    const char* missingReason() const {
        return m_backup ? "the attachment was not in the backup" : "its data was not in the source";
    }

private:
    const IphoneBackup* m_backup;
    QString m_folder; // the backup, or the Attachments folder
};

} // namespace iphone
