/*
 * Tests prefersInches, which reads a Units value from the native per-user settings of a given
 * organization and application. The first test writes each value through QSettings, checks the
 * result and removes the value at the end. On Windows the second test writes the registry key used
 * by a default ReportSettingsLocation and restores what it held before.
 */
#include "report/ReportSettingsLocation.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Writes Units where QSettings keeps this program's own settings: the
// registry on Windows, a settings file elsewhere.
void writeUnits(const ReportSettingsLocation& location, const QVariant& units) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, location.organization,
                       location.application);
    // An invalid QVariant removes the whole group, so the last case reads as no value at all.
    if (units.isValid())
        settings.setValue(QStringLiteral("Form.TfrxDesignerForm/Units"), units);
    else
        settings.remove(QStringLiteral("Form.TfrxDesignerForm"));
}

} // namespace

// Only the integer 1 or the string "1" mean inches. 0, 2, "in" and a missing value do not.
TEST(ReportSettingsLocationTest, InchesOnlyWhenUnitsIsOne) {
    const ReportSettingsLocation location{QStringLiteral("QuilletTest"),
                                          QStringLiteral("ReportSettingsTest")};
    const struct {
        QVariant units;
        bool inches;
    } cases[] = {{1, true},  {QStringLiteral("1"), true},   {0, false},
                 {2, false}, {QStringLiteral("in"), false}, {QVariant(), false}};
    for (const auto& c : cases) {
        writeUnits(location, c.units);
        EXPECT_EQ(location.prefersInches(), c.inches) << c.units.toString().toStdString();
    }
    writeUnits(location, QVariant());
}

TEST(ReportSettingsLocationTest, WindowsReadsTheReportEnginesOwnKey) {
#ifndef _WIN32
    GTEST_SKIP() << "the registry key is Windows' own; elsewhere the location is a settings file";
#else
    // HKEY_CURRENT_USER\Software\Fast Reports, kept as it was found.
    const ReportSettingsLocation location;
    // The key is shared with the user's real settings, so its current value is saved and restored
    // once the test is done.
    QSettings key(QStringLiteral("HKEY_CURRENT_USER\\Software\\Fast Reports"), QSettings::NativeFormat);
    const QVariant before = key.value(QStringLiteral("Form.TfrxDesignerForm/Units"));
    key.setValue(QStringLiteral("Form.TfrxDesignerForm/Units"), 1);
    // sync makes the write reach the registry before prefersInches reads it through its own
    // QSettings.
    key.sync();
    EXPECT_TRUE(location.prefersInches());
    key.setValue(QStringLiteral("Form.TfrxDesignerForm/Units"), 0);
    key.sync();
    EXPECT_FALSE(location.prefersInches());
    if (before.isValid())
        key.setValue(QStringLiteral("Form.TfrxDesignerForm/Units"), before);
    else
        key.remove(QStringLiteral("Form.TfrxDesignerForm/Units"));
#endif
}
