/*
 * Carries out the Export menu of a conversation window: it proposes a file, writes a web page or
 * PDF, or prints, each under a progress window whose Cancel sets an atomic flag the export reads.
 * runWithProgress wraps every export so it is cut to the chosen period. When the database gives a
 * reader path, the export runs on a ReaderConnection opened on it through the shared progress
 * runner; otherwise it runs on this thread with the main handle. The folder of the last save and
 * the period chosen through the menu are kept, so later saves start from them.
 */
#include "conversation/ConversationExportActions.h"

#include "conversation/PeriodDialog.h"
#include "output/AttachmentExport.h"
#include "output/ConversationExport.h"
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "store/Statement.h"
#include "text/TextRules.h"
#include "ui/Dialogs.h"
#include "ui/WorkWithProgress.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QToolButton>

#include <atomic>
#include <memory>

namespace {

using Job = std::function<ConversationExportResult(sqlite3* db, ConversationExportOptions options)>;

// Runs `job` on a connection of its own on another thread, while a progress
// window keeps this one alive; Cancel stops it. A backup no other
// connection can read (see Database::readerPath) is read here, between
// repaints of the progress window.
// Runs `work` on this thread, under a progress window that its reports
// repaint; Cancel stops it.
template <typename Work>
ConversationExportResult runHereWithProgress(QWidget* parent, const QString& text, const Work& work) {
    std::atomic<bool> cancel{false};
    // The dialog counts 0 to 1000, so a reported fraction of 0.25 shows as 250.
    QProgressDialog progress(text, QStringLiteral("Cancel"), 0, 1000, parent);
    setUpProgressWindow(progress, Qt::ApplicationModal);
    QObject::connect(&progress, &QProgressDialog::canceled, [&cancel] { cancel = true; });
    // The QPointer keeps a report that arrives after the dialog is gone from touching it.
    QPointer<QProgressDialog> shown(&progress);
    ConversationExportOptions options;
    options.cancel = &cancel;
    options.progress = [shown](double fraction) {
        if (shown)
            shown->setValue(int(fraction * 1000));
        // Events are handled on every report, so the window repaints and a click on Cancel reaches
        // the flag.
        QCoreApplication::processEvents();
    };
    return work(options);
}

ConversationExportResult runWithProgress(QWidget* parent, Database& database, const QString& text,
                                         const ExportPeriod& period, const Job& periodless) {
    // The period is applied to a copy of the options the caller passes, so the caller's own
    // options stay as given.
    const Job job = [&](sqlite3* db, const ConversationExportOptions& given) {
        ConversationExportOptions options = given;
        period.applyTo(options);
        return periodless(db, options);
    };
    const QString readerPath = database.readerPath();
    // No reader path: the export uses the main connection, on this thread.
    if (readerPath.isEmpty())
        return runHereWithProgress(parent, text, [&](const ConversationExportOptions& options) {
            return job(database.handle(), options);
        });
    std::atomic<bool> cancel{false};
    ConversationExportOptions options;
    options.cancel = &cancel;
    ConversationExportResult result;
    ::runWithProgress(
        parent, text,
        [&](const ProgressReport& report) {
            // The report given by the progress runner becomes the export's progress callback.
            options.progress = report;
            try {
                // The connection is opened and closed inside the work, and a failure to open it or
                // read through it becomes a Failed result carrying the error's text.
                ReaderConnection connection(readerPath);
                result = job(connection.handle(), options);
            } catch (const DatabaseError& error) {
                result.status = ConversationExportResult::Status::Failed;
                result.error = QString::fromUtf8(error.what());
            }
        },
        [&cancel] { cancel = true; }, Qt::ApplicationModal);
    return result;
}

void tell(QWidget* parent, Dialogs& dialogs, const QString& caption, const ConversationExportResult& result) {
    if (result.status == ConversationExportResult::Status::Failed) {
        dialogs.message(parent, caption, result.error, Dialogs::Icon::Critical);
        return;
    }
    // A cancelled export, or one done with nothing left out, says nothing more.
    if (result.status == ConversationExportResult::Status::Done && result.leftOut > 0)
        dialogs.message(parent, caption,
                        TextRules::counted(result.leftOut, "message was", "messages were") +
                            QStringLiteral(" left out because another program deleted them meanwhile."),
                        Dialogs::Icon::Information);
}

// Where the last save of a conversation went, for the next one's proposal.
QString& lastExportFolder() {
    // One folder for the whole program, empty until the first save of a conversation.
    static QString folder;
    return folder;
}

// What a file of a period's messages adds to the conversation's name.
QString periodInName(const ExportPeriod& period) {
    // A whole period adds nothing; with D and E standing for ISO days, a single day adds " D", an
    // open end " from D" or " to E", and two ends " D to E".
    if (period.isWhole())
        return {};
    const auto day = [](const std::optional<QDate>& date) {
        return date ? date->toString(Qt::ISODate) : QString();
    };
    if (period.first == period.last)
        return QLatin1Char(' ') + day(period.first);
    if (!period.last)
        return QStringLiteral(" from ") + day(period.first);
    if (!period.first)
        return QStringLiteral(" to ") + day(period.last);
    return QLatin1Char(' ') + day(period.first) + QStringLiteral(" to ") + day(period.last);
}

void saveAs(QWidget* parent, Database& database, const QVariant& threadKey, Dialogs& dialogs, bool pdf,
            const QString& name, const ExportPeriod& period) {
    const QString caption = pdf ? QStringLiteral("Save as PDF") : QStringLiteral("Save as web page");
    const auto answer = dialogs.saveFile(
        parent, caption, pdf ? QStringLiteral("PDF file (*.pdf)") : QStringLiteral("Web page (*.html *.htm)"),
        1,
        proposedExportPath(name + periodInName(period),
                           pdf ? QStringLiteral(".pdf") : QStringLiteral(".html")));
    if (!answer)
        return;
    QString path = answer->fileName;
    // A PDF must end in .pdf; a web page may end in .html or .htm. So "notes" becomes "notes.html"
    // while "notes.htm" is kept.
    if (!path.endsWith(pdf ? QLatin1String(".pdf") : QLatin1String(".html"), Qt::CaseInsensitive) &&
        (pdf || !path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive)))
        path = TextRules::withExtension(path, pdf ? QLatin1String(".pdf") : QLatin1String(".html"));
    // The replace check comes after the extension is fixed, so it is about the file that will
    // really be written.
    if (!dialogs.confirmReplace(parent, caption, path))
        return;
    // Remembered before writing, so even a failed or cancelled save moves the next proposal to
    // this folder.
    lastExportFolder() = QFileInfo(path).absolutePath();
    const ConversationExportResult result =
        runWithProgress(parent, database, QStringLiteral("Writing %1...").arg(QDir::toNativeSeparators(path)),
                        period, [&](sqlite3* db, ConversationExportOptions options) {
                            options.backupPath = database.path();
                            return pdf ? exportConversationPdf(db, threadKey, path, options)
                                       : exportConversationHtml(db, threadKey, path, options);
                        });
    tell(parent, dialogs, caption, result);
    // Whoever hands the file on can give its checksum with it.
    if (result.ok() && !result.sha256.isEmpty() &&
        dialogs.message(parent, caption, QStringLiteral("Saved %1.").arg(QDir::toNativeSeparators(path)),
                        Dialogs::Icon::Information, QMessageBox::Ok, QMessageBox::Ok, {},
                        QStringLiteral("Copy SHA-256"), QMessageBox::Yes,
                        QStringLiteral("SHA-256: ") + result.sha256) == QMessageBox::Yes)
        QGuiApplication::clipboard()->setText(result.sha256);
}

} // namespace

