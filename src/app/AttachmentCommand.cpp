/*
 * Builds the message grid's right-click menu and saves one message's attachments into a folder the
 * user picks. popupGridMenu takes the row under the pointer, or else the current row, lets the
 * caller add its items first, and adds the save item only when that message has attachments. The
 * save item runs SaveAttachmentsClick once the menu has closed. SaveAttachmentsClick asks for a
 * folder, saves through saveWithProgress and shows one message with the count of files saved, any
 * error or cancellation, and the file list as details.
 */
#include "app/AttachmentCommand.h"

#include "output/AttachmentExport.h"
#include "platform/LocalPath.h"
#include "store/BackupDetails.h"
#include "store/Database.h"
#include "store/MessageQuery.h"
#include "text/TextRules.h"
#include "ui/Dialogs.h"
#include "ui/WorkWithProgress.h"
#include "views/MessageGrid.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTimer>

#include <memory>

namespace {

const QString kSaveAttachments = QStringLiteral("Save attachments…");

// Saves on a thread of its own with a connection of its own, so a picture
// of any size never stops the window. A backup that no other connection
// can read as this one does (see Database::readerPath()) is read here.
AttachmentExportResult saveWithProgress(QWidget* parent, Database& db, const QString& folder,
                                        std::int64_t messageId) {
    const QString readerPath = db.readerPath();
    // With no separate reader path, saving runs at once on the window's own connection, with no
    // progress window and no way to cancel.
    if (readerPath.isEmpty())
        return AttachmentExport(db.handle(), folder).saveMessage(messageId);
    const ReaderConnection reader(readerPath);
    AttachmentExport extraction(reader.handle(), folder);
    AttachmentExportResult result;
    runWithProgress(
        parent, QStringLiteral("Saving attachments in %1...").arg(QDir::toNativeSeparators(folder)),
        [&](const ProgressReport& report) {
            // The callback is cleared after the save so the extraction keeps no hold on this run's
            // progress report.
            extraction.setProgressCallback(report);
            result = extraction.saveMessage(messageId);
            extraction.setProgressCallback({});
        },
        [&extraction] { extraction.cancel(); });
    return result;
}

} // namespace

QMenu* popupGridMenu(QWidget* parent, MessageGrid& grid, MessageQuery& query, Database& db, Dialogs& dialogs,
                     const QPoint& at, const std::function<void(QMenu&, int row)>& firstItems) {
    if (!query.isOpen() || !db.isConnected())
        return nullptr;
    const QModelIndex under = grid.indexAt(at);
    // A click below the last row gives an invalid index, so the current row is used instead.
    const int row = under.isValid() ? under.row() : query.currentRow();
    // This also catches -1, when no row is current.
    if (row < 0 || row >= query.rowCount())
        return nullptr;
    const std::int64_t messageId = query.rowAt(row).rowid;
    // The grid owns the menu, and the menu deletes itself once it closes, so callers never free
    // it.
    auto* menu = new QMenu(&grid);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (firstItems)
        firstItems(*menu, row);
    if (BackupDetails(db.handle()).hasAttachments(messageId)) {
        QAction* save = menu->addAction(kSaveAttachments);
        // db and dialogs are captured by reference, so both must outlive the menu and the deferred
        // call.
        QObject::connect(save, &QAction::triggered, parent, [parent, &db, &dialogs, messageId] {
            // Once the menu has gone: saving asks and waits.
            QTimer::singleShot(0, parent, [parent, &db, &dialogs, messageId] {
                try {
                    SaveAttachmentsClick(parent, db, dialogs, messageId);
                } catch (const std::exception& e) {
                    dialogs.showError(parent, QString::fromUtf8(e.what()));
                }
            });
        });
    }
    // The menu is empty when the caller added nothing and the message has no attachments; it is
    // then not shown.
    if (menu->isEmpty()) {
        delete menu;
        return nullptr;
    }
    menu->popup(grid.viewport()->mapToGlobal(at));
    return menu;
}

void SaveAttachmentsClick(QWidget* parent, Database& db, Dialogs& dialogs, std::int64_t messageId) {
    if (!db.isConnected())
        return;
    const QString folder = dialogs.folder(parent, QStringLiteral("Save attachments"));
    if (folder.isEmpty())
        return;
    const AttachmentExportResult result = saveWithProgress(parent, db, folder, messageId);
    const QString where = QDir::toNativeSeparators(folder);
    const QString saved = QStringLiteral("%1 saved in %2.")
                              .arg(TextRules::counted(result.files.size(), "file was", "files were"), where);
    QString text;
    Dialogs::Icon icon = Dialogs::Icon::Information;
    // Cancellation is checked before any error, and either way the count of files already saved is
    // still reported.
    if (result.cancelled) {
        text = QStringLiteral("Saving was cancelled. ") + saved;
    } else if (!result.error.isEmpty()) {
        text = QStringLiteral("Saving stopped: %1.\n\n%2").arg(result.error, saved);
        icon = Dialogs::Icon::Warning;
    } else {
        text = saved;
    }
    if (const QString note = result.withoutDataNote(); !note.isEmpty())
        text += QStringLiteral("\n\n") + note + QLatin1Char('.');
    if (const QString note = result.notedNote(); !note.isEmpty())
        text += QStringLiteral("\n\n") + note + QLatin1Char('.');
    // The details list the saved files first, then each attachment that had no data in the backup.
    QStringList details = result.files;
    for (const QString& skipped : result.withoutData)
        details << skipped + QStringLiteral(" (not in the backup)");
    dialogs.message(parent, QApplication::applicationName(), displayLocalPath(text), icon, QMessageBox::Ok,
                    QMessageBox::NoButton, details.join(QLatin1Char('\n')));
}
