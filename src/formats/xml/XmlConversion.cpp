/*
 * Reads an XML backup on one thread while the caller's thread takes the finished messages, the two
 * joined by a MessagePipe whose slots are reused. readMessages fills each slot: the reader streams
 * the message's part data into it through an XmlPartDecoder, then the message gets a conversation
 * number, a date corrected from seconds where needed, its date text and its details.
 * readXmlMessages runs the pipe, hands each message to `take`, reports progress and cancels, turns
 * XML faults into a ConversionError or a truncated result, and gathers the counts. readXmlBackup
 * is the taker that writes rows, parts and details into a BackupFile. ReadCounts is written only
 * by the reading thread and read after the pipe has finished.
 */
#include "formats/xml/XmlConversion.h"

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "backup/MessageParties.h"
#include "formats/reading/LocalDateText.h"
#include "formats/xml/XmlBackupReader.h"
#include "formats/xml/XmlDetails.h"
#include "store/MessagePipe.h"

#include <QString>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// What the reading thread counts, read once it is done.
struct ReadCounts {
    std::int64_t emptySkipped = 0;
    std::int64_t undated = 0;
    ConversationNumbers conversations;
    bool byKey = false; // ConversationNumbering::ByKey
    std::unordered_map<std::string, std::int64_t> keys;

    // Matched asks ConversationNumbers; ByKey numbers each distinct key from 1 in the order first
    // met, and an empty key gives 0, meaning no thread. Keys "a", "b", "a" give 1, 2, 1.
    std::int64_t conversationOf(std::string key) {
        if (!byKey)
            return conversations.numberFor(key);
        if (key.empty())
            return 0;
        return keys.try_emplace(std::move(key), std::int64_t(keys.size()) + 1).first->second;
    }
    // Together these decide at the end whether every nonzero date was in seconds, or only some.
    bool anyMilliseconds = false;
    std::int64_t secondsDates = 0;
};

// The reading thread's work: every message read, its parts decoded and its
// row's values made, handed on in order.
void readMessages(XmlBackupReader& reader, MessagePipe<XmlRead>& pipe, ReadCounts& counts) {
    XmlPartDecoder decoder;
    reader.setPartSink(&decoder);
    XmlDetailsMaker details;
    LocalDateText dates;
    std::vector<std::string_view> parties;
    for (;;) {
        // The slot may hold an earlier message, so its parts go to the decoder before next(),
        // which streams this message's data into them while it reads.
        XmlRead& read = pipe.slot();
        decoder.setTarget(&read.parts);
        if (!reader.next(read.message))
            break;
        const XmlMessage& message = read.message;
        // <sms/> as some apps write it: nothing to show, nothing to keep.
        if (!message.address && message.parties.empty() && !message.body && !message.date && !message.type &&
            !message.partCount) {
            ++counts.emptySkipped;
            continue;
        }
        // Cleared because the slot is reused; a message without parties keeps neither.
        read.threadId.reset();
        read.joined = false;
        if (message.address || !message.parties.empty()) {
            parties.assign(message.parties.begin(), message.parties.end());
            const std::int64_t thread = counts.conversationOf(conversationKey(parties));
            if (thread)
                read.threadId = thread;
            // Anything but exactly one party is shown as the joined text that shownAddress makes.
            if (parties.size() != 1) {
                read.shown = shownAddress(parties);
                read.joined = true;
            }
        }
        bool dateInSeconds = false;
        read.date = message.date;
        // A date of 0 is left as it is and counts as neither seconds nor milliseconds.
        if (read.date && *read.date != 0) {
            // Each date on its own: some apps wrote seconds for a few
            // messages among the milliseconds of the rest.
            const std::string* shown = message.fields.find("readable_date");
            if (!mayBeSeconds(*read.date) ||
                !smallDateIsSeconds(*read.date, shown ? *shown : std::string_view())) {
                counts.anyMilliseconds = true;
            } else {
                *read.date *= 1000;
                dateInSeconds = true;
                ++counts.secondsDates;
            }
        }
        read.dated = read.date && dates.format(*read.date, read.dateText);
        if (!read.dated)
            ++counts.undated;
        details.make(message, read.details, dateInSeconds);
        read.bytesRead = reader.bytesRead();
        // When put() returns false, reading stops.
        if (!pipe.put(read.bytes()))
            return;
    }
}

} // namespace

