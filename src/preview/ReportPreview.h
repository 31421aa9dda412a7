#pragma once

#include <QDialog>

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
class ReportBuilder;

// The preview window of a report. Given a builder, it starts building 50 ms
// after it is shown and shows the pages as they are made; building runs in
// short slices inside the window's own event loop, so the window stays alive
// and Cancel answers at once.
//
// The toolbar keeps the places of the commands that work on prepared-report
// files, exports, searching, the outline and thumbnail panels and the page
// settings; their actions exist, disabled, for those features to take over.
class ReportPreview : public QDialog {
    Q_OBJECT
public:
    ReportPreview(PreparedReport& report, Dialogs& dialogs, QWidget* parent = nullptr);
    ~ReportPreview() override;

    void setBuilder(ReportBuilder* builder);
    bool isBuilding() const { return m_building; }

    PreviewView* view() const { return m_view; }
    // Holds the side panels (outline, thumbnails) left of the view.
    QSplitter* splitter() const { return m_splitter; }
    QToolBar* toolBar() const { return m_toolBar; }
    QComboBox* zoomBox() const { return m_zoomBox; }
    QLineEdit* pageNumberBox() const { return m_pageNumber; }
    QToolButton* closeButton() const { return m_closeButton; }
    QAction* printAction() const { return m_print; }
    QAction* openAction() const { return m_open; }
    QAction* saveAction() const { return m_save; }
    QAction* exportAction() const { return m_export; }
    QAction* findAction() const { return m_find; }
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

    // Print: the print dialog, then the chosen pages.
    void printReport();
    // Builds the report again with the same builder, as after new page
    // settings for all pages; nothing while a build is running.
    void rebuild();

public slots:
    void reject() override;

signals:
    void buildingFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addCommand(const QString& icon, const QString& hint, bool enabled = true);
    void buildToolBar();
    void startBuilding();
    void warmUpFonts();
    void runSlice();
    void endBuilding();
    void closeOrCancel();
    void setBuilding(bool building);
    void applyZoomText(const QString& text);
    void showZoom();
    void updatePageControls();
    void stepZoom(int direction);
    // The engine's error box: every error text on a line of its own.
    void showErrors(const QStringList& errors);

    PreparedReport& m_report;
    Dialogs& m_dialogs;
    ReportBuilder* m_builder = nullptr;
    bool m_building = false;
    bool m_started = false;

    PreviewView* m_view = nullptr;
    QSplitter* m_splitter = nullptr;
    QToolBar* m_toolBar = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QLineEdit* m_pageNumber = nullptr;
    QLabel* m_pageTotal = nullptr;
    QToolButton* m_closeButton = nullptr;
    QAction* m_print = nullptr;
    QAction* m_open = nullptr;
    QAction* m_save = nullptr;
    QAction* m_export = nullptr;
    QAction* m_find = nullptr;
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
