/*
 * Offers to merge several backups into one new Quillet backup. It gathers sources from drops or a
 * file dialog, skipping paths already listed, and asks to confirm with a button that adds more. It
 * then asks where the result goes, runs BackupMerge behind a progress window with Cancel, and
 * reports the outcome.
 */
#include "app/MergeCommand.h"

#include "app/ConvertCommand.h"
#include "formats/merge/BackupMerge.h"
#include "ui/Dialogs.h"
#include "ui/WorkWithProgress.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kSourceTypes = QStringLiteral("Backups (*.db *.xml *.quillet.db Manifest.db);;All files (*)");

QString sourceList(const QStringList& sources) {
    QStringList lines;
    for (const QString& source : sources)
        lines << QDir::toNativeSeparators(source);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

std::optional<QString> offerMerge(QWidget* parent, Dialogs& dialogs, QStringList sources) {
    const QString caption = QApplication::applicationName();
    // Appends the files picked in the dialog that are not already listed; picking nothing leaves
    // the list unchanged.
    const auto add = [&] {
        for (const QString& file : dialogs.openFiles(parent, QStringLiteral("Merge Backups"), kSourceTypes)) {
            if (!sources.contains(file))
                sources << file;
        }
    };
    if (sources.isEmpty())
        add();
    // With no dropped sources and nothing picked, the merge ends before any question.
    if (sources.isEmpty())
        return std::nullopt;
    // "Add backups..." adds more beside Yes and No; the details list them all.
    for (;;) {
        // The count is worded for one or many, so three sources read "Merge 3 backups into one new
        // Quillet backup".
        const QMessageBox::StandardButton answer =
            dialogs.message(parent, caption,
                            QStringLiteral("Merge %1 into one new Quillet backup, each message once?")
                                .arg(sources.size() == 1 ? QStringLiteral("1 backup")
                                                         : QStringLiteral("%1 backups").arg(sources.size())),
                            Dialogs::Icon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                            sourceList(sources), QStringLiteral("Add backups..."), QMessageBox::Open);
        if (answer == QMessageBox::Open) {
            add();
            continue;
        }
        if (answer != QMessageBox::Yes)
            return std::nullopt;
        break;
    }
    // The proposed name sits beside the first source, and freeBackupPath turns it into
    // merged-2.quillet.db and so on when it is taken.
    const QString wanted =
        QFileInfo(sources.first()).absoluteDir().filePath(QStringLiteral("merged.quillet.db"));
    const std::optional<QString> chosen =
        askNewBackupPath(parent, dialogs, QStringLiteral("Save Merged Backup As"), freeBackupPath(wanted));
    if (!chosen)
        return std::nullopt;
    const QString destination = *chosen;

    BackupMerge merging(sources, destination);
    MergeResult result;
    runWithProgress(
        parent, QStringLiteral("Merging %1 backups...").arg(sources.size()),
        [&](const ProgressReport& report) {
            // The callback is set only for this run and cleared afterwards, so the merge keeps no
            // report from this window.
            merging.setProgressCallback(report);
            result = merging.run();
            merging.setProgressCallback({});
        },
        [&merging] { merging.cancel(); });
    switch (result.status) {
    case MergeResult::Status::Done:
        dialogs.message(
            parent, caption,
            QStringLiteral("The new backup %1 is made: %2.")
                .arg(QDir::toNativeSeparators(QFileInfo(destination).fileName()), result.summary()),
            Dialogs::Icon::Information);
        return destination;
    case MergeResult::Status::Cancelled:
        // A cancelled merge ends quietly, with no message.
        return std::nullopt;
    case MergeResult::Status::Failed:
        dialogs.showError(parent, QStringLiteral("No backup was made: %1").arg(result.error));
        return std::nullopt;
    }
    // Reached only when the status has a value outside the three cases above.
    return std::nullopt;
}
