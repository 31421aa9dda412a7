#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class BackupFile;
class QString;

// What reading a source into a new backup found beside its messages: what
// the person at the screen should know. Each reader fills what applies to
// its kind and leaves the rest as it is.
struct SourceCounts {
    std::int64_t messages = 0;
    std::int64_t conversations = 0;
    // The source ends early (an XML backup cut short): the messages before
    // that point are written. Where it ends, from 1 (the column in characters).
    bool truncated = false;
    std::int64_t truncatedLine = 0;
    std::int64_t truncatedColumn = 0;

    // Messages written with no date text: no date, or one that cannot be read.
    std::int64_t undated = 0;
    // Every date of the source was below 10^11, so they were seconds, not
    // milliseconds, and were multiplied by 1000.
    bool datesInSeconds = false;
    // Otherwise the dates below 10^11 among dates in milliseconds, read as
    // seconds each (no phone kept a message in 1970 to 1973).
    std::int64_t datesReadAsSeconds = 0;
    // An XML backup: message elements with nothing in them, left out.
    std::int64_t emptySkipped = 0;
    // An XML backup: what its `count` attributes say it holds (-1 when they
    // do not say), and the message elements it was found to hold.
    std::int64_t declaredCount = -1;
    std::int64_t foundCount = 0;
    // An XML backup: further <smses> roots after the first, whose messages
    // were read too, and roots of other names, which were not.
    std::int64_t moreBackups = 0;
    std::int64_t otherRoots = 0;
    // The phone's database: MMS texts longer than a message's body may be,
    // cut there (their parts keep them whole).
    std::int64_t cutTexts = 0;
    // An iPhone's messages: texts whose archive could not be read, reactions
    // to messages that are not there, attachments whose bytes are not there.
    std::int64_t unreadableTexts = 0;
    std::int64_t orphanReactions = 0;
    std::int64_t missingAttachments = 0;
};

// How far a reader has come through its source, from 0 to 1.
using ReadProgress = std::function<void(double)>;

// The one entry every kind of source has: reads the source at `source` (the
// path the user gave) into `out`, saying how far it has come, and stops with
// ConversionError once `cancel` is set. Throws ConversionError when the
// source cannot be read; a source cut short is SourceCounts::truncated.
using SourceReader = SourceCounts (*)(const QString& source, BackupFile& out, const ReadProgress& progress,
                                      const std::atomic<bool>& cancel);
