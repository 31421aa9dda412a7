#include "report/ReportSettingsLocation.h"

#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> openSettings(const ReportSettingsLocation& location) {
#ifdef _WIN32
    // The key itself: QSettings would otherwise read
    // Software\ORGANIZATION\OrganizationDefaults when there is no application.
    QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\") + location.organization;
    if (!location.application.isEmpty())
        key += QLatin1Char('\\') + location.application;
    return std::make_unique<QSettings>(key, QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, location.organization,
                                       location.application);
#endif
}

} // namespace

bool ReportSettingsLocation::prefersInches() const {
    const auto settings = openSettings(*this);
    bool ok = false;
    const int units = settings->value(QStringLiteral("Form.TfrxDesignerForm/Units")).toInt(&ok);
    return ok && units == 1;
}
