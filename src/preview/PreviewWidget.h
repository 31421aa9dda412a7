#pragma once

#include "report/ReportPage.h"
#include "report/ReportSearch.h"
#include "report/ReportSettingsLocation.h"

#include <QWidget>

#include <functional>
#include <optional>

class Dialogs;
class PreparedReport;
class PreviewView;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeWidget;
class ReportBuilder;
class ReportExportFilter;
class ThumbnailPanel;

// The report preview itself: the toolbar, the pages, the side panels and
// every command on them. Given a builder, it starts building 50 ms after it
// is shown and shows the pages as they are made; building runs in short
// slices inside the window's own event loop, so the window stays alive and
// Cancel answers at once.
//
// Every command has a key (Ctrl+P, Ctrl+O, Ctrl+S, Ctrl+F, F3, PageUp and
// PageDown, Home and End) and Tab reaches every button.
//
// The commands on prepared pages (Open, Save, the Export drop-down, Find,
// the outline and thumbnail panels and Page Settings) keep their places on
// the toolbar, disabled, until enableReportCommands() turns them on.
class PreviewWidget : public QWidget {
    Q_OBJECT
public:
    // Puts new page settings on the report's page and builds it again.
    using ApplyToAllPages = std::function<void(const ReportPage&)>;

    // What the commands on prepared pages work with. `designedPage` is the
    // report's page as it is now (it changes when settings are applied to
    // all pages); it and the filters outlive the preview.
    struct ReportCommands {
        ReportExportFilter& csv;
        ReportExportFilter& text;
        const ReportPage& designedPage;
        ApplyToAllPages applyToAll;
        ReportSettingsLocation settings;
    };

    PreviewWidget(PreparedReport& report, Dialogs& dialogs, QWidget* parent = nullptr);
    ~PreviewWidget() override;

    void setBuilder(ReportBuilder* builder);
    bool isBuilding() const { return m_building; }
    void enableReportCommands(ReportCommands commands);

    // Print: the print dialog, then the chosen pages.
    void printReport();
    // Builds the report again with the same builder, as after new page
    // settings for all pages; nothing while a build is running.
    void rebuild();
    void openReport();
    void saveReport();
    void exportReport(ReportExportFilter& filter);
    void find();
    void findNext();
    void pageSettings();
    // Close, or Cancel while the report is being built.
    void closeOrCancel();

    PreviewView* view() const { return m_view; }
    // Holds the side panels (outline, thumbnails) left of the view.
    QSplitter* splitter() const { return m_splitter; }
    QToolBar* toolBar() const { return m_toolBar; }
    QComboBox* zoomBox() const { return m_zoomBox; }
    QLineEdit* pageNumberBox() const { return m_pageNumber; }
    QToolButton* closeButton() const { return m_closeButton; }
    QTreeWidget* outlinePanel() const { return m_outlinePanel; }
    ThumbnailPanel* thumbnailPanel() const { return m_thumbnailPanel; }
    QAction* printAction() const { return m_print; }
    QAction* openAction() const { return m_open; }
    QAction* saveAction() const { return m_save; }
    QAction* exportAction() const { return m_export; }
    QAction* csvExportAction() const { return m_csvAction; }
    QAction* textExportAction() const { return m_textAction; }
    QAction* findAction() const { return m_find; }
    QAction* findNextAction() const { return m_findNextAction; }
    QAction* zoomInAction() const { return m_zoomIn; }
    QAction* zoomOutAction() const { return m_zoomOut; }
    QAction* fullScreenAction() const { return m_fullScreen; }
    QAction* outlineAction() const { return m_outline; }
    QAction* thumbnailsAction() const { return m_thumbnails; }
    QAction* pageSettingsAction() const { return m_pageSettings; }
    QAction* firstPageAction() const { return m_firstPage; }
    QAction* priorPageAction() const { return m_priorPage; }
    QAction* nextPageAction() const { return m_nextPage; }
    QAction* lastPageAction() const { return m_lastPage; }

signals:
    void buildingFinished();
    // Close was chosen while nothing is being built.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QAction* addCommand(const QString& icon, const QString& hint, bool enabled = true);
    // Keys, the Tab order and what a screen reader is told.
    void setUpKeyboardAndReader();
    void announcePage();
    void buildToolBar();
    void buildPanels();
    void startBuilding();
    void warmUpFonts();
    void runSlice();
    void publishPosition();
    void endBuilding();
    void setBuilding(bool building);
    void applyZoomText(const QString& text);
    void showZoom();
    void updatePageControls();
    void stepZoom(int direction);
    void showFound(const std::optional<ReportSearch::Match>& match);
    void pagesReplaced();
    // The settings the dialog starts from: the report's page, or those of
    // the current prepared page where it was given its own.
    ReportPage currentPageSettings() const;

    PreparedReport& m_report;
    Dialogs& m_dialogs;
    ReportBuilder* m_builder = nullptr;
    bool m_building = false;
    bool m_started = false;
    std::optional<ReportCommands> m_commands;
    ReportSearch m_search;
    QString m_findText;
    bool m_findCase = false;
    QString m_lastSavedName;

    PreviewView* m_view = nullptr;
    QSplitter* m_splitter = nullptr;
    QToolBar* m_toolBar = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QLineEdit* m_pageNumber = nullptr;
    QLabel* m_pageTotal = nullptr;
    QToolButton* m_closeButton = nullptr;
    QTreeWidget* m_outlinePanel = nullptr;
    ThumbnailPanel* m_thumbnailPanel = nullptr;
    QAction* m_print = nullptr;
    QAction* m_open = nullptr;
    QAction* m_save = nullptr;
    QAction* m_export = nullptr;
    QAction* m_csvAction = nullptr;
    QAction* m_textAction = nullptr;
    QAction* m_find = nullptr;
    QAction* m_findNextAction = nullptr;
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_fullScreen = nullptr;
    QAction* m_outline = nullptr;
    QAction* m_thumbnails = nullptr;
    QAction* m_pageSettings = nullptr;
    QAction* m_firstPage = nullptr;
    QAction* m_priorPage = nullptr;
    QAction* m_nextPage = nullptr;
    QAction* m_lastPage = nullptr;
};
