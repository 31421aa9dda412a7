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
    resize(900, 700);
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::reject() {
    if (m_widget->isBuilding())
        return;
    QDialog::reject();
}

void ReportPreview::closeEvent(QCloseEvent* event) {
    if (m_widget->isBuilding()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
