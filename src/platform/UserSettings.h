#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// Whether this system keeps a user's settings in the registry (Windows)
// rather than in files.
#ifdef _WIN32
inline constexpr bool kSettingsInRegistry = true;
#else
inline constexpr bool kSettingsInRegistry = false;
#endif

// The current user's settings of ORGANIZATION and APPLICATION: in the
// registry, the key HKEY_CURRENT_USER\Software\ORGANIZATION followed by
// \APPLICATION when that is not empty; elsewhere the settings file QSettings
// keeps for them.
std::unique_ptr<QSettings> openUserSettings(const QString& organization, const QString& application);
