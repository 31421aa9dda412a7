#pragma once

#include "report/ReportSearch.h"
#include "report/ReportSettingsLocation.h"

#include <QObject>
#include <QString>

#include <functional>

class Dialogs;
class PreparedReport;
class QAction;
class QTreeWidget;
class ReportExportFilter;
class ReportPreview;
class ThumbnailPanel;
struct ReportPage;

// The preview's commands on prepared pages: Open, Save, the Export drop-down,
// Find, the outline and thumbnail panels and Page Settings. It takes over the
// places the preview keeps for them on its toolbar.
class PreviewCommands : public QObject {
    Q_OBJECT
public:
    // Puts new page settings on the report's page and builds it again.
    using ApplyToAllPages = std::function<void(const ReportPage&)>;

    // `designedPage` is the report's page as it is now (it changes when
    // settings are applied to all pages); the filters outlive the preview.
    PreviewCommands(ReportPreview& preview, PreparedReport& report, Dialogs& dialogs, ReportExportFilter& csv,
                    ReportExportFilter& text, const ReportPage& designedPage, ApplyToAllPages applyToAll,
                    ReportSettingsLocation settings = {});

    void openReport();
    void saveReport();
    void exportReport(ReportExportFilter& filter);
    void find();
    void findNext();
    void pageSettings();

    QTreeWidget* outlinePanel() const { return m_outline; }
    ThumbnailPanel* thumbnailPanel() const { return m_thumbnails; }
    QAction* csvExportAction() const { return m_csvAction; }
    QAction* textExportAction() const { return m_textAction; }
    QAction* findNextAction() const { return m_findNextAction; }

private:
    void showFound(const std::optional<ReportSearch::Match>& match);
    void pagesReplaced();
    // The settings the dialog starts from: the report's page, or those of
    // the current prepared page where it was given its own.
    ReportPage currentPageSettings() const;

    ReportPreview& m_preview;
    PreparedReport& m_report;
    Dialogs& m_dialogs;
    ReportExportFilter& m_csv;
    ReportExportFilter& m_text;
    const ReportPage& m_designedPage;
    ApplyToAllPages m_applyToAll;
    ReportSettingsLocation m_settings;
    ReportSearch m_search;
    QString m_findText;
    bool m_findCase = false;
    QString m_lastSavedName;
    QTreeWidget* m_outline = nullptr;
    ThumbnailPanel* m_thumbnails = nullptr;
    QAction* m_csvAction = nullptr;
    QAction* m_textAction = nullptr;
    QAction* m_findNextAction = nullptr;
};
