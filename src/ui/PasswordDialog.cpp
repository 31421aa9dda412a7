/*
 * Builds a fixed-size dialog with a prompt, an error line that stays hidden until needed, a
 * password box, a show-password check box, and OK and Cancel buttons. OK stays disabled while the
 * box is empty. After the dialog is accepted, the caller reads the text with takePassword(), which
 * also empties the box. After a failed try, the caller can call setError() to show the reason and
 * put the focus back in the box before showing the dialog again.
 */
#include "ui/PasswordDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

PasswordDialog::PasswordDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QApplication::applicationName());
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("passwordError"));
    m_error->setWordWrap(true);
    m_error->setVisible(false);
    layout->addWidget(m_error);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    // Room for about sixty average characters, so a long passphrase fits even though the
    // fixed-size layout keeps the dialog as small as it can.
    m_password->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
    // The box takes its accessible name from this label, and a mnemonic in the text moves the
    // focus to it.
    label->setBuddy(m_password);
    layout->addWidget(m_password);

    m_show = new QCheckBox(QStringLiteral("&Show password"), this);
    m_show->setObjectName(QStringLiteral("showPassword"));
    // Only the echo mode changes; the typed text and the caret stay as they are.
    connect(m_show, &QCheckBox::toggled, this,
            [this](bool shown) { m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    layout->addWidget(m_show);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // An empty password opens nothing: OK waits for one.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString& password) {
        // takePassword() clears the box with setText(), which emits textChanged, so OK is disabled
        // again for the next try.
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!password.isEmpty());
    });
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);
    // The dialog resizes itself when setError() shows or hides the error line.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_password->setFocus();
}

QByteArray PasswordDialog::takePassword() {
    // Converted before the box is cleared, so the returned bytes are the only copy left in the
    // dialog.
    QByteArray password = m_password->text().toUtf8();
    // setText() also forgets the box's undo history, which held the typing.
    m_password->setText(QString());
    return password;
}

void PasswordDialog::setError(const QString& error) {
    m_error->setText(error);
    // An empty error hides the line, and the fixed-size layout shrinks the dialog back.
    m_error->setVisible(!error.isEmpty());
    m_password->setFocus();
}
