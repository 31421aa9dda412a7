#pragma once

#include <QStringList>

class Dialogs;
class QWidget;

// The report engine's error box: caption "Error", an error icon, and the
// collected error texts one per line under a fixed heading.
class ReportErrorBox {
public:
    static void show(Dialogs& dialogs, QWidget* parent, const QStringList& errors);
};
