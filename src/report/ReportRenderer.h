#pragma once

class PreparedReport;
struct PreparedPage;
class QPainter;

// The one routine that draws a prepared page: the preview, the printer and
// thumbnails all call it. The painter's coordinates must be units from the
// paper's top-left corner; the caller scales them to its device.
class ReportRenderer {
public:
    static void paintPage(const PreparedReport& report, const PreparedPage& page, QPainter& painter);
};