BackupRow xmlRow(const XmlRead& read) {
    const XmlMessage& message = read.message;
    BackupRow row;
    row.threadId = read.threadId;
    if (read.joined)
        row.address = read.shown;
    else if (message.address || !message.parties.empty())
        row.address = message.parties.front();
    row.date = read.date;
    if (read.dated)
        row.dateText = std::string_view(read.dateText, 19);
    row.read = message.read;
    row.status = message.status;
    row.type = message.type;
    if (message.body)
        row.body = *message.body;
    return row;
}

SourceCounts readXmlMessages(const QString& source, const ReadProgress& progress,
                             const std::atomic<bool>& cancel, const std::function<void(XmlRead&)>& take,
                             XmlReading reading) {
    SourceCounts result;
    XmlBackupReader reader(source, &cancel);
    // At least 1, so an empty file does not divide by zero.
    const double size = std::max<double>(1, double(reader.size()));
    // The file is read and its attachments decoded on a thread of its own
    // while this one takes the messages read before.
    MessagePipe<XmlRead> pipe(reading.batchesAhead > 0 ? reading.batchesAhead
                                                       : MessagePipe<XmlRead>::kBatches);
    ReadCounts counts;
    counts.byKey = reading.numbering == ConversationNumbering::ByKey;
    try {
        pipe.run([&] { readMessages(reader, pipe, counts); },
                 [&](std::vector<XmlRead>& batch) {
                     for (XmlRead& read : batch) {
                         // Checked for each message on this side too, since the taker may be
                         // slower than the reader.
                         if (cancel.load(std::memory_order_relaxed))
                             throw ConversionError("cancelled");
                         take(read);
                         // Progress is reported only once every 256 messages, when the low eight
                         // bits of the count are zero.
                         if ((++result.messages & 255) == 0 && progress)
                             progress(double(read.bytesRead) / size);
                     }
                 });
    } catch (const XmlError& error) {
        const TextPosition at = positionInFile(source, error.offset());
        if (error.kind() != XmlError::Kind::Truncated)
            throw ConversionError(QStringLiteral("%1 at line %2, column %3")
                                      .arg(QString::fromStdString(error.what()))
                                      .arg(at.line)
                                      .arg(at.column)
                                      .toStdString());
        // A file cut short keeps the messages taken before the cut, and the counts below are still
        // filled in.
        result.truncated = true;
        result.truncatedLine = at.line;
        result.truncatedColumn = at.column;
    }
    result.emptySkipped = counts.emptySkipped;
    result.undated = counts.undated;
    result.conversations = counts.byKey ? std::int64_t(counts.keys.size()) : counts.conversations.count();
    result.declaredCount = reader.declaredCount();
    // The messages that were found include the empty ones that were skipped, so the total can be
    // compared with declaredCount.
    result.foundCount = result.messages + result.emptySkipped;
    result.moreBackups = reader.moreBackups();
    result.otherRoots = reader.otherRoots();
    // Only when no date was in milliseconds is the whole file marked as dated in seconds;
    // otherwise the number of dates read as seconds is reported.
    if (counts.secondsDates > 0 && !counts.anyMilliseconds)
        result.datesInSeconds = true;
    else
        result.datesReadAsSeconds = counts.secondsDates;
    return result;
}

SourceCounts readXmlBackup(const QString& source, BackupFile& out, const ReadProgress& progress,
                           const std::atomic<bool>& cancel) {
    // Phones' backup apps list every SMS, then every MMS: the rows are
    // written into the backup once, in date order, when all have come.
    out.keepRowsAside();
    XmlDetailsWriter details(out);
    return readXmlMessages(source, progress, cancel, [&](XmlRead& read) {
        const BackupRow row = xmlRow(read);
        // Parts are written before append(row), under the id that nextMessageId() gives at that
        // point.
        details.writeParts(read.message, read.parts);
        details.write(out.append(row), row.threadId, read.details);
    });
}
