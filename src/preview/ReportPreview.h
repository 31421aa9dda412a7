#pragma once

#include <QDialog>

class Dialogs;
class PreparedReport;
class PreviewWidget;

// The preview window of a report: a modal dialog around the preview widget
// that carries the toolbar and every command. While a report is being built
// Close reads Cancel, and Esc and closing the window stop the building too:
// Esc keeps the window open with the pages made, closing closes it once the
// building has stopped.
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
    bool m_closeWhenStopped = false;
};
