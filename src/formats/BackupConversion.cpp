/*
 * Runs one conversion from start to finish. It identifies the source, writes its rows into a
 * BackupFile while the source file is hashed alongside, adds contact names, records the
 * conversion, and then sorts and names the new backup. Reading fills the first share of progress
 * given by readShare(), and the final sort fills the rest, both through report(), which thins the
 * calls. A ConversionError becomes a Failed or Cancelled result, and the BackupFile's destructor
 * removes its temporary files during unwinding. A truncated source can instead be held unnamed
 * until keepHeld() or discardHeld() is called.
 */
#include "formats/BackupConversion.h"

#include "backup/BackupFile.h"
#include "backup/ConversionError.h"
#include "backup/FileHash.h"
#include "formats/android/AndroidDatabase.h"
#include "formats/contacts/ContactFiles.h"
#include "formats/iphone/IphoneBackup.h"
#include "formats/iphone/IphoneConversion.h"
#include "formats/xml/XmlConversion.h"
#include "text/TextRules.h"

namespace {

// The share of the progress that reading the source takes; the rest is for
// sorting its rows into date order when they came otherwise. Reading an XML
// backup is most of the work; the phone's database comes in date order.
double readShare(SourceKind kind) {
    // For an XML backup, reading maps to 0 to 0.8 and the sort to 0.8 to 1. The 0.99 of a phone
    // database leaves about one percent for finishing.
    switch (kind) {
    case SourceKind::XmlBackup:
        return 0.8;
    case SourceKind::IphoneDatabase:
    case SourceKind::IphoneBackup:
        return 0.9;
    default:
        return 0.99;
    }
}

// The reader of each kind of source.
SourceReader readerOf(SourceKind kind) {
    switch (kind) {
    case SourceKind::AndroidDatabase:
        return &readAndroidDatabase;
    case SourceKind::XmlBackup:
        return &readXmlBackup;
    // An iPhone database reaches this default. For an iPhone backup folder, run() reads through
    // readIphoneBackup() instead of the reader chosen here.
    default:
        return &readIphone;
    }
}

ConversionResult failed(SourceKind kind, const QString& reason) {
    ConversionResult result;
    result.status = ConversionResult::Status::Failed;
    result.source = kind;
    result.error = reason;
    return result;
}

// The source's kind as the backup's conversion record names it.
std::string recordedKind(SourceKind kind) {
    switch (kind) {
    case SourceKind::AndroidDatabase:
        return "phone database";
    case SourceKind::XmlBackup:
        return "XML backup";
    case SourceKind::IphoneDatabase:
        return "iPhone database";
    case SourceKind::IphoneBackup:
        return "iPhone backup folder";
    default:
        return describeSourceKind(kind).toStdString();
    }
}

// What the conversion was, in the backup: every kind of source writes it here.
void recordConversion(BackupFile& out, const QString& source, const QString& name, SourceKind kind,
                      bool encrypted, const ConversionResult& result, std::string sha256) {
    ConversionRecord record;
    record.sourceKind = (encrypted ? "encrypted " : "") + recordedKind(kind);
    record.sourcePath = source;
    record.sourceName = name;
    record.messages = result.messages;
    record.conversations = result.conversations;
    record.notes = result.notes();
    // For a truncated source, the sentence saying where the file ends comes first among the notes.
    if (result.status == ConversionResult::Status::Truncated)
        record.notes.prepend(result.error);
    record.sourceSha256 = std::move(sha256);
    out.recordConversion(record);
}

} // namespace

QString endsEarly(const SourceCounts& counts) {
    return QStringLiteral("the file ends early at line %1, column %2; %3 messages were read before it")
        .arg(counts.truncatedLine)
        .arg(counts.truncatedColumn)
        .arg(counts.messages);
}

