#pragma once

#include <QByteArray>
#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Asks for the password of something encrypted. The password is hidden as it
// is typed unless "Show password" is ticked; after a wrong one, setError()
// says so above the box and the dialog is shown again for another try.
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(const QString& text, QWidget* parent = nullptr);

    // The password typed, as UTF-8, taken out of the box so that it is not
    // kept there while the work goes on. The caller wipes it after use.
    QByteArray takePassword();
    // A line saying what went wrong with the last try; empty hides it.
    void setError(const QString& error);

private:
    QLabel* m_error = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_show = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
