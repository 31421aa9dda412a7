#pragma once

#include "output/MessageReportDataSource.h"
#include "report/ReportDefinition.h"
#include "report/ReportExportFilter.h"
#include "report/ReportSettingsLocation.h"

#include <QStringList>

#include <memory>

class Dialogs;
class MessageQuery;
class PreparedReport;
class ReportPreview;
class QWidget;

// `MainFreport`: the printed message report. It belongs to the main window
// and lives as long as it.
class MessageReport {
public:
    MessageReport(MessageQuery& query, Dialogs& dialogs);
    ~MessageReport();

    // `PrintBtnClick`: shows the report in its preview (nothing when the
    // result set is closed).
    void PrintBtnClick(QWidget* parent);

    // Builds the whole report at once, without a preview, discarding the
    // pages of any earlier run. Returns the errors that stopped it.
    QStringList PrepareReport();

    const ReportDefinition& definition() const { return m_definition; }
    // The pages of the last run.
    const PreparedReport& preparedReport() const { return *m_prepared; }

    // `CSVExport` and `TextExport`: the preview's export filters, which keep
    // what the user set in them until the program ends.
    ReportExportFilter& csvExport() { return m_CSVExport; }
    ReportExportFilter& textExport() { return m_TextExport; }
    // Where the preview reads its display preferences.
    void setSettingsLocation(const ReportSettingsLocation& location) { m_settingsLocation = location; }

    // The report's rules, run from the objects' after-data events.
    static void Memo1OnAfterData(ReportTextObject& memo, ReportBand& band);
    static void frxDBDataset1bodyOnAfterData(ReportTextObject& memo, ReportBand& band);
    static void JustHeight(ReportTextObject& memo, ReportBand& band);
    static void JustBandHeight(ReportBand& band);
    static double Biger(double value);

    // Objects with this tag keep their height when a block grows.
    static constexpr int kKeepHeightTag = 7635;

private:
    void defineReport();

    MessageQuery& m_query;
    Dialogs& m_dialogs;
    MessageReportDataSource m_frxDBSet;
    ReportDefinition m_definition;
    std::unique_ptr<PreparedReport> m_prepared;
    ReportExportFilter m_CSVExport{ReportExportSettings::csvDefaults()};
    ReportExportFilter m_TextExport{ReportExportSettings::textDefaults()};
    ReportSettingsLocation m_settingsLocation;
};
