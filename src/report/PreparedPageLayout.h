#pragma once

struct PreparedPage;
struct ReportPage;

// New page settings on one prepared page, without building it again.
class PreparedPageLayout {
public:
    // The page on the new paper with the new margins; its objects keep their
    // places relative to the printable area's top-left corner.
    static PreparedPage reshaped(const PreparedPage& page, const ReportPage& settings);
};
