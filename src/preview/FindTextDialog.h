/*
 * Declares the Find Text dialog: its getters read the values of its three widgets, and its
 * accessors give the widgets themselves.
 */
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

// "Find Text": the text to look for and how.
class FindTextDialog : public QDialog {
    Q_OBJECT
public:
    FindTextDialog(const QString& text, bool caseSensitive, QWidget* parent = nullptr);

    QString text() const;
    bool caseSensitive() const;
    bool fromBeginning() const;

    QLineEdit* textEdit() const { return m_text; }
    QCheckBox* caseSensitiveBox() const { return m_case; }
    QCheckBox* fromBeginningBox() const { return m_fromBeginning; }

private:
    QLineEdit* m_text = nullptr;
    QCheckBox* m_case = nullptr;
    QCheckBox* m_fromBeginning = nullptr;
};
