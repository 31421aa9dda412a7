#pragma once

#include <QString>

// Where the report engine reads its display preferences: a QSettings
// location of the current user, never written. Tests point it elsewhere.
struct ReportSettingsLocation {
    QString organization = QStringLiteral("Quillet");
    QString application = QStringLiteral("Report");

    // Whether the page settings show sizes in inches: value "Units" of
    // section "Form.TfrxDesignerForm" is 1; anything else means centimetres.
    bool prefersInches() const;
};
