#pragma once

class PreparedReport;
class QPrinter;

// Sends prepared pages to a printer (or a PDF file) as vector text at the
// printer's own resolution. Honours the printer's page range, copies,
// collation and page order; `currentPage` (0-based) is used when the range
// is "current page".
class ReportPrinter {
public:
    // Returns false when the printer could not be started.
    static bool print(const PreparedReport& report, QPrinter& printer, int currentPage = 0);
};
