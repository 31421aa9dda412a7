/*
 * Builds a dialog with two optional date ends for exports, each one an enabled date field behind a
 * tick box. Every change of a tick or a date goes through check, which asks the ExportPeriod for
 * its error, shows the error and turns OK off while there is one.
 */
#include "conversation/PeriodDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The starting date is the chosen one, else `otherwise`, else today when `otherwise` is invalid.
// The field starts enabled only when a date was chosen, matching its tick box.
QDateEdit* dateEdit(QWidget* parent, const QString& name, const std::optional<QDate>& chosen,
                    const QDate& otherwise) {
    auto* edit = new QDateEdit(parent);
    // The form --from and --to take, the same in every language.
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setCalendarPopup(true);
    edit->setDate(chosen.value_or(otherwise.isValid() ? otherwise : QDate::currentDate()));
    edit->setEnabled(chosen.has_value());
    edit->setAccessibleName(name);
    return edit;
}

} // namespace

PeriodDialog::PeriodDialog(QWidget* parent, const ExportPeriod& period, const QDate& firstDay,
                           const QDate& lastDay)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Period"));
    m_fromBox = new QCheckBox(QStringLiteral("&From"), this);
    m_toBox = new QCheckBox(QStringLiteral("&To"), this);
    // A tick box starts ticked exactly when that end was chosen before.
    m_fromBox->setChecked(period.first.has_value());
    m_toBox->setChecked(period.last.has_value());
    m_from = dateEdit(this, QStringLiteral("From"), period.first, firstDay);
    m_to = dateEdit(this, QStringLiteral("To"), period.last, lastDay);
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* about = new QLabel(
        QStringLiteral("The exports keep the messages of these days, both included. An end left unticked is "
                       "the conversation's own."),
        this);
    about->setWordWrap(true);
    auto* fields = new QGridLayout;
    fields->addWidget(m_fromBox, 0, 0);
    fields->addWidget(m_from, 0, 1);
    fields->addWidget(m_toBox, 1, 0);
    fields->addWidget(m_to, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(about);
    layout->addLayout(fields);
    layout->addWidget(m_problem);
    layout->addWidget(m_buttons);
    // Each tick box is followed by its own date field in tab order.
    setTabOrder(m_fromBox, m_from);
    setTabOrder(m_from, m_toBox);
    setTabOrder(m_toBox, m_to);

    connect(m_fromBox, &QCheckBox::toggled, m_from, &QWidget::setEnabled);
    connect(m_toBox, &QCheckBox::toggled, m_to, &QWidget::setEnabled);
    for (QCheckBox* box : {m_fromBox, m_toBox})
        connect(box, &QCheckBox::toggled, this, &PeriodDialog::check);
    for (QDateEdit* edit : {m_from, m_to})
        connect(edit, &QDateEdit::dateChanged, this, &PeriodDialog::check);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Called once here so that OK and the problem line match the starting values before any
    // change.
    check();
}

// An unticked end stays empty, even though its field still holds a date.
ExportPeriod PeriodDialog::period() const {
    ExportPeriod chosen;
    if (m_fromBox->isChecked())
        chosen.first = m_from->date();
    if (m_toBox->isChecked())
        chosen.last = m_to->date();
    return chosen;
}

void PeriodDialog::check() {
    const QString error = period().error();
    // The error text is capitalised and ended with a full stop, so "abc" becomes "Abc.". With no
    // error, the line is emptied and hidden.
    m_problem->setText(error.isEmpty() ? QString()
                                       : error.left(1).toUpper() + error.mid(1) + QLatin1Char('.'));
    m_problem->setVisible(!error.isEmpty());
    // A screen reader hears why OK is off.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(error.isEmpty());
    m_buttons->button(QDialogButtonBox::Ok)->setAccessibleDescription(m_problem->text());
}
