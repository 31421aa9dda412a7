/*
 * A missing or non-numeric value makes toInt() fail, and so means centimetres.
 */
#include "report/ReportSettingsLocation.h"

#include "platform/UserSettings.h"

bool ReportSettingsLocation::prefersInches() const {
    const auto settings = openUserSettings(organization, application);
    bool ok = false;
    const int units = settings->value(QStringLiteral("Form.TfrxDesignerForm/Units")).toInt(&ok);
    return ok && units == 1;
}