QString proposedExportPath(const QString& name, const QString& extension) {
    // The name is one file's, whatever slashes a group's or contact's name has.
    QString file = safeFileName(QString(name)
                                    .replace(QLatin1Char('/'), QLatin1Char('_'))
                                    .replace(QLatin1Char('\\'), QLatin1Char('_')),
                                120);
    if (file.isEmpty())
        file = QStringLiteral("Conversation");
    QString folder = lastExportFolder();
    // Each fallback is used only if it exists as a folder: the last save's folder, then the
    // documents folder, then home.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QDir(folder).filePath(file + extension);
}

void saveConversationAsWebPage(QWidget* parent, Database& database, const QVariant& threadKey,
                               Dialogs& dialogs, const QString& name, const ExportPeriod& period) {
    saveAs(parent, database, threadKey, dialogs, false, name, period);
}

void saveConversationAsPdf(QWidget* parent, Database& database, const QVariant& threadKey, Dialogs& dialogs,
                           const QString& name, const ExportPeriod& period) {
    saveAs(parent, database, threadKey, dialogs, true, name, period);
}

bool chooseConversationPeriod(QWidget* parent, Database& database, const QVariant& threadKey,
                              Dialogs& dialogs, ExportPeriod& period) {
    // The fields of an open end start at the conversation's own first and
    // last days, as the times are shown.
    QDate firstDay, lastDay;
    try {
        Statement span(database.handle(),
                       QStringLiteral("select min(date),max(date) from sms where thread_id is ?1"));
        span.bind(1, threadKey);
        // With no messages min() is NULL, and both days stay invalid dates.
        if (span.step() && !span.isNull(0)) {
            firstDay = QDateTime::fromMSecsSinceEpoch(span.int64(0)).date();
            lastDay = QDateTime::fromMSecsSinceEpoch(span.int64(1)).date();
        }
    } catch (const DatabaseError&) {
        // A table without dates: the fields start at today.
    }
    PeriodDialog dialog(parent, period, firstDay, lastDay);
    if (dialogs.exec(dialog) != QDialog::Accepted)
        return false;
    period = dialog.period();
    return true;
}