QStringList ConversionResult::notes() const {
    // Each counter adds its sentence only when it is non-zero, always in this order, and the
    // contact files' notes come last.
    QStringList notes;
    if (datesInSeconds)
        notes << QStringLiteral("the dates were in seconds, not milliseconds, and were read as seconds");
    if (datesReadAsSeconds)
        notes << TextRules::counted(datesReadAsSeconds, "date was", "dates were") +
                     QStringLiteral(" in seconds, not milliseconds, and read as seconds");
    if (undated)
        notes << TextRules::counted(undated, "message has", "messages have") +
                     QStringLiteral(" no readable date");
    if (emptySkipped)
        notes << TextRules::counted(emptySkipped, "empty message was", "empty messages were") +
                     QStringLiteral(" left out");
    // A negative declaredCount means the file gave no count, so nothing is compared. With 10
    // declared and 9 found the note reads "the file says it holds 10 messages but 9 were found in
    // it".
    if (declaredCount >= 0 && declaredCount != foundCount)
        notes << QStringLiteral("the file says it holds %1 but %2 found in it")
                     .arg(TextRules::counted(declaredCount, "message", "messages"))
                     .arg(TextRules::counted(foundCount, "was", "were"));
    // moreBackups counts the backups after the first one, so a value of 2 reads as "3 backups".
    if (moreBackups)
        notes << QStringLiteral("the file holds %1 one after another; the messages of all were read")
                     .arg(TextRules::counted(moreBackups + 1, "backup", "backups"));
    if (cutTexts)
        notes << TextRules::counted(cutTexts, "message text is", "message texts are") +
                     QStringLiteral(
                         " longer than 8 MB and shown cut there; each is kept whole in its parts, with "
                         "a note");
    if (unreadableTexts)
        notes << TextRules::counted(unreadableTexts, "message text", "message texts") +
                     QStringLiteral(
                         " could not be read from the phone's archive; each is kept with a note and its "
                         "archive as it was");
    if (orphanReactions)
        notes << TextRules::counted(orphanReactions, "reaction is", "reactions are") +
                     QStringLiteral(" to a message that is not in the source, and kept as %1")
                         .arg(QLatin1String(orphanReactions == 1 ? "a message" : "messages"));
    if (missingAttachments)
        notes << TextRules::counted(missingAttachments, "attachment was", "attachments were") +
                     QStringLiteral(" not in the source; each is kept with its name and size and a note");
    if (otherRoots)
        notes << QStringLiteral("the file goes on after the backup with %1 that %2 not read")
                     .arg(TextRules::counted(otherRoots, "other element", "other elements"))
                     .arg(QLatin1String(otherRoots == 1 ? "was" : "were"));
    notes << contactNotes;
    return notes;
}

BackupConversion::BackupConversion(QString source, QString destination)
    : m_source(std::move(source)), m_destination(std::move(destination)) {}

BackupConversion::~BackupConversion() = default;

void BackupConversion::setOpenedBackup(std::unique_ptr<IphoneBackup> backup) {
    m_opened = std::move(backup);
}

void BackupConversion::report(double fraction) {
    // A call less than 0.001 past the last reported fraction is dropped, which keeps the callback
    // to about a thousand calls. A fraction of 1.0 always passes, and an m_reported of -1 lets the
    // first call through.
    if (!m_progress || (fraction - m_reported < 0.001 && fraction < 1.0))
        return;
    m_reported = fraction;
    m_progress(fraction);
}

