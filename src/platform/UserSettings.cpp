#include "platform/UserSettings.h"

std::unique_ptr<QSettings> openUserSettings(const QString& organization, const QString& application) {
#ifdef _WIN32
    // The key itself: QSettings would otherwise read
    // Software\ORGANIZATION\OrganizationDefaults when there is no application.
    QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\") + organization;
    if (!application.isEmpty())
        key += QLatin1Char('\\') + application;
    return std::make_unique<QSettings>(key, QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organization,
                                       application);
#endif
}