void printConversation(QWidget* parent, Database& database, const QVariant& threadKey, Dialogs& dialogs,
                       const ExportPeriod& period) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // Margins in millimetres: 15 at the sides and bottom, 12 at the top.
    printer.setPageMargins(QMarginsF(15, 12, 15, 15), QPageLayout::Millimeter);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Print"));
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    if (dialogs.exec(dialog) != QDialog::Accepted)
        return;
    // The printer is painted on this thread: a print job belongs to the
    // thread that started it.
    ConversationExportResult result = runHereWithProgress(
        parent, QStringLiteral("Printing..."), [&](const ConversationExportOptions& given) {
            ConversationExportOptions options = given;
            period.applyTo(options);
            return paintConversation(database.handle(), threadKey, printer, options);
        });
    if (!result.ok())
        printer.abort();
    if (result.status == ConversationExportResult::Status::Failed)
        result.error = QStringLiteral("The conversation could not be printed: %1.").arg(result.error);
    tell(parent, dialogs, QStringLiteral("Print"), result);
}

QToolButton* makeConversationExportButton(QWidget* parent, Database& database, const QVariant& threadKey,
                                          Dialogs& dialogs, std::function<QString()> name) {
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("Export"));
    button->setToolTip(QStringLiteral("Save the conversation as a web page or a PDF, or print it"));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    // The lambdas capture these pointers, the thread key and `name` by value, so they hold nothing
    // that belongs to this call's stack.
    Database* db = &database;
    Dialogs* ask = &dialogs;
    // Dialogs opened from the menu are parented to the top-level window, not the button.
    QWidget* window = parent->window();
    // The days the three keep, for as long as the window is open.
    auto period = std::make_shared<ExportPeriod>();
    menu->addAction(QStringLiteral("Save as &web page..."), button,
                    [=] { saveConversationAsWebPage(window, *db, threadKey, *ask, name(), *period); });
    menu->addAction(QStringLiteral("Save as &PDF..."), button,
                    [=] { saveConversationAsPdf(window, *db, threadKey, *ask, name(), *period); });
    menu->addAction(QStringLiteral("&Print..."), button,
                    [=] { printConversation(window, *db, threadKey, *ask, *period); });
    menu->addSeparator();
    QAction* choosePeriod = menu->addAction(QStringLiteral("Perio&d..."));
    // Ticked while the exports keep only some days.
    choosePeriod->setCheckable(true);
    QObject::connect(choosePeriod, &QAction::triggered, button, [=] {
        // Whether or not the period changed, the tick and the tooltip are set from the period as
        // it now stands.
        chooseConversationPeriod(window, *db, threadKey, *ask, *period);
        choosePeriod->setChecked(!period->isWhole());
        button->setToolTip(period->isWhole()
                               ? QStringLiteral("Save the conversation as a web page or a PDF, or print it")
                               : QStringLiteral("Save the days%1 of the conversation as a web page or a PDF, "
                                                "or print them")
                                     .arg(periodInName(*period)));
    });
    button->setMenu(menu);
    return button;
}
