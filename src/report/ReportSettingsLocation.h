#pragma once

#include "platform/UserSettings.h"

#include <QString>

// Where the report engine reads its display preferences: a QSettings
// location of the current user, never written. Tests point it elsewhere.
// On Windows it is the registry key HKEY_CURRENT_USER\Software\ORGANIZATION,
// followed by \APPLICATION when that is not empty; elsewhere the settings
// file QSettings keeps for ORGANIZATION and APPLICATION.
struct ReportSettingsLocation {
    QString organization = kSettingsInRegistry ? QStringLiteral("Fast Reports") : QStringLiteral("Quillet");
    QString application = kSettingsInRegistry ? QString() : QStringLiteral("Report");

    // Whether the page settings show sizes in inches: value "Units" of
    // section "Form.TfrxDesignerForm" is 1; anything else means centimetres.
    bool prefersInches() const;
};
