#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

struct sqlite3;
struct MessagePartInfo;

// The longest name a saved attachment gets, in bytes of UTF-8: room is left
// for " (2)" and every file system takes 255.
inline constexpr int kMaxAttachmentNameBytes = 200;

// `name` made into one file name that every system takes and that stays in
// the folder it is made in: only what follows the last / or \ is kept;
// control characters and < > : " | ? * become _; dots and spaces at either
// end go (no hidden file, nothing Windows would cut off); a device name
// (CON, NUL, COM1, LPT1, ... with any extension) gets a _ in front; a name
// over `maxBytes` is cut between whole characters, keeping its extension.
// Characters that turn the direction of text or break lines become _ too, so
// that a name shows as it is. Empty when nothing of it is left.
QString safeFileName(const QString& name, int maxBytes = kMaxAttachmentNameBytes);

// The extension people expect for a content type ("jpg" for "image/jpeg"),
// or empty.
QString extensionFor(const QString& contentType);

// The name an attachment is saved under: its message's date (local time),
// address and the part's own name, "2021-01-01 09-00-00 +447700900123
// pic.jpg", made safe. A part without a name is "attachment"; one without
// an extension gets that of its content type; one whose bytes are its
// source's text ends in ".txt" (savedPartName()).
QString attachmentFileName(std::optional<std::int64_t> dateMs, const QString& address,
                           const MessagePartInfo& part);

// What saving attachments did.
struct AttachmentExportResult {
    QString folder;
    bool available = true;   // false: the backup keeps no attachments (it was made without them)
    QStringList files;       // the names written, in order
    std::int64_t bytes = 0;  // their size together
    QStringList withoutData; // attachments the backup keeps without their bytes: skipped
    // "NAME: NOTE" for each file saved whose part has a note: its bytes are
    // not all the source meant (see MessagePartInfo::note)
    QStringList noted;
    bool cancelled = false;
    QString error; // why saving stopped before the end; empty when it did not

    bool completed() const { return error.isEmpty() && !cancelled; }
    // "1 attachment was not saved: the backup keeps no data for it", or empty.
    QString withoutDataNote() const;
    // "1 file was saved with a note: NAME: NOTE" (several: one a line), or empty.
    QString notedNote() const;
};

// Saves attachments of a backup (the parts that are neither text nor layout,
// as BackupDetails::hasAttachments() counts them) as files in a folder that
// exists, each under attachmentFileName() and never over a file that is
// there (see NewFilesInFolder). A part's bytes pass through in pieces; a
// failure (a full disk) leaves no part of a file behind and says why, and the
// files saved before it stay. Reads through the connection it is given, on
// the calling thread; cancel() may come from any thread.
class AttachmentExport {
public:
    // The fraction done, 0 to 1.
    using Progress = std::function<void(double)>;

    AttachmentExport(sqlite3* db, QString folder);

    void setProgressCallback(Progress progress) { m_progress = std::move(progress); }
    void cancel() { m_cancel.store(true); }

    // The attachments of one message (its `sms` rowid).
    AttachmentExportResult saveMessage(std::int64_t messageId);
    // The attachments of every message, oldest first.
    AttachmentExportResult saveAll();

private:
    AttachmentExportResult save(std::optional<std::int64_t> messageId);

    sqlite3* m_db;
    QString m_folder;
    Progress m_progress;
    std::atomic<bool> m_cancel{false};
};
