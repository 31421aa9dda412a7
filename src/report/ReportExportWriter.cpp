/*
 * Turns a prepared report's chosen pages into CSV or plain-text bytes on a device. write() picks
 * the format. Both writers go page by page, encode each line with the system or OEM code page as
 * the settings choose, call progress after each page, and throw on any short write. Text goes
 * through a UTF-8 temporary file before it is encoded.
 */
#include "report/ReportExportWriter.h"

#include "report/CodePage.h"
#include "report/PreparedReport.h"
#include "report/ReportCsvExport.h"
#include "report/ReportExportSettings.h"
#include "report/ReportTextExport.h"

#include <QDir>
#include <QIODevice>
#include <QTemporaryFile>

#include <stdexcept>

namespace {

// A write that takes fewer bytes than it was given throws with the device's own error text.
void put(QIODevice& device, const QByteArray& bytes) {
    if (device.write(bytes) != bytes.size())
        throw std::runtime_error(device.errorString().toStdString());
}

CodePage::Kind codePageOf(const ReportExportSettings& settings) {
    return settings.oemCodePage ? CodePage::Kind::Oem : CodePage::Kind::System;
}

bool writeCsv(const PreparedReport& report, const std::vector<int>& pages,
              const ReportExportSettings& settings, QIODevice& device,
              const ReportExportWriter::Progress& progress) {
    int done = 0;
    for (int index : pages) {
        for (const QString& line :
             ReportCsvExport::lines(ReportPageCells::rows(*report.page(index)), settings.separator))
            put(device, CodePage::encode(line + QLatin1Char('\n'), codePageOf(settings)));
        // A false from progress stops only after the whole page is written, and the bytes already
        // put stay on the device.
        if (progress && !progress(++done))
            return false;
    }
    return true;
}

// The lines go to a temporary file first and only then, encoded, to the
// target: the export of a long report never holds its text in memory.
bool writeText(const PreparedReport& report, const std::vector<int>& pages,
               const ReportExportSettings& settings, QIODevice& device,
               const ReportExportWriter::Progress& progress) {
    QTemporaryFile scratch(QDir::tempPath() + QStringLiteral("/quillet-export-XXXXXX"));
    if (!scratch.open())
        throw std::runtime_error("Cannot create a temporary file: " + scratch.errorString().toStdString());
    int done = 0;
    for (int index : pages) {
        QString text;
        for (const QString& line : ReportTextExport::lines(*report.page(index), settings.emptyLines))
            text += line + QLatin1Char('\n');
        // The form feed ends every page, the last one included.
        if (settings.pageBreaks)
            text += QLatin1Char('\f');
        put(scratch, text.toUtf8());
        if (progress && !progress(++done))
            return false;
    }
    // Flushing before seeking back makes every byte written so far readable from the start.
    if (!scratch.flush() || !scratch.seek(0))
        throw std::runtime_error(scratch.errorString().toStdString());
    // Reading by lines means each encode call handles one line. A page's form feed comes after its
    // last newline, so it is read with the next page's first line.
    while (!scratch.atEnd()) {
        const QByteArray line = scratch.readLine();
        put(device, CodePage::encode(QString::fromUtf8(line), codePageOf(settings)));
    }
    return true;
}

} // namespace

bool ReportExportWriter::write(const PreparedReport& report, const std::vector<int>& pages,
                               const ReportExportSettings& settings, QIODevice& device,
                               const Progress& progress) {
    if (settings.format == ReportExportSettings::Format::Csv)
        return writeCsv(report, pages, settings, device, progress);
    return writeText(report, pages, settings, device, progress);
}
