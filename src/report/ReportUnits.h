#pragma once

// Report geometry is kept in units of 1/96 inch, whatever device the pages
// end up on; painting scales from these units to the device.
namespace ReportUnits {
constexpr double kPerInch = 96.0;
constexpr double kPerMm = kPerInch / 25.4;
constexpr double kPerPoint = kPerInch / 72.0;

constexpr double fromMm(double mm) {
    return mm * kPerMm;
}
constexpr double toMm(double units) {
    return units / kPerMm;
}
} // namespace ReportUnits
