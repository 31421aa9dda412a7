#include "preview/ReportPreview.h"

#include "preview/PreviewWidget.h"

#include <QCloseEvent>
#include <QVBoxLayout>

ReportPreview::ReportPreview(PreparedReport& report, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_widget(new PreviewWidget(report, dialogs, this)) {
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_widget);
    connect(m_widget, &PreviewWidget::closeRequested, this, &QDialog::accept);
    connect(m_widget, &PreviewWidget::buildingFinished, this, [this] {
        if (m_closeWhenStopped) {
            m_closeWhenStopped = false;
            QDialog::reject();
        }
    });
    resize(900, 700);
}

ReportPreview::~ReportPreview() = default;

// Esc is the Close button: while the report is being built it cancels.
void ReportPreview::reject() {
    if (m_widget->isBuilding()) {
        m_widget->closeOrCancel();
        return;
    }
    QDialog::reject();
}

// Closing the window while the report is being built stops the building at
// its next step, and the window closes then.
void ReportPreview::closeEvent(QCloseEvent* event) {
    if (m_widget->isBuilding()) {
        event->ignore();
        m_closeWhenStopped = true;
        m_widget->closeOrCancel();
        return;
    }
    QDialog::closeEvent(event);
}
