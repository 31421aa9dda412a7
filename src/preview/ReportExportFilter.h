#pragma once

#include "report/ReportExportSettings.h"

#include <QString>

#include <functional>

class Dialogs;
class PreparedReport;
class QWidget;

// An export filter of the report preview (`CSVExport`, `TextExport`). It
// lives as long as the main window, so what the user set in its dialog and
// the file name chosen last are offered again by the next export of the
// same run; nothing is stored beyond it.
class ReportExportFilter {
public:
    // Opens a written file with its associated application.
    using Opener = std::function<void(const QString& fileName)>;

    static Opener desktopOpener();

    explicit ReportExportFilter(const ReportExportSettings& defaults, Opener opener = desktopOpener());

    // "CSV file" or "Text file"; the preview's menu shows it with "...".
    QString name() const;
    QString menuText() const { return name() + QStringLiteral("..."); }
    // The save dialog's file type and the extension put on bare names.
    QString fileType() const;
    QString extension() const;

    void setOpener(Opener opener) { m_opener = std::move(opener); }

    const ReportExportSettings& settings() const { return m_settings; }
    const QString& lastFileName() const { return m_lastFileName; }

    // The settings dialog, the save dialog, then the pages written with a
    // progress window. Cancelling any of them changes nothing. Returns true
    // when a file was written.
    bool exportReport(const PreparedReport& report, int currentPage, Dialogs& dialogs, QWidget* parent);

private:
    void showError(Dialogs& dialogs, QWidget* parent, const QString& text) const;

    ReportExportSettings m_settings;
    QString m_lastFileName;
    Opener m_opener;
};
