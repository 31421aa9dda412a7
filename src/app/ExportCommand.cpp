/*
 * Handles the Save As export of the message list. CSV and text go through ExportMessages; when a
 * backup connection is given, the phone's XML backup goes through exportPhoneXml. The XML path
 * asks whether to replace the file and offers to write only the listed messages when the list is
 * shorter than the sms table. It runs on a reader connection behind a progress window when one is
 * available. leftOutNote words the count of messages another program deleted.
 */
#include "app/ExportCommand.h"

#include "output/MessageExport.h"
#include "output/PhoneXmlExport.h"
#include "platform/LocalPath.h"
#include "store/Database.h"
#include "store/MessageQuery.h"
#include "store/Statement.h"
#include "text/TextRules.h"
#include "ui/Dialogs.h"
#include "ui/WorkWithProgress.h"

#include <QApplication>
#include <QDir>

#include <atomic>
#include <memory>

namespace {

// The third entry, counted from 1, of the save dialog's filter list; that entry exists only when a
// connection was given.
constexpr int kXmlKind = 3;

// Writes the backup, or the messages of `only`, as the phone's XML backup:
// on a thread of its own with a connection of its own, behind a progress
// window with Cancel, where another connection can read the backup as the
// window does (see Database::readerPath()); else here.
PhoneXmlExportResult writeXml(QWidget* parent, Database& db, const QString& path,
                              const std::vector<std::int64_t>* only) {
    PhoneXmlExportOptions options;
    options.replace = true; // the user was asked
    options.only = only;
    const QString readerPath = db.readerPath();
    // With no separate reader path, the export runs on the caller's connection on this thread,
    // with no progress window or Cancel.
    if (readerPath.isEmpty())
        return exportPhoneXml(db.handle(), path, options);
    // Declared before runWithProgress so the connection outlives the work lambda that uses it.
    const ReaderConnection reader(readerPath);
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    PhoneXmlExportResult result;
    runWithProgress(
        parent, QStringLiteral("Writing %1...").arg(QDir::toNativeSeparators(path)),
        [&](const ProgressReport& report) {
            options.progress = report;
            result = exportPhoneXml(reader.handle(), path, options);
        },
        [&cancel] { cancel.store(true); });
    return result;
}

void exportXml(QWidget* parent, MessageQuery& query, Dialogs& dialogs, Database& db,
               const QString& fileName) {
    const QString caption = QStringLiteral("Save As");
    // The .xml extension is added before the replace question, so the question is about the file
    // actually written.
    const QString path = TextRules::withExtension(fileName, QLatin1String(".xml"));
    if (!dialogs.confirmReplace(parent, caption, path))
        return;
    // The whole backup, or only what the window lists when that is less.
    std::int64_t total = 0;
    {
        // The braces end the count statement before the export starts.
        Statement count(db.handle(), QStringLiteral("select count(*) from sms"));
        // A count that yields no row is taken as 0, which skips the question below.
        total = count.step() ? count.int64(0) : 0;
    }
    std::vector<std::int64_t> listed;
    const std::vector<std::int64_t>* only = nullptr;
    // Only a shorter list asks the question: with 40 listed of 500, Yes passes those 40 rowids and
    // No writes all 500.
    if (query.rowCount() < total) {
        const QMessageBox::StandardButton answer = dialogs.message(
            parent, caption,
            QStringLiteral("The window lists %1 of the %2 messages of the backup. Write only those?")
                .arg(query.rowCount())
                .arg(total),
            Dialogs::Icon::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
            QMessageBox::Yes, {}, {}, QMessageBox::NoButton,
            QStringLiteral("Yes writes the messages listed; No writes the whole backup."));
        if (answer == QMessageBox::Cancel)
            return;
        // No leaves `only` null, so the whole backup is written.
        if (answer == QMessageBox::Yes) {
            listed = query.rowids();
            only = &listed;
        }
    }
    const PhoneXmlExportResult result = writeXml(parent, db, path, only);
    switch (result.status) {
    case PhoneXmlExportResult::Status::Failed:
        dialogs.showError(parent, displayLocalPath(result.error));
        return;
    case PhoneXmlExportResult::Status::Cancelled:
        // A cancelled export ends quietly, with no message.
        return;
    case PhoneXmlExportResult::Status::Done:
        break;
    }
    // The counted text fills %1 and the path fills %2 in one call, and the MMS count then fills
    // %3.
    dialogs.message(parent, caption,
                    QStringLiteral("%1 written to %2, %3 of them as MMS.")
                        .arg(TextRules::counted(result.messages, "message", "messages"),
                             displayLocalPath(QDir::toNativeSeparators(path)))
                        .arg(result.mms),
                    Dialogs::Icon::Information);
}

} // namespace

// Does nothing when the query is not open. Filter indices are 1 for CSV, 2 for text and 3 for XML,
// the last offered only with db.
void ExprotBtnClick(QWidget* parent, MessageQuery& query, Dialogs& dialogs, Database* db) {
    if (!query.isOpen())
        return;
    QString filter = QStringLiteral("CSV File (*.csv);;Text File (*.txt)");
    if (db)
        filter += QStringLiteral(";;SMS backup for the phone (XML) (*.xml)");
    const auto answer = dialogs.saveFile(parent, QStringLiteral("Save As"), filter, 1);
    if (!answer)
        return;
    // XML has its own replace question and result box, so it returns here.
    if (db && answer->filterIndex == kXmlKind) {
        exportXml(parent, query, dialogs, *db, answer->fileName);
        return;
    }
    // The file written is the chosen name with the kind's extension, and
    // that is the file whose replacing is asked about.
    if (!dialogs.confirmReplace(parent, QStringLiteral("Save As"),
                                exportFileName(answer->fileName, answer->filterIndex)))
        return;
    // ExportMessages returns how many messages it left out; write errors are not caught here.
    const int leftOut = ExportMessages(query, answer->fileName, answer->filterIndex);
    if (leftOut > 0)
        dialogs.message(parent, QStringLiteral("Save As"), leftOutNote(leftOut, QStringLiteral("export")),
                        Dialogs::Icon::Information);
}

QString leftOutNote(int count, const QString& what) {
    // One message gets its own singular sentence; any other count uses the plural.
    if (count == 1)
        return QStringLiteral("1 message was left out of the %1 because another program deleted it after "
                              "the backup was opened.")
            .arg(what);
    return QStringLiteral("%1 messages were left out of the %2 because another program deleted them after "
                          "the backup was opened.")
        .arg(count)
        .arg(what);
}
