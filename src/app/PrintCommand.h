#pragma once

#include "preview/ReportExportFilter.h"
#include "report/ReportSettingsLocation.h"

class Dialogs;
class MessageReport;
class QWidget;

// The Print command: the message report shown in its preview, from which
// it is printed, saved or exported. It lives as long as the main window, so
// the export filters (`CSVExport`, `TextExport`) keep what the user set in
// them until the program ends.
class PrintCommand {
public:
    PrintCommand(MessageReport& report, Dialogs& dialogs);

    // `PrintBtnClick`: shows the report in its preview (nothing when the
    // result set is closed).
    void PrintBtnClick(QWidget* parent);

    ReportExportFilter& csvExport() { return m_CSVExport; }
    ReportExportFilter& textExport() { return m_TextExport; }
    // Where the preview reads its display preferences.
    void setSettingsLocation(const ReportSettingsLocation& location) { m_settingsLocation = location; }

private:
    MessageReport& m_report;
    Dialogs& m_dialogs;
    ReportExportFilter m_CSVExport{ReportExportSettings::csvDefaults()};
    ReportExportFilter m_TextExport{ReportExportSettings::textDefaults()};
    ReportSettingsLocation m_settingsLocation;
};
