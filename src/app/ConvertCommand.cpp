#include "app/ConvertCommand.h"

#include "backup/ConversionError.h"
#include "formats/BackupConversion.h"
#include "formats/contacts/ContactFiles.h"
#include "formats/iphone/IphoneBackup.h"
#include "text/TextRules.h"
#include "ui/Dialogs.h"
#include "ui/PasswordDialog.h"
#include "ui/WorkWithProgress.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <memory>

namespace {

const QString kBackupFileType = QStringLiteral("Quillet backup (*.quillet.db);;All files (*)");
const QString kContactFileTypes = QStringLiteral("Contacts (*.vcf *.vcard contacts2.db *.db);;All files (*)");

// The contact files a conversion will read, for the details of its question.
QString contactsDetails(const QStringList& files) {
    if (files.isEmpty())
        return {};
    QStringList lines{QStringLiteral("People's names and pictures will be taken from:")};
    for (const QString& file : files)
        lines << QDir::toNativeSeparators(file);
    return lines.join(QLatin1Char('\n'));
}

// Runs the conversion on a thread of its own while the progress window
// keeps the window alive; Cancel stops the work and waits for it to clean up.
ConversionResult convertWithProgress(QWidget* parent, BackupConversion& conversion, const QString& source) {
    ConversionResult result;
    runWithProgress(
        parent,
        QStringLiteral("Making a Quillet backup from %1...")
            .arg(QDir::toNativeSeparators(QFileInfo(source).fileName())),
        [&](const ProgressReport& report) {
            conversion.setProgressCallback(report);
            result = conversion.run();
            conversion.setProgressCallback({});
        },
        [&conversion] { conversion.cancel(); });
    return result;
}

// Asks for the password of the encrypted iPhone backup `source` and opens
// it with that, the key made on a thread of its own behind a progress window
// with Cancel (seconds, at a phone's rounds). A wrong password is said in the
// box, which asks again; Cancel there gives up, and Cancel while the key is
// made goes back to the box. Nothing when the user gave up or the backup
// cannot be opened (which is shown).
std::unique_ptr<IphoneBackup> openWithPassword(QWidget* parent, Dialogs& dialogs, const QString& source) {
    PasswordDialog box(
        QStringLiteral("This iPhone backup is encrypted. Enter the password that was set for its backups."),
        parent);
    for (;;) {
        if (dialogs.exec(box) != QDialog::Accepted)
            return nullptr;
        QByteArray password = box.takePassword();
        std::unique_ptr<IphoneBackup> backup;
        QString error;
        std::atomic<bool> cancel{false};
        runWithProgress(
            parent, QStringLiteral("Making the backup's key from the password..."),
            [&](const ProgressReport&) {
                try {
                    backup = std::make_unique<IphoneBackup>(iphoneBackupFolder(source), password, &cancel);
                } catch (const ConversionError& failure) {
                    error = QString::fromUtf8(failure.what());
                }
            },
            [&cancel] { cancel = true; }, Qt::WindowModal, true);
        iphone::wipeBytes(password);
        if (backup)
            return backup;
        if (cancel) {
            box.setError({});
            continue;
        }
        if (error == QLatin1String(IphoneBackup::wrongPassword())) {
            box.setError(QStringLiteral("The password is not this backup's. Try again."));
            continue;
        }
        dialogs.showError(parent, QStringLiteral("No backup was made from %1: %2")
                                      .arg(QDir::toNativeSeparators(QFileInfo(source).fileName()), error));
        return nullptr;
    }
}

} // namespace

// The proposed name for a new backup: `wanted` (in the user's documents when
// its folder cannot be written), or NAME-2.quillet.db, NAME-3.quillet.db...
// when that is taken (a source converted before), since an existing file is
// never replaced.
QString freeBackupPath(const QString& wanted) {
    QString first = wanted;
    // A source on a medium or in a folder the user may not write: the new
    // backup is proposed in their documents instead.
    if (const QFileInfo folder(QFileInfo(first).absolutePath()); !folder.isWritable()) {
        QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (documents.isEmpty())
            documents = QDir::homePath();
        first = QDir(documents).filePath(QFileInfo(first).fileName());
    }
    const auto taken = [](const QString& path) {
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    };
    if (!taken(first))
        return first;
    const QString suffix = QStringLiteral(".quillet.db");
    const QString stem = first.endsWith(suffix) ? first.chopped(suffix.size()) : first;
    for (int number = 2; number < 10000; ++number) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(number).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
    return first;
}

