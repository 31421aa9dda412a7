#pragma once

#include "output/MessageReportDataSource.h"
#include "report/ReportDefinition.h"

#include <QStringList>

#include <memory>

class MessageQuery;
class PreparedReport;

// `MainFreport`: the printed message report, its definition and rules over
// `MainQuery`. It belongs to the main window and lives as long as it; the
// Print command shows it in the preview.
class MessageReport {
public:
    explicit MessageReport(MessageQuery& query);
    ~MessageReport();

    // Builds the whole report at once, without a preview, discarding the
    // pages of any earlier run. Returns the errors that stopped it.
    QStringList PrepareReport();

    const ReportDefinition& definition() const { return m_definition; }
    ReportDefinition& definition() { return m_definition; }
    MessageQuery& query() const { return m_query; }
    // Messages the last run left out because they were no longer in the file.
    int leftOut() const { return m_frxDBSet.leftOut(); }
    // The pages of the last run.
    const PreparedReport& preparedReport() const { return *m_prepared; }
    PreparedReport& preparedReport() { return *m_prepared; }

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
    MessageReportDataSource m_frxDBSet;
    ReportDefinition m_definition;
    std::unique_ptr<PreparedReport> m_prepared;
};
