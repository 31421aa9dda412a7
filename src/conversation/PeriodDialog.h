#pragma once

#include "output/ExportPeriod.h"

#include <QDialog>

class QCheckBox;
class QDateEdit;
class QDialogButtonBox;
class QLabel;

// Export > Period...: the days of the conversation its exports keep. Each
// end is ticked to be used (unticked, the conversation's own start or end);
// the dates are typed or picked as YYYY-MM-DD, and OK stays off while the
// first day is after the last, with the reason beside it.
class PeriodDialog : public QDialog {
    Q_OBJECT
public:
    // `period` is the one chosen so far; the fields of an open end start at
    // `firstDay` and `lastDay`, the conversation's own (today when it has
    // none).
    PeriodDialog(QWidget* parent, const ExportPeriod& period, const QDate& firstDay, const QDate& lastDay);

    ExportPeriod period() const;

    QCheckBox* fromBox() const { return m_fromBox; }
    QCheckBox* toBox() const { return m_toBox; }
    QDateEdit* fromEdit() const { return m_from; }
    QDateEdit* toEdit() const { return m_to; }
    QDialogButtonBox* buttons() const { return m_buttons; }
    QLabel* problem() const { return m_problem; }

private:
    void check();

    QCheckBox* m_fromBox;
    QCheckBox* m_toBox;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QLabel* m_problem;
    QDialogButtonBox* m_buttons;
};
