#pragma once

#include "report/ReportPage.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QRadioButton;

// "Page Settings": paper size, orientation and margins, applied to the
// current page or to all pages. Sizes show in centimetres or inches; values
// the user leaves alone come back exactly as they went in.
class PageSettingsDialog : public QDialog {
    Q_OBJECT
public:
    PageSettingsDialog(const ReportPage& page, bool inches, QWidget* parent = nullptr);

    ReportPage page() const;
    bool applyToAllPages() const;

    QComboBox* paperBox() const { return m_paper; }
    QDoubleSpinBox* widthBox() const { return m_width; }
    QDoubleSpinBox* heightBox() const { return m_height; }
    QRadioButton* portraitButton() const { return m_portrait; }
    QRadioButton* landscapeButton() const { return m_landscape; }
    QDoubleSpinBox* marginBox(Qt::Edge edge) const;
    QRadioButton* currentPageButton() const { return m_currentPage; }
    QRadioButton* allPagesButton() const { return m_allPages; }
    QString unitSuffix() const;

private:
    QDoubleSpinBox* lengthBox(double mm);
    double millimetres(const QDoubleSpinBox* box, double initialMm) const;
    void paperChosen(int index);

    ReportPage m_initial;
    double m_mmPerUnit;
    QComboBox* m_paper = nullptr;
    QDoubleSpinBox* m_width = nullptr;
    QDoubleSpinBox* m_height = nullptr;
    QRadioButton* m_portrait = nullptr;
    QRadioButton* m_landscape = nullptr;
    QDoubleSpinBox* m_left = nullptr;
    QDoubleSpinBox* m_top = nullptr;
    QDoubleSpinBox* m_right = nullptr;
    QDoubleSpinBox* m_bottom = nullptr;
    QRadioButton* m_currentPage = nullptr;
    QRadioButton* m_allPages = nullptr;
};
