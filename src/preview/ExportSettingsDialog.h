/*
 * Declares the export settings dialog: it is built from a ReportExportSettings, returns the edited
 * copy through settings(), and gives access to each of its widgets.
 */
#pragma once

#include "report/ReportExportSettings.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QRadioButton;

// The settings dialog of an export filter ("Export to CSV", "Export to
// Text"): the page range and the options of that filter's format.
class ExportSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportSettingsDialog(const ReportExportSettings& settings, QWidget* parent = nullptr);

    ReportExportSettings settings() const;

    QRadioButton* allPagesButton() const { return m_all; }
    QRadioButton* currentPageButton() const { return m_current; }
    QRadioButton* pagesButton() const { return m_pages; }
    QLineEdit* pagesEdit() const { return m_pagesEdit; }
    // Null for a text export, which has no separator field.
    QLineEdit* separatorEdit() const { return m_separator; }
    QCheckBox* oemCodePageBox() const { return m_oem; }
    // These two are null for a CSV export.
    QCheckBox* pageBreaksBox() const { return m_pageBreaks; }
    QCheckBox* emptyLinesBox() const { return m_emptyLines; }
    QCheckBox* openAfterExportBox() const { return m_openAfter; }

private:
    void updateOk();

    // The settings as given, which settings() copies and overwrites, so fields without a widget
    // pass through unchanged.
    ReportExportSettings m_initial;
    QRadioButton* m_all = nullptr;
    QRadioButton* m_current = nullptr;
    QRadioButton* m_pages = nullptr;
    QLineEdit* m_pagesEdit = nullptr;
    QLineEdit* m_separator = nullptr;
    QCheckBox* m_oem = nullptr;
    QCheckBox* m_pageBreaks = nullptr;
    QCheckBox* m_emptyLines = nullptr;
    QCheckBox* m_openAfter = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
