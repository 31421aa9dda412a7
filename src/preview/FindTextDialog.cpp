/*
 * Builds the Find Text dialog from the last search text and case setting, and reads the choices
 * back once it closes. OK stays disabled while the text is empty.
 */
#include "preview/FindTextDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

FindTextDialog::FindTextDialog(const QString& text, bool caseSensitive, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Find Text"));
    m_text = new QLineEdit(text, this);
    // The old text is selected, so typing replaces it.
    m_text->selectAll();
    m_case = new QCheckBox(QStringLiteral("Case sensitive"), this);
    m_case->setChecked(caseSensitive);
    // Search from beginning always starts unchecked; no value for it is passed in.
    m_fromBeginning = new QCheckBox(QStringLiteral("Search from beginning"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(!text.isEmpty());
    // The OK button is the connection's context, so the connection ends when the button is
    // destroyed.
    connect(m_text, &QLineEdit::textChanged, ok, [ok](const QString& t) { ok->setEnabled(!t.isEmpty()); });

    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Text to find:"), m_text);
    layout->addRow(m_case);
    layout->addRow(m_fromBeginning);
    layout->addRow(buttons);
}

QString FindTextDialog::text() const {
    return m_text->text();
}

bool FindTextDialog::caseSensitive() const {
    return m_case->isChecked();
}

bool FindTextDialog::fromBeginning() const {
    return m_fromBeginning->isChecked();
}
