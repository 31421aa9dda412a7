/*
 * Exports a prepared report to a CSV or plain-text file, chosen by the settings' format.
 * exportReport asks for settings, checks the page range, asks for a file name and confirms any
 * replacement. It then writes the chosen pages through ReportExportWriter into a QSaveFile under a
 * cancellable progress dialog. The chosen settings and file name are kept for the next export, and
 * the opener callback receives the finished file when openAfterExport is set.
 */
#include "preview/ReportExportFilter.h"

#include "preview/ExportSettingsDialog.h"
#include "preview/ReportErrorBox.h"
#include "report/PreparedReport.h"
#include "report/ReportExportWriter.h"
#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>
#include <QUrl>

#include <stdexcept>

// Opens the exported file with the desktop's default application for its type.
ReportExportFilter::Opener ReportExportFilter::desktopOpener() {
    return [](const QString& fileName) { QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)); };
}

ReportExportFilter::ReportExportFilter(const ReportExportSettings& defaults, Opener opener)
    : m_settings(defaults), m_opener(std::move(opener)) {}

// Used as the progress dialog's title.
QString ReportExportFilter::name() const {
    return m_settings.format == ReportExportSettings::Format::Csv ? QStringLiteral("CSV file")
                                                                  : QStringLiteral("Text file");
}

QString ReportExportFilter::fileType() const {
    return m_settings.format == ReportExportSettings::Format::Csv ? QStringLiteral("CSV file (*.csv)")
                                                                  : QStringLiteral("Text file (*.txt)");
}

QString ReportExportFilter::extension() const {
    return m_settings.format == ReportExportSettings::Format::Csv ? QStringLiteral(".csv")
                                                                  : QStringLiteral(".txt");
}

// Returns true only when the file was committed, and false on every cancel and every error.
bool ReportExportFilter::exportReport(const PreparedReport& report, int currentPage, Dialogs& dialogs,
                                      QWidget* parent) {
    ExportSettingsDialog settingsDialog(m_settings, parent);
    if (dialogs.exec(settingsDialog) != QDialog::Accepted)
        return false;
    const ReportExportSettings chosen = settingsDialog.settings();
    // Empty when the page-range text cannot be parsed; the text is then quoted in the error.
    const auto pages = chosen.selectedPages(report.pageCount(), currentPage);
    if (!pages) {
        showError(dialogs, parent, QStringLiteral("The page range \"%1\" cannot be read").arg(chosen.pages));
        return false;
    }
    // The first export proposes "Report.csv" or "Report.txt"; later exports propose the last file
    // name.
    const QString proposed =
        m_lastFileName.isEmpty() ? QStringLiteral("Report") + extension() : m_lastFileName;
    const auto answer = dialogs.saveFile(parent, QStringLiteral("Save As"), fileType(), 1, proposed);
    if (!answer || answer->fileName.isEmpty())
        return false;
    QString fileName = answer->fileName;
    // The extension is added only when there is no suffix at all: "out" becomes "out.csv", while
    // "out.dat" is kept as is.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += extension();
    if (!dialogs.confirmReplace(parent, QStringLiteral("Save As"), fileName))
        return false;
    // Stored before writing, so they are kept even if the write then fails or is cancelled.
    m_settings = chosen;
    m_lastFileName = fileName;

    QProgressDialog progress(QStringLiteral("Exporting..."), QStringLiteral("Cancel"), 0, int(pages->size()),
                             parent);
    progress.setWindowTitle(name());
    progress.setWindowModality(Qt::WindowModal);
    // The progress dialog appears only if the export takes longer than 500 ms.
    progress.setMinimumDuration(500);
    // Written beside the target and renamed over it: an existing file is
    // never replaced by half an export.
    QSaveFile file(fileName);
    try {
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        // Called with the count of pages done. processEvents lets the Cancel button respond, and
        // returning false stops the writer.
        const bool finished = ReportExportWriter::write(report, *pages, chosen, file, [&](int done) {
            progress.setValue(done);
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
        if (!finished) {
            // Discards the partial file, leaving any existing target untouched.
            file.cancelWriting();
            return false;
        }
        if (!file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        // This also covers a failed open or commit. The reset closes the progress dialog before
        // the error box appears.
        file.cancelWriting();
        progress.reset();
        showError(dialogs, parent,
                  QStringLiteral("Cannot write %1: %2").arg(fileName, QString::fromUtf8(e.what())));
        return false;
    }
    progress.reset();
    // Runs only after a successful commit, and only when an opener was supplied.
    if (chosen.openAfterExport && m_opener)
        m_opener(fileName);
    return true;
}

void ReportExportFilter::showError(Dialogs& dialogs, QWidget* parent, const QString& text) const {
    ReportErrorBox::show(dialogs, parent, {text});
}
