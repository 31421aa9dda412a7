#pragma once

#include <QString>
#include <Qt>

#include <functional>

class QProgressDialog;
class QWidget;

// The fraction of the work done, 0 to 1; may be called from any thread.
using ProgressReport = std::function<void(double)>;

// Sets up a progress window as runWithProgress shows it: from 0 to 1000,
// titled with the program's name, shown only when the work takes a while.
void setUpProgressWindow(QProgressDialog& progress, Qt::WindowModality modality);

// Runs `work` on a thread of its own while a progress window saying `label`
// keeps the window alive; it shows only when the work takes a while. Cancel
// calls `cancel` (on this thread), and the work is still waited for, so it
// can clean up. `work` is given the report to make as it goes. The window
// blocks `parent`'s window, or with `modality` Qt::ApplicationModal all.
// Work that cannot say how far it is (`busy`) gets a bar that only moves.
void runWithProgress(QWidget* parent, const QString& label,
                     const std::function<void(const ProgressReport&)>& work,
                     const std::function<void()>& cancel, Qt::WindowModality modality = Qt::WindowModal,
                     bool busy = false);
