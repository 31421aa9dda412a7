#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

struct PhoneXmlExportOptions {
    // False: a file that already has the name is never replaced, not even one
    // made while the export runs; the export fails instead.
    bool replace = false;
    // The fraction done, 0 to 1, now and then.
    std::function<void(double)> progress;
    // Set (from any thread) to stop; nothing is then left behind.
    const std::atomic<bool>* cancel = nullptr;
    // Only the messages of these ids (any order); every message when null.
    const std::vector<std::int64_t>* only = nullptr;
    // How many conversations' parties and names are kept at once, worked
    // out again when met after more than these; fewer to try the letting go.
    std::size_t keptConversations = 100'000;
};

struct PhoneXmlExportResult {
    enum class Status { Done, Failed, Cancelled };
    Status status = Status::Done;
    QString error; // why it failed, for a person
    std::int64_t messages = 0;
    std::int64_t mms = 0; // of them, written as <mms>

    bool ok() const { return status == Status::Done; }
};

// Writes every message of the backup open on `db` (or those of
// `options.only`) as the XML backup that the
// phone's backup-and-restore app reads: <smses count="N"> of <sms> and <mms>
// elements, an MMS with its <parts> (their bytes in base64) and <addrs>.
// A message converted from an XML backup gets back every attribute the
// backup kept of it; one from elsewhere gets the attributes the app writes,
// from the backup's columns. Written as a stream: the memory it takes does
// not grow with the backup, and an attachment is encoded piece by piece.
// The file appears whole or not at all (ExportFile).
PhoneXmlExportResult exportPhoneXml(sqlite3* db, const QString& path,
                                    const PhoneXmlExportOptions& options = {});

// Appends `utf8` to `out` escaped for an XML attribute value in double
// quotes: & < > " as entities, tab, line feed and carriage return as
// character references (a parser would turn them into spaces otherwise),
// a character above U+FFFF as one reference to it. What XML 1.0 cannot hold
// at all, in any form (the other control characters, U+FFFE, U+FFFF, bytes
// that are not UTF-8), becomes U+FFFD, so that the file stays well-formed.
void appendXmlAttributeText(std::string& out, std::string_view utf8);
