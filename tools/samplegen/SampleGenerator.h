#pragma once

#include <cstdint>
#include <string>

namespace samplegen {

struct Options {
    std::uint64_t seed = 1;
    int messages = 400;     // rows in table sms
    int conversations = 40; // distinct thread_id values (besides the NULL ones)
};

// Writes a new phone-style SMS backup to `path` (an existing file is replaced).
// The same options always give the same file content. Throws std::runtime_error
// with SQLite's message when the file cannot be written.
void writeSampleBackup(const std::string& path, const Options& options = {});

// Writes the phone's own message database with the same messages: table sms
// with its many columns and no date_text, other tables, a trigger on sms, WAL
// mode, and rows nearly but not quite in date order.
void writePhoneDatabase(const std::string& path, const Options& options = {});

struct XmlOptions {
    std::uint64_t seed = 1;
    int sms = 400;
    int mms = 20;
    int conversations = 40;
    // The decoded size of the largest attachment; most are far smaller.
    int maxAttachmentBytes = 64 * 1024;
    // When between 1 and 99, the file is cut off after this share of its bytes.
    int truncateAtPercent = 0;
    // The SMS at the dates writePhoneDatabase() gives them for the same seed,
    // messages and conversations: the phone's XML backup of that database.
    bool phoneDates = false;
};

// Writes an XML backup as the widely used backup app does: <sms> elements
// with emoji as surrogate-pair references, "&#10;" line breaks and "null" for
// absent values, then <mms> elements with base64 attachments, some to groups.
void writeXmlBackup(const std::string& path, const XmlOptions& options = {});

struct XmlPictureOptions {
    std::uint64_t seed = 1;
    int sms = 400;
    int mms = 20;
    int conversations = 40;
    // The decoded bytes of all the pictures together, shared out about
    // evenly; none is larger than `maxPictureBytes`.
    std::int64_t pictureBytes = 2 << 20;
    int maxPictureBytes = 1 << 20;
    // When not empty, the base64 of every picture is written here too, one
    // after another, as one text that `base64 -d` reads (each picture's size
    // is a multiple of three, so no padding stands between them).
    std::string base64Path;
};

// An XML backup whose MMS carry pictures, as a person's phone full of photos
// holds them: the SMS of writeXmlBackup(), then MMS in date order, each with a
// SMIL part, a JPEG (its bytes start as a JPEG does; the rest is noise, which
// does not compress) and mostly a text part, a contact name for one party,
// and <addrs> with their kinds. Every tenth MMS is to a group of three, every
// fortieth to an RCS group that has an address of its own.
void writeXmlBackupWithPictures(const std::string& path, const XmlPictureOptions& options = {});

struct MonthlyXmlOptions {
    std::uint64_t seed = 1;
    int backups = 12;
    // Each backup holds this many messages: the second half of the one
    // before and as many new ones.
    int messagesPerBackup = 100000;
    int conversations = 5000;
    // The share of messages that are MMS, each with a picture of tens of
    // kilobytes, one in a hundred `maxPictureBytes` large.
    int mmsPercent = 3;
    int maxPictureBytes = 1 << 20;
};

// Writes XML backups as a person makes one a month: FOLDER/month-01.xml and
// on, each repeating the second half of the one before, byte for byte, and
// FOLDER/all.xml, which holds every one of their messages once. Returns how
// many that is.
int writeMonthlyXmlBackups(const std::string& folder, const MonthlyXmlOptions& options = {});

} // namespace samplegen