namespace {

// What the user should know about the new backup, one sentence a line; empty
// when all is well.
QString notesText(const ConversionResult& result) {
    QStringList lines;
    for (const QString& note : result.notes())
        lines << TextRules::asSentence(note);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

std::optional<QString> askNewBackupPath(QWidget* parent, Dialogs& dialogs, const QString& caption,
                                        const QString& proposed) {
    const auto answer = dialogs.saveFile(parent, caption, kBackupFileType, 1, proposed);
    if (!answer || answer->fileName.isEmpty())
        return std::nullopt;
    // A new backup is never written over a file: that file may be the
    // user's only copy of something.
    if (QFileInfo::exists(answer->fileName) || QFileInfo(answer->fileName).isSymLink()) {
        dialogs.showError(parent, QStringLiteral("%1 already exists. Choose another name for the new backup.")
                                      .arg(QDir::toNativeSeparators(answer->fileName)));
        return std::nullopt;
    }
    return answer->fileName;
}

std::optional<QString> offerConversion(QWidget* parent, Dialogs& dialogs, const QString& source,
                                       SourceKind kind, bool encrypted) {
    const QString caption = QApplication::applicationName();
    const QString name = QDir::toNativeSeparators(QFileInfo(source).fileName());
    // Beside Yes and No, "Contact files..." adds files to take people's names
    // and pictures from; the details say which will be read.
    QStringList contactFiles =
        kind == SourceKind::AndroidDatabase ? contactFilesBeside(source) : QStringList();
    for (;;) {
        const QMessageBox::StandardButton answer = dialogs.message(
            parent, caption,
            QStringLiteral("%1 is %2, not a Quillet backup.\n\nMake a Quillet backup from it?")
                .arg(name, describeSourceKind(kind)),
            Dialogs::Icon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
            contactsDetails(contactFiles), QStringLiteral("Contact files..."), QMessageBox::Open);
        if (answer == QMessageBox::Open) {
            const QStringList picked =
                dialogs.openFiles(parent, QStringLiteral("Contact Files"), kContactFileTypes);
            for (const QString& file : picked) {
                if (!contactFiles.contains(file))
                    contactFiles << file;
            }
            continue;
        }
        if (answer != QMessageBox::Yes)
            return std::nullopt;
        break;
    }
    std::unique_ptr<IphoneBackup> opened;
    if (encrypted) {
        opened = openWithPassword(parent, dialogs, source);
        if (!opened)
            return std::nullopt;
    }
    const std::optional<QString> chosen = askNewBackupPath(
        parent, dialogs, QStringLiteral("Save Quillet Backup As"), freeBackupPath(defaultBackupPath(source)));
    if (!chosen)
        return std::nullopt;
    const QString destination = *chosen;

    BackupConversion conversion(source, destination);
    conversion.setOnTruncation(BackupConversion::OnTruncation::Hold);
    conversion.setContactFiles(contactFiles);
    conversion.setOpenedBackup(std::move(opened));
    const ConversionResult result = convertWithProgress(parent, conversion, source);
    switch (result.status) {
    case ConversionResult::Status::Done: {
        const QString notes = notesText(result);
        dialogs.message(parent, caption,
                        QStringLiteral("The new backup %1 holds %2 in %3.\n\n%4")
                            .arg(QDir::toNativeSeparators(QFileInfo(destination).fileName()),
                                 TextRules::counted(result.messages, "message", "messages"),
                                 TextRules::counted(result.conversations, "conversation", "conversations"),
                                 notes.isEmpty() ? QStringLiteral("Everything in the source was read; "
                                                                  "there is nothing to note.")
                                                 : notes),
                        Dialogs::Icon::Information);
        return destination;
    }
    case ConversionResult::Status::Cancelled:
        return std::nullopt;
    case ConversionResult::Status::Failed:
        dialogs.showError(parent, QStringLiteral("No backup was made from %1: %2").arg(name, result.error));
        return std::nullopt;
    case ConversionResult::Status::Truncated:
        break;
    }
    if (dialogs.message(parent, caption,
                        QStringLiteral("%1\n\nKeep the %2 messages that were read in a new backup?")
                            .arg(result.error)
                            .arg(result.messages),
                        Dialogs::Icon::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                        notesText(result)) != QMessageBox::Yes) {
        conversion.discardHeld();
        return std::nullopt;
    }
    QString error;
    if (!conversion.keepHeld(&error)) {
        dialogs.showError(parent, QStringLiteral("No backup was made from %1: %2").arg(name, error));
        return std::nullopt;
    }
    return destination;
}