ConversionResult BackupConversion::run() {
    m_reported = -1;
    const SourceInfo info = identifySource(m_source);
    switch (info.kind) {
    case SourceKind::QuilletBackup:
        return failed(info.kind, QStringLiteral("the file is already a Quillet backup"));
    case SourceKind::Unsupported:
        return failed(info.kind, info.reason);
    case SourceKind::AndroidDatabase:
    case SourceKind::XmlBackup:
    case SourceKind::IphoneDatabase:
    case SourceKind::IphoneBackup:
        break;
    }
    try {
        // Made before anything else, so a later failure, cancellation included, unwinds through
        // its destructor and removes what it wrote.
        auto out = std::make_unique<BackupFile>(m_destination, &m_cancel);
        if (m_staging)
            out->setStaging();
        // The source is hashed on a thread of its own while it is read.
        QString sourceName;
        std::unique_ptr<IphoneBackup> iphone;
        // For an iPhone backup folder this opens the folder and fills `iphone` and `sourceName`.
        // For every other kind it returns the source path and leaves the name empty.
        const QString sourceFile = messageFile(info.kind, sourceName, iphone);
        BackgroundFileHash hash(sourceFile, &m_cancel);
        m_finishFrom = readShare(info.kind);
        ConversionResult result;
        // Reading reports 0 to 1, scaled by m_finishFrom, so an XML backup read halfway shows as
        // 0.4.
        const ReadProgress progress = [this](double fraction) { report(fraction * m_finishFrom); };
        // Only the SourceCounts part of the result is assigned, so the status, source and notes
        // set below are not affected by the reader's return value.
        static_cast<SourceCounts&>(result) = iphone ? readIphoneBackup(*iphone, *out, progress, m_cancel)
                                                    : readerOf(info.kind)(m_source, *out, progress, m_cancel);
        result.status = ConversionResult::Status::Done;
        result.source = info.kind;
        if (result.truncated) {
            result.status = ConversionResult::Status::Truncated;
            result.error = endsEarly(result);
        }
        // Added before the record is written, so that the contact notes are part of result.notes()
        // there.
        result.contactNotes = addContacts(*out, info.kind);
        recordConversion(*out, sourceFile, sourceName, info.kind, info.encrypted, result, hash.result());
        // The sort continues from m_finishFrom: at 0.8, a sort that is half done reports 0.9.
        out->finish([this](double fraction) { report(m_finishFrom + (1 - m_finishFrom) * fraction); });
        report(1.0);
        // A held backup stays finished but under its temporary name in m_held. The result still
        // says Truncated, so the caller can ask the user.
        if (result.status == ConversionResult::Status::Truncated && m_onTruncation == OnTruncation::Hold) {
            m_held = std::move(out);
            return result;
        }
        out->commit();
        return result;
    } catch (const ConversionError& error) {
        // A cancellation arrives as whatever ConversionError the interrupted step threw, so the
        // status is decided by the flag, not by the message.
        if (m_cancel.load(std::memory_order_relaxed)) {
            ConversionResult result;
            result.status = ConversionResult::Status::Cancelled;
            result.source = info.kind;
            return result;
        }
        return failed(info.kind, QString::fromStdString(error.what()));
    }
}

QString BackupConversion::messageFile(SourceKind kind, QString& name, std::unique_ptr<IphoneBackup>& backup) {
    if (kind != SourceKind::IphoneBackup)
        return m_source;
    // A backup the window already opened is used as it is, and m_opened is emptied by the move.
    if (m_opened) {
        backup = std::move(m_opened);
    } else {
        // The password is moved out of m_password into a local that ends with this function, after
        // the folder has been opened with it.
        const iphone::SecretBytes password = std::move(m_password);
        backup = std::make_unique<IphoneBackup>(
            iphoneBackupFolder(m_source),
            QByteArrayView(reinterpret_cast<const char*>(password.data()), qsizetype(password.size())),
            &m_cancel);
    }
    name = backup->messageDatabaseName();
    return backup->storedMessageDatabase();
}

QStringList BackupConversion::addContacts(BackupFile& out, SourceKind kind) {
    // Contact files that were set explicitly, even an empty list, replace the search beside the
    // source. Only a phone database without them looks for files beside it.
    if (m_contactFilesSet || kind != SourceKind::AndroidDatabase)
        return addContactNames(out, m_contactFiles, &m_cancel);
    const QStringList beside = contactFilesBeside(m_source);
    QStringList notes = addContactNames(out, beside, &m_cancel);
    // A file that could not be read, or that names no one, says so in its
    // own note instead.
    if (!beside.isEmpty() && notes.isEmpty())
        notes.prepend(
            QStringLiteral("names and pictures were taken from the contacts2.db beside the source"));
    return notes;
}

bool BackupConversion::keepHeld(QString* error) {
    // When nothing is held, for example after a result that was not Truncated or under Keep, this
    // returns false and leaves `error` untouched.
    if (!m_held)
        return false;
    try {
        m_held->commit();
        m_held.reset();
        return true;
    } catch (const ConversionError& failure) {
        if (error)
            *error = QString::fromStdString(failure.what());
        // Resetting destroys the BackupFile, whose destructor deletes the unnamed file, so a
        // failed keep leaves nothing behind.
        m_held.reset();
        return false;
    }
}

void BackupConversion::discardHeld() {
    m_held.reset();
}
