/*
 * Turns each IphoneMessage into a backup row, with its details, its reactions and its attachment
 * parts, in the order the messages are handed to write(). Conversations are numbered through
 * ConversationNumbers. A conversation's details and members go only with the message whose thread
 * number first passes m_announced. Messages marked reactionsLater leave their ids in m_early, and
 * a later message with lateTo adds reactions to one of them by index. Attachments come from
 * memory, a plain file, or a file decrypted as it streams, and the cancel flag is checked before
 * each message and between pieces of a file.
 */
#include "formats/iphone/IphoneWriter.h"

#include "backup/ConversionError.h"
#include "backup/ExtraJson.h"
#include "formats/iphone/BackupKeys.h"
#include "formats/iphone/IphoneAttachmentFiles.h"

#include <QDir>
#include <QFile>

namespace iphone {

Writer::Writer(BackupFile& out, const std::atomic<bool>& cancel, const AttachmentFiles& files)
    : m_out(out), m_cancel(cancel), m_files(files), m_people(out) {}

void Writer::write(IphoneMessage& message) {
    if (m_cancel.load(std::memory_order_relaxed))
        throw ConversionError("cancelled");
    // Such a message only carries reactions for an earlier one: lateTo indexes m_early, at()
    // throws past its end, and no row is written.
    if (message.lateTo >= 0) {
        writeReactions(m_early.at(std::size_t(message.lateTo)), message.reactions);
        return;
    }
    // Indexes in m_early therefore stay valid only until the next message without reactionsLater
    // empties it.
    if (!message.reactionsLater && !m_early.empty())
        m_early = {}; // the reactions to them have all come
    IphoneChat* chat = message.chat;
    // Without a chat pointer, the chat is looked up by chatKey; an unknown key leaves the message
    // written as one-to-one.
    if (!chat && !message.chatKey.empty()) {
        if (const auto found = chats.find(message.chatKey); found != chats.end())
            chat = &found->second;
    }
    // A chat's thread number is cached in the chat after the first lookup; without a chat, the
    // number comes from a conversation keyed by the message's handle.
    std::int64_t thread = 0;
    if (chat) {
        if (!chat->thread)
            chat->thread = m_threads.numberFor("chat " + chat->key);
        thread = chat->thread;
    } else {
        thread = m_threads.numberFor(conversationKey({message.handle}));
    }
    // The conversation's details and members come with its first message.
    m_parties.clear();
    // A thread above every one announced so far counts as a new conversation; for other messages
    // m_parties holds only the addresses added below.
    if (thread > m_announced) {
        m_announced = thread;
        ++counts.conversations;
        m_parties.thread = thread;
        if (chat) {
            m_parties.group = chat->group;
            if (!chat->name.empty())
                m_parties.conversationName = chat->name;
            if (!chat->sourceId.empty())
                m_parties.conversationSourceId = chat->sourceId;
            for (const std::string& member : chat->members) {
                m_parties.first.push_back({member, std::nullopt});
                m_parties.members.push_back(member);
            }
        } else if (!message.handle.empty()) {
            m_parties.members.push_back(message.handle);
        }
    }

    BackupRow row;
    if (thread)
        row.threadId = thread;
    std::string_view address;
    // A group's address is built once from its members and kept in the chat; otherwise the handle
    // is used, else the chat's first member, else no address.
    if (chat && chat->group) {
        if (chat->address.empty())
            chat->address = shownAddress({chat->members.begin(), chat->members.end()});
        address = chat->address;
    } else {
        address = !message.handle.empty()          ? std::string_view(message.handle)
                  : chat && !chat->members.empty() ? std::string_view(chat->members.front())
                                                   : std::string_view();
    }
    if (!address.empty())
        row.address = address;
    row.date = message.dateMs;
    // A non-zero first character of dateText means it is already formatted; otherwise m_dates
    // fills it. Only 19 characters are used, and a message with no date or a failed format counts
    // as undated.
    if (message.dateMs && (message.dateText[0] || m_dates.format(*message.dateMs, message.dateText)))
        row.dateText = std::string_view(message.dateText, 19);
    else
        ++counts.undated;
    // Own messages are always read; type 5 for a failed send, 2 for sent, 1 for received.
    row.read = message.fromMe ? std::optional<std::int64_t>(1) : message.read;
    row.type = message.fromMe ? (message.failed ? 5 : 2) : 1;
    // Most messages have no attachment: their text is the body as it is.
    const std::string withAttachments = message.attachments.empty() ? std::string() : bodyOf(message);
    if (!message.attachments.empty())
        row.body = withAttachments;
    else if (message.text)
        row.body = *message.text;
    const std::int64_t id = m_out.append(row);
    ++counts.messages;

    MessageDetails details;
    details.sourceTable = "message";
    details.sourceId = message.rowid;
    details.dateRead = message.dateReadMs;
    details.dateDelivered = message.dateDeliveredMs;
    details.dateEdited = message.dateEditedMs;
    details.dateRetracted = message.dateRetractedMs;
    details.errorCode = message.error;
    if (!message.service.empty())
        details.service = message.service;
    if (!message.subject.empty())
        details.subject = message.subject;
    // Received: the handle as From, and as sender in a group. Sent: every chat member as To, or
    // else the handle.
    if (!message.fromMe && !message.handle.empty()) {
        m_parties.addresses.emplace_back(message.handle, AddressKind::From);
        if (chat && chat->group)
            m_parties.sender = message.handle;
    } else if (message.fromMe && chat && !chat->members.empty()) {
        for (const std::string& member : chat->members)
            m_parties.addresses.emplace_back(member, AddressKind::To);
    } else if (message.fromMe && !message.handle.empty()) {
        m_parties.addresses.emplace_back(message.handle, AddressKind::To);
    }
    details.senderId = m_people.write(id, m_parties);
    std::string note;
    for (const std::string& line : message.notes)
        note += (note.empty() ? "" : "\n") + line;
    if (!note.empty())
        details.note = note;
    if (!message.extra.empty())
        details.extra = message.extra;
    m_out.addDetails(id, details);

    // Reactions known now go on at once; when more come later, the id is kept for their lateTo.
    writeReactions(id, message.reactions);
    if (message.reactionsLater)
        m_early.push_back(id);
    // Parts are numbered from 0 in attachment order, matching the order bodyOf() named them.
    int part = 0;
    for (const IphoneAttachment& attachment : message.attachments)
        writePart(id, part++, attachment);
}

void Writer::writeReactions(std::int64_t id, const std::vector<IphoneReaction>& reactions) {
    int seq = 0;
    // Each reaction gets a sequence number from 1 on this id; another's reaction gets a person
    // looked up by its address, and one's own gets none.
    for (const IphoneReaction& reaction : reactions) {
        ReactionDetails r;
        r.fromMe = reaction.fromMe;
        if (!reaction.fromMe && !reaction.from.empty())
            r.personId = m_out.person(reaction.from);
        r.kind = reaction.kind;
        r.removed = reaction.removed;
        r.date = reaction.dateMs;
        if (!reaction.text.empty())
            r.text = reaction.text;
        m_out.addReaction(id, ++seq, r);
        ++counts.reactions;
    }
}

std::string Writer::bodyOf(const IphoneMessage& message) {
    const std::string_view text = message.text ? std::string_view(*message.text) : std::string_view();
    std::string body;
    const auto addLine = [&body](std::string_view line) {
        if (!body.empty())
            body += '\n';
        body += line;
    };
    auto attachment = message.attachments.begin();
    const auto addAttachment = [&] {
        addLine("[attachment: ");
        body += attachment->contentType;
        body += ' ';
        body += attachment->name;
        body += ']';
        ++attachment;
    };
    constexpr std::string_view kMark = "\xEF\xBF\xBC";
    // For example, text "Look", a mark, "nice" with two attachments gives four lines: "Look", the
    // first attachment, "nice", the second. Adjacent marks add no empty line, and marks beyond the
    // attachments add nothing.
    for (std::size_t from = 0;;) {
        const std::size_t mark = text.find(kMark, from);
        // When no mark is left, mark - from wraps, but substr clamps it, so the piece is the rest
        // of the text.
        if (const std::string_view piece = text.substr(from, mark - from); !piece.empty())
            addLine(piece);
        if (mark == std::string_view::npos)
            break;
        if (attachment != message.attachments.end())
            addAttachment();
        from = mark + kMark.size();
    }
    while (attachment != message.attachments.end())
        addAttachment();
    return body;
}

// The bytes come from data held in memory, else from a backup file decrypted as it is read when it
// has a key, else from a plain file copied in kPartPiece chunks.
void Writer::writePart(std::int64_t id, int seq, const IphoneAttachment& attachment) {
    ++counts.attachments;
    PartDetails details;
    if (!attachment.contentType.empty())
        details.contentType = attachment.contentType;
    if (!attachment.name.empty())
        details.name = attachment.name;
    if (!attachment.phonePath.empty())
        details.contentLocation = attachment.phonePath;
    JsonObject extra;
    extra.add("uti", attachment.uti);
    const std::string extraText = extra.text();
    if (!extraText.empty())
        details.extra = extraText;
    BackupFile::Part part = m_out.beginPart(id, seq, details);
    if (attachment.data) {
        part.write(attachment.data->data(), std::int64_t(attachment.data->size()));
        part.finish();
        return;
    }
    QFile file;
    QString why;
    SecretBytes key;
    std::int64_t clearSize = -1;
    // A file that will not open and a key that cannot be found both end as a missing part; keyOf's
    // error text becomes the reason.
    bool opened = !attachment.file.isEmpty() && m_files.open(file, attachment.file, why);
    if (opened) {
        try {
            key = m_files.keyOf(attachment.file, clearSize);
        } catch (const ConversionError& error) {
            opened = false;
            why = QString::fromStdString(error.what());
        }
    }
    if (!opened) {
        ++counts.missingAttachments;
        const std::string note = attachment.file.isEmpty()
                                     ? std::string(m_files.missingReason())
                                     : "its file in the source was not read: " + why.toStdString();
        // The part is finished with a note and the declared size instead of its bytes.
        part.finish(note, attachment.declaredSize);
        return;
    }
    if (!key.empty()) {
        // Decrypted as it is read, straight into the part: no clear copy on
        // disk, and the clear pieces go in from the decryption's own buffer.
        if (m_cancel.load(std::memory_order_relaxed))
            throw ConversionError("cancelled");
        m_decryption.start(key);
        // The key is wiped once the decryption has been started with it.
        key.wipe();
        const FileDecryption::Result clear =
            m_decryption.decrypt(file, clearSize, "an attachment", [&](std::string_view piece) {
                if (m_cancel.load(std::memory_order_relaxed))
                    throw ConversionError("cancelled");
                part.write(piece.data(), std::int64_t(piece.size()));
            });
        // Damaged files still keep the bytes decrypted so far; the part is finished with them and
        // a note.
        if (clear.damage.empty()) {
            part.finishWith(clear.last);
        } else {
            ++counts.missingAttachments;
            part.finishWith(clear.last, "its file in the backup does not decrypt whole: " + clear.damage);
        }
        return;
    }
    std::string buffer(std::size_t(kPartPiece), '\0');
    // read() returns -1 on an error as well as 0 at the end, so the loop stops on both and error()
    // is checked after.
    for (qint64 read; (read = file.read(buffer.data(), qint64(buffer.size()))) > 0;) {
        if (m_cancel.load(std::memory_order_relaxed))
            throw ConversionError("cancelled");
        part.write(buffer.data(), read);
    }
    if (file.error() != QFileDevice::NoError)
        throw ConversionError(QStringLiteral("the attachment %1 cannot be read: %2")
                                  .arg(QDir::toNativeSeparators(attachment.file), file.errorString())
                                  .toStdString());
    part.finish();
}

} // namespace iphone
