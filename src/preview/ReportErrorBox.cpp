/*
 * Shows the collected errors in one critical message box, one per line under a fixed heading.
 */
#include "preview/ReportErrorBox.h"

#include "ui/Dialogs.h"

void ReportErrorBox::show(Dialogs& dialogs, QWidget* parent, const QStringList& errors) {
    dialogs.message(parent, QStringLiteral("Error"),
                    QStringLiteral("The following error(s) have occured:\n") + errors.join(QLatin1Char('\n')),
                    Dialogs::Icon::Critical);
}
