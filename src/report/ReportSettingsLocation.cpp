#include "report/ReportSettingsLocation.h"

#include <QSettings>

bool ReportSettingsLocation::prefersInches() const {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organization, application);
    bool ok = false;
    const int units = settings.value(QStringLiteral("Form.TfrxDesignerForm/Units")).toInt(&ok);
    return ok && units == 1;
}
