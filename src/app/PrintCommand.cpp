#include "app/PrintCommand.h"

#include "app/ExportCommand.h"
#include "output/MessageReport.h"
#include "preview/PreviewWidget.h"
#include "preview/ReportPreview.h"
#include "report/PreparedReport.h"
#include "report/ReportBuilder.h"
#include "store/MessageQuery.h"
#include "ui/Dialogs.h"

PrintCommand::PrintCommand(MessageReport& report, Dialogs& dialogs) : m_report(report), m_dialogs(dialogs) {}

void PrintCommand::PrintBtnClick(QWidget* parent) {
    if (!m_report.query().isOpen())
        return;
    PreparedReport& prepared = m_report.preparedReport();
    ReportDefinition& definition = m_report.definition();
    prepared.clear();
    ReportBuilder builder(definition, prepared);
    ReportPreview preview(prepared, m_dialogs, parent);
    preview.setWindowTitle(QStringLiteral("Preview"));
    PreviewWidget* widget = preview.widget();
    widget->setBuilder(&builder);
    // Page settings applied to all pages go on `Page1` and stay for every
    // later Print; the report is built again from `MainQuery`.
    widget->enableReportCommands({m_CSVExport, m_TextExport, definition.page,
                                  [&definition, widget](const ReportPage& page) {
                                      definition.page = page;
                                      widget->rebuild();
                                  },
                                  m_settingsLocation});
    // Messages deleted by another program since the import make no block;
    // once the pages are made, the preview says how many were left out.
    QObject::connect(widget, &PreviewWidget::buildingFinished, widget, [this, widget] {
        if (m_report.leftOut() > 0)
            m_dialogs.message(widget, QStringLiteral("Preview"),
                              leftOutNote(m_report.leftOut(), QStringLiteral("report")),
                              Dialogs::Icon::Information);
    });
    preview.setWindowState(preview.windowState() | Qt::WindowMaximized);
    m_dialogs.exec(preview);
    // The pages go as soon as the preview closes rather than at the next
    // Print: removing the page file of a big report takes a noticeable
    // moment, which would otherwise delay the next preview's first page.
    prepared.clear();
}
