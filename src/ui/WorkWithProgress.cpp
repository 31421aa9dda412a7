/*
 * Runs a job on a worker thread while a nested event loop keeps the window responsive and a
 * progress dialog shows the job's reports. Each report is posted to the application object's
 * thread, where it sets the dialog's value if the dialog still exists. Cancel only calls the
 * caller's function. The loop quits when the work returns, and the thread is then joined.
 */
#include "ui/WorkWithProgress.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>

#include <thread>

void setUpProgressWindow(QProgressDialog& progress, Qt::WindowModality modality) {
    // A fraction maps to thousandths: 0.25 becomes 250.
    progress.setRange(0, 1000);
    progress.setWindowTitle(QApplication::applicationName());
    progress.setWindowModality(modality);
    progress.setMinimumDuration(300);
    // Reaching 1000 neither resets nor hides the dialog; it goes away when it is destroyed at the
    // end of runWithProgress.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
}

void runWithProgress(QWidget* parent, const QString& label,
                     const std::function<void(const ProgressReport&)>& work,
                     const std::function<void()>& cancel, Qt::WindowModality modality, bool busy) {
    QProgressDialog progress(label, QStringLiteral("Cancel"), 0, 1000, parent);
    setUpProgressWindow(progress, modality);
    if (busy)
        progress.setRange(0, 0);
    // A queued report checks this guard, so it does nothing once the dialog is gone.
    QPointer<QProgressDialog> shown(&progress);
    const ProgressReport report = [shown](double fraction) {
        QMetaObject::invokeMethod(
            qApp,
            [shown, fraction] {
                if (shown)
                    shown->setValue(int(fraction * 1000));
            },
            Qt::QueuedConnection);
    };
    // Cancel does not end the loop; only the work's return does.
    QObject::connect(&progress, &QProgressDialog::canceled, [&cancel] { cancel(); });

    QEventLoop loop;
    std::thread worker([&] {
        work(report);
        // Queued, so the quit waits in the event queue even when the work ends before exec()
        // starts, and exec() then returns at once.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // Progress calls still queued must not reach the window once it is gone.
    QCoreApplication::sendPostedEvents(qApp);
}
