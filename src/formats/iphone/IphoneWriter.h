#pragma once

// The writing side of the iPhone reader: what the readers find, into the
// backup. It runs on the conversion's thread and holds all the numbering
// (conversations, people).

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/MessageParties.h"
#include "formats/iphone/BackupKeys.h"
#include "formats/iphone/IphoneMessages.h"
#include "formats/iphone/IphoneRows.h"
#include "formats/reading/LocalDateText.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace iphone {

class AttachmentFiles;

// Writes what the readers find into the backup.
class Writer {
public:
    Writer(BackupFile& out, const std::atomic<bool>& cancel, const AttachmentFiles& files);

    IphoneCounts counts;
    std::unordered_map<std::string, IphoneChat> chats;

    const std::atomic<bool>& cancel() const { return m_cancel; }

    void write(IphoneMessage& message);

private:
    void writeReactions(std::int64_t id, const std::vector<IphoneReaction>& reactions);

    // The text with a line "[attachment: TYPE NAME]" for each attachment, as
    // in every other backup. The text marks where each stood with an object
    // replacement character: the attachments take those places in turn, each
    // on a line of its own, so the text on either side stays apart; any left
    // over follow the text.
    static std::string bodyOf(const IphoneMessage& message);

    void writePart(std::int64_t id, int seq, const IphoneAttachment& attachment);

    BackupFile& m_out;
    const std::atomic<bool>& m_cancel;
    const AttachmentFiles& m_files;
    ConversationNumbers m_threads;
    std::int64_t m_announced = 0;
    PartiesWriter m_people;
    MessageParties m_parties;          // the message being written's, kept for its room
    std::vector<std::int64_t> m_early; // the ids of the messages whose reactions come later
    LocalDateText m_dates;
    FileDecryption m_decryption{kPartPiece}; // the attachments', one after another
};

} // namespace iphone
