#pragma once

#include "backup/BackupFile.h"
#include "formats/reading/SourceReader.h"
#include "formats/xml/XmlBackupReader.h"
#include "formats/xml/XmlDetails.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A message as the reading thread hands it to the writing one: read, its
// parts decoded, its row's values made.
struct XmlRead {
    // Their parts' bytes go: a message read into again holds no attachment.
    void clear() { parts.clear(); }
    std::size_t bytes() const {
        std::size_t size = 0;
        for (const XmlPartBytes& part : parts)
            size += part.size();
        return size;
    }

    XmlMessage message;
    std::vector<XmlPartBytes> parts;
    XmlMessageDetails details;
    std::optional<std::int64_t> threadId;
    bool joined = false; // its address is `shown`, several parties joined; else its one party
    std::string shown;
    std::optional<std::int64_t> date;
    char dateText[20] = {};
    bool dated = false;         // dateText holds its date
    std::int64_t bytesRead = 0; // of the file, once it was read
};

// The message's row of `sms`, which refers to its texts.
BackupRow xmlRow(const XmlRead& read);

// Reads the XML backup at `source` on a thread of its own and hands every
// message to `take` here, in the file's order, ready to be written. A file
// cut short ends with the messages before the cut (SourceCounts::truncated);
// any other fault of the XML is a ConversionError that says where.
// How each message's threadId tells its conversation.
enum class ConversationNumbering {
    Matched, // as the conversion writes them: "07700 900123" and "+44 7700 900123" are one
    ByKey,   // by the parties as spelt (for a taker that matches them itself, in less memory)
};
// How readXmlMessages() reads, where a taker's needs differ from the conversion's.
struct XmlReading {
    ConversationNumbering numbering = ConversationNumbering::Matched;
    // Batches of messages read ahead of the taker at most; MessagePipe's own
    // number when 0. A taker slower than the reading gains nothing from more.
    std::size_t batchesAhead = 0;
};
SourceCounts readXmlMessages(const QString& source, const ReadProgress& progress,
                             const std::atomic<bool>& cancel, const std::function<void(XmlRead&)>& take,
                             XmlReading reading = {});

// Reads an XML backup into `out` as it streams (the file read and its
// attachments decoded on a thread of its own): every message element a
// row of `sms` (an empty <sms/> left out and counted), its parts, addresses
// and other fields beside it through XmlDetailsWriter. A file cut short
// keeps the messages before the cut (SourceCounts::truncated); any other
// fault of the XML is a ConversionError that says where.
SourceCounts readXmlBackup(const QString& source, BackupFile& out, const ReadProgress& progress,
                           const std::atomic<bool>& cancel);
