#include "formats/xml/XmlConversion.h"

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "backup/MessageParties.h"
#include "formats/reading/LocalDateText.h"
#include "formats/xml/XmlBackupReader.h"
#include "formats/xml/XmlDetails.h"

#include <QString>

#include <algorithm>
#include <string>

SourceCounts readXmlBackup(const QString& source, BackupFile& out, const ReadProgress& progress,
                           const std::atomic<bool>& cancel) {
    SourceCounts result;
    XmlBackupReader reader(source, &cancel);
    XmlDetailsWriter details(out);
    reader.setPartSink(&details);
    const double size = std::max<double>(1, double(reader.size()));
    ConversationNumbers conversations;
    LocalDateText dates;
    XmlMessage message;
    std::vector<std::string_view> parties;
    std::string shown;
    char dateText[20];
    bool anyMilliseconds = false;
    std::int64_t secondsDates = 0;
    try {
        while (reader.next(message)) {
            if (cancel.load(std::memory_order_relaxed))
                throw ConversionError("cancelled");
            // <sms/> as some apps write it: nothing to show, nothing to keep.
            if (!message.address && message.parties.empty() && !message.body && !message.date &&
                !message.type && !message.partCount) {
                ++result.emptySkipped;
                continue;
            }
            BackupRow row;
            if (message.address || !message.parties.empty()) {
                parties.assign(message.parties.begin(), message.parties.end());
                const std::int64_t thread = conversations.numberFor(conversationKey(parties));
                if (thread)
                    row.threadId = thread;
                if (parties.size() == 1)
                    row.address = parties.front();
                else
                    row.address = shown = shownAddress(parties);
            }
            row.date = message.date;
            bool dateInSeconds = false;
            if (row.date && *row.date != 0) {
                // Each date on its own: some apps wrote seconds for a few
                // messages among the milliseconds of the rest.
                const std::string* shown = message.fields.find("readable_date");
                if (!mayBeSeconds(*row.date) ||
                    !smallDateIsSeconds(*row.date, shown ? *shown : std::string_view())) {
                    anyMilliseconds = true;
                } else {
                    *row.date *= 1000;
                    dateInSeconds = true;
                    ++secondsDates;
                }
            }
            if (row.date && dates.format(*row.date, dateText))
                row.dateText = std::string_view(dateText, 19);
            else
                ++result.undated;
            row.read = message.read;
            row.status = message.status;
            row.type = message.type;
            if (message.body)
                row.body = *message.body;
            details.write(out.append(row), row.threadId, message, dateInSeconds);
            if ((++result.messages & 255) == 0 && progress)
                progress(double(reader.bytesRead()) / size);
        }
    } catch (const XmlError& error) {
        const TextPosition at = positionInFile(source, error.offset());
        if (error.kind() != XmlError::Kind::Truncated)
            throw ConversionError(QStringLiteral("%1 at line %2, column %3")
                                      .arg(QString::fromStdString(error.what()))
                                      .arg(at.line)
                                      .arg(at.column)
                                      .toStdString());
        details.dropUnfinished();
        result.truncated = true;
        result.truncatedLine = at.line;
        result.truncatedColumn = at.column;
    }
    result.conversations = conversations.count();
    result.declaredCount = reader.declaredCount();
    result.foundCount = result.messages + result.emptySkipped;
    result.moreBackups = reader.moreBackups();
    result.otherRoots = reader.otherRoots();
    if (secondsDates > 0 && !anyMilliseconds)
        result.datesInSeconds = true;
    else
        result.datesReadAsSeconds = secondsDates;
    return result;
}
