#pragma once

#include <QDialog>

class Dialogs;
class PreparedReport;
class PreviewWidget;

// The preview window of a report: a modal dialog around the preview widget
// that carries the toolbar and every command. While a report is being built
// the window cannot be closed; Close then reads Cancel.
class ReportPreview : public QDialog {
    Q_OBJECT
public:
    ReportPreview(PreparedReport& report, Dialogs& dialogs, QWidget* parent = nullptr);
    ~ReportPreview() override;

    PreviewWidget* widget() const { return m_widget; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PreviewWidget* m_widget;
};
