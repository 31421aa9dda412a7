#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// `TAddSmsFrm`, the "Editor": shows one message's number and date and lets
// the user change its text.
//
// By keys: Ctrl+Enter is OK from anywhere, Enter presses the focused button,
// and Ctrl+Tab and Ctrl+Shift+Tab leave the text box, where Tab types a tab.
class TAddSmsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAddSmsFrm(QWidget* parent = nullptr);

    // Fills the three fields from a message.
    void showMessage(const QString& address, const QString& dateText, const QString& body);
    // The whole text of `smsMemo` as it is to be stored. An unchanged text
    // comes back exactly as it was given, line breaks included, and an edited
    // one keeps the message's own kind of line break.
    QString bodyText() const;

    void OKClick();
    void CancelClick();

    QLabel* FrameLab1() const { return m_frameLab1; }
    QLineEdit* AddressTxt() const { return m_addressTxt; }
    QLabel* FrameLab2() const { return m_frameLab2; }
    QLineEdit* DateTxt() const { return m_dateTxt; }
    QLabel* FrameLab3() const { return m_frameLab3; }
    QPlainTextEdit* smsMemo() const { return m_smsMemo; }
    QPushButton* OK() const { return m_ok; }
    QPushButton* Cancel() const { return m_cancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_frameLab1;
    QLineEdit* m_addressTxt;
    QLabel* m_frameLab2;
    QLineEdit* m_dateTxt;
    QLabel* m_frameLab3;
    QPlainTextEdit* m_smsMemo;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QString m_originalBody;
};
