#pragma once

#include "output/ExportRecord.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include <QVariant>

struct sqlite3;

// What a conversation's export is told besides where to write.
struct ConversationExportOptions {
    // Attachments that take more than this many bytes in all go to a folder
    // beside the web page instead of into it.
    std::int64_t embedLimit = 50'000'000;
    // False: a file that already has the name is never replaced, not even one
    // made while the export runs; the export fails instead.
    bool replace = true;
    // The fraction done, 0 to 1, now and then.
    std::function<void(double)> progress;
    // Set (from any thread) to stop; nothing is then left behind.
    const std::atomic<bool>* cancel = nullptr;
    // Only the messages dated from `from` (inclusive) until `until`
    // (exclusive), in ms since 1970-01-01 UTC; once either is set, a message
    // without a date is left out. ExportPeriod::applyTo() sets them.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;
    // The same days as the export's record states them; open ends: the
    // conversation's first and last days.
    ExportPeriod period;
    // The backup file as the user named it, which the export's record names
    // and hashes; empty: the file the connection has open.
    QString backupPath;
};

struct ConversationExportResult {
    enum class Status { Done, Failed, Cancelled };
    Status status = Status::Done;
    QString error; // why it failed, for a person
    int messages = 0;
    int pages = 0; // of a PDF or a print
    // Messages another program deleted while the export ran: left out.
    int leftOut = 0;
    // The folder written beside the web page for its attachments; empty
    // when everything is in the page.
    QString attachmentsFolder;
    // The SHA-256 of the file written, in lower-case hex, when it was written.
    QString sha256;

    bool ok() const { return status == Status::Done; }
};

// Every export begins with its record (ExportRecord): what it holds and where
// it came from.
//
// Writes the conversation as one web page at `path`: bubbles as the
// conversation window shows them, pictures and other attachments embedded
// as data, no script and nothing that is fetched from anywhere, every text
// from the backup escaped. When its attachments exceed `embedLimit`, they
// are written as files into a folder beside the page ("NAME_files", or the
// first free "NAME_files-2", ...) and the page refers to them there; those
// a browser would not open inertly from there (a page, a drawing, a file it
// would guess at) stay in the page as data to save. The page and its folder
// appear whole or not at all.
//
// The conversation is the one a node of the tree stands for (`threadKey`, as
// ConversationReader takes it), read through `db` on this thread.
ConversationExportResult exportConversationHtml(sqlite3* db, const QVariant& threadKey, const QString& path,
                                                const ConversationExportOptions& options = {});

// Writes the conversation as a PDF at `path`: the bubbles as the window
// shows them on A4 pages, a bubble never cut across two pages unless it is
// taller than one page; each page headed by the conversation's name and
// "Page N of M". `embedLimit` does not apply.
ConversationExportResult exportConversationPdf(sqlite3* db, const QVariant& threadKey, const QString& path,
                                               const ConversationExportOptions& options = {});

class QPagedPaintDevice;

// Paints the conversation onto the pages of `device` (a PDF writer or a
// printer) as exportConversationPdf() does. On Cancelled or Failed the
// pages painted so far are on the device: a printer's job is the caller's
// to abort.
ConversationExportResult paintConversation(sqlite3* db, const QVariant& threadKey, QPagedPaintDevice& device,
                                           const ConversationExportOptions& options = {});
