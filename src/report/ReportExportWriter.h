#pragma once

#include <functional>
#include <vector>

class PreparedReport;
class QIODevice;
struct ReportExportSettings;

// Writes prepared pages to a CSV or text file as the settings say.
// `progress` hears the number of pages written so far and returns false to
// stop. Throws std::runtime_error when the device refuses the data.
class ReportExportWriter {
public:
    using Progress = std::function<bool(int pagesDone)>;

    // Returns false when `progress` stopped the export.
    static bool write(const PreparedReport& report, const std::vector<int>& pages,
                      const ReportExportSettings& settings, QIODevice& device, const Progress& progress = {});
};
