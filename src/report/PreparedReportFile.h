#pragma once

#include <QString>

#include <memory>

class PreparedReport;
class QIODevice;

// Saved prepared reports (".fp3"): a magic header and a format version, the
// style table, then the pages exactly as they were prepared. Saving a report
// that was opened from such a file gives the same bytes again.
//
// The reader treats every file as hostile: each count and length is checked
// against the bytes that are left before anything is allocated, and a file
// that does not parse to the last byte is refused whole.
class PreparedReportFile {
public:
    // Version 2 adds the part of its text that each object shows (a message
    // taller than a page). A report without such parts is written as
    // version 1, which older builds can read; both are read.
    static constexpr quint32 kVersion = 2;

    // The name with ".fp3" put on it: added, or in place of another extension.
    static QString withExtension(const QString& fileName);

    // Throws std::runtime_error when a page cannot be read back or the
    // device refuses the bytes.
    static void write(const PreparedReport& report, QIODevice& device);
    static bool save(const PreparedReport& report, const QString& fileName, QString* error);

    // Nothing and an explanation in `error` when the data is not a saved
    // report this program can read.
    static std::unique_ptr<PreparedReport> read(QIODevice& device, QString* error);
    static std::unique_ptr<PreparedReport> load(const QString& fileName, QString* error);
};
