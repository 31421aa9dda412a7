#include "formats/iphone/IphoneCurrent.h"

#include "backup/ExtraJson.h"
#include "formats/iphone/IphoneAttachmentFiles.h"
#include "formats/iphone/IphoneChats.h"
#include "formats/iphone/IphoneReactions.h"
#include "formats/iphone/IphoneRows.h"
#include "formats/iphone/IphoneWriter.h"
#include "formats/reading/LocalDateText.h"
#include "formats/reading/SourceDatabase.h"
#include "store/MessagePipe.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace iphone {

namespace {

// One reading of a database of iOS 8 or later. Its statements are made, the
// chats read into the writer and the reactions' sort started when it is
// made; run() then reads the messages on a thread of its own and writes them
// on the calling one. The writing thread has m_writer and m_done; the two
// share only m_pipe and m_rowsRead; all else is the reading thread's.
class CurrentReader {
public:
    CurrentReader(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
                  std::size_t earlyMessages, const std::function<void(double)>& progress);

    void run();

private:
    ByRowid<IphoneChat*> readChats(const SourceDatabase& source);
    std::unique_ptr<Reactions> sortReactions(const SourceDatabase& source) const;
    Statement attachmentStatement(const SourceDatabase& source) const;
    std::string messageStatement() const;

    // The reading thread: every row of message, once, as a message or a reaction.
    void read();
    // The columns of `row` beyond the common ones, and the attachments, into `message`.
    void readMessage(IphoneMessage& message);
    // The reactions to message `to`, which come next, into `into`.
    void takeReactionsTo(std::int64_t to, std::vector<IphoneReaction>& into);
    // Once the reactions are sorted: those to the messages read meanwhile,
    // after them. False when the writer has stopped.
    bool sendLate();
    // The reactions to no message, as messages, in the order of their ROWIDs.
    // False when the writer has stopped.
    bool sendOrphans();

    const AttachmentFiles& m_files;
    Writer& m_writer;
    const std::atomic<bool>& m_cancel;
    const std::size_t m_earlyMessages;
    const Columns m_columns; // of message, as "m"
    const QStringList m_tables;
    const bool m_hasChats;
    const bool m_hasTapbacks;
    // The least chat of message m, or NULL.
    const char* const m_chatOfMessage;
    const ByRowid<IphoneChat*> m_chatsById;
    const Handles m_handles;
    const std::unique_ptr<Reactions> m_reactions;
    const std::unique_ptr<ChatsOfMessages> m_chatOf;
    Statement m_attachments; // none when the source keeps no attachments
    // Every row of message is read once, as a message or a reaction.
    RowProgress m_done;
    Statement m_row;

    MessagePipe<IphoneMessage> m_pipe;
    std::atomic<std::int64_t> m_rowsRead = 0;

    // The source is read on a thread of its own, which touches nothing of
    // the writer's: its counts are its own, added in at the end.
    IphoneCounts m_counts;
    LocalDateText m_dates;
    JsonObject m_extra;
    // Reactions to a row that is itself a reaction, by their own ROWID.
    std::vector<std::int64_t> m_toReactions;
    // The messages read before the reactions were sorted, by ROWID: their
    // reactions follow them, as messages of their own that say which they
    // are to.
    std::vector<std::int64_t> m_early;
    bool m_reaction = false; // m_reactions is on a reaction
    bool m_sorted;           // the reactions are sorted, or there are none
};

CurrentReader::CurrentReader(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
                             std::size_t earlyMessages, const std::function<void(double)>& progress)
    : m_files(files), m_writer(writer), m_cancel(writer.cancel()), m_earlyMessages(earlyMessages),
      m_columns(source, "message", "m"), m_tables(source.tables()),
      m_hasChats(m_tables.contains(QLatin1String("chat")) &&
                 m_tables.contains(QLatin1String("chat_message_join")) &&
                 m_tables.contains(QLatin1String("chat_handle_join"))),
      m_hasTapbacks(m_columns.has("associated_message_type") && m_columns.has("associated_message_guid")),
      m_chatOfMessage(m_hasChats
                          ? "(select min(j.chat_id) from chat_message_join j where j.message_id = m.ROWID)"
                          : "NULL"),
      m_chatsById(readChats(source)), m_handles(source), m_reactions(sortReactions(source)),
      m_chatOf(m_hasChats ? std::make_unique<ChatsOfMessages>(source) : nullptr),
      m_attachments(attachmentStatement(source)),
      m_done(rowCount(source, "select count(*) from message"), progress),
      m_row(sourceStatement(source, messageStatement())), m_sorted(!m_reactions) {}

ByRowid<IphoneChat*> CurrentReader::readChats(const SourceDatabase& source) {
    ByRowid<IphoneChat*> chatsById;
    if (!m_hasChats)
        return chatsById;
    const Columns c(source, "chat", "c");
    Statement chat =
        sourceStatement(source, "select c.ROWID, " + c("guid") + ", " + c("display_name") + ", " +
                                    c("style") + ", " + c("chat_identifier") + " from chat c");
    while (chat.step()) {
        IphoneChat& entry = m_writer.chats[std::to_string(chat.int64(0))];
        chatsById[chat.int64(0)] = &entry;
        entry.key = std::to_string(chat.int64(0));
        entry.sourceId = chat.utf8(1);
        entry.name = chat.utf8(2);
        entry.group = chat.optionalInt64(3) == 43;
        if (entry.sourceId.empty())
            entry.sourceId = chat.utf8(4);
    }
    Statement member =
        sourceStatement(source, "select j.chat_id, h.id from chat_handle_join j join handle h on h.ROWID = "
                                "j.handle_id order by j.chat_id, j.rowid");
    while (member.step()) {
        if (const auto found = m_writer.chats.find(std::to_string(member.int64(0)));
            found != m_writer.chats.end())
            found->second.members.emplace_back(member.utf8(1));
    }
    for (auto& [key, entry] : m_writer.chats)
        entry.group = entry.group || entry.members.size() > 1;
    return chatsById;
}

// Every reaction, beside the row its guid names, in the order of the
// messages, to be read along with them; then, that being NULL, those to a
// message the source does not hold. Only the two ROWIDs are sorted, which
// SQLite's sorter keeps on disk beyond a few pages, so none waits in
// memory however many there are; each reaction's row is read when its
// turn comes. The row named may itself be a reaction, which the messages
// skip: the reaction is then to no message. An empty guid names none
// (rows without one may have it), and of rows that share a guid the
// first is the one named, so that every reaction is read once.
std::unique_ptr<Reactions> CurrentReader::sortReactions(const SourceDatabase& source) const {
    if (!m_hasTapbacks)
        return nullptr;
    const Columns& m = m_columns;
    const std::string orphanChat = std::string("case when ?2 is null then ") + m_chatOfMessage + " end";
    return std::make_unique<Reactions>(
        source,
        "select min(x.ROWID) as target, m.ROWID from message m left join message x on x.guid = "
        "quillet_tapback_target(m.associated_message_guid) and x.guid <> '' where " +
            tapbackCondition("m") + " group by m.ROWID order by target is null, target, m.ROWID",
        "select " + commonColumns(m, orphanChat.c_str()) +
            "m.associated_message_type, m.associated_message_guid, " + m("associated_message_emoji") +
            " from message m where m.ROWID = ?1");
}

Statement CurrentReader::attachmentStatement(const SourceDatabase& source) const {
    if (!m_tables.contains(QLatin1String("attachment")) ||
        !m_tables.contains(QLatin1String("message_attachment_join")))
        return {};
    const Columns a(source, "attachment", "a");
    return sourceStatement(
        source, "select a.filename, " + a("mime_type") + ", " + a("transfer_name") + ", " + a("total_bytes") +
                    ", " + a("uti") +
                    " from message_attachment_join j join attachment a on a.ROWID = j.attachment_id "
                    "where j.message_id = ?1 order by j.rowid");
}

std::string CurrentReader::messageStatement() const {
    const Columns& m = m_columns;
    const std::string notTapback =
        m_hasTapbacks ? " where m.associated_message_type is null or not " + tapbackCondition("m") : "";
    return "select " + commonColumns(m, "NULL") + m("date_read") + ", " + m("date_delivered") + ", " +
           m("error") + ", " + m("is_read") + ", " + m("subject") + ", " + m("date_edited") + ", " +
           m("date_retracted") + ", " + m("item_type") + ", " + m("cache_has_attachments", "1") +
           " from message m" + notTapback + " order by m.ROWID";
}

void CurrentReader::takeReactionsTo(std::int64_t to, std::vector<IphoneReaction>& into) {
    for (; m_reaction && m_reactions->target() == to; m_reaction = m_reactions->next()) {
        into.push_back(readTapback(m_reactions->row(), m_handles, m_counts, m_cancel).reaction);
        m_rowsRead.fetch_add(1, std::memory_order_relaxed);
    }
}

bool CurrentReader::sendLate() {
    m_sorted = true;
    m_reaction = m_reactions->first();
    if (m_early.empty())
        return true;
    const std::int64_t last = m_early.back();
    while (m_reaction && m_reactions->target() && *m_reactions->target() <= last) {
        const std::int64_t to = *m_reactions->target();
        const auto found = std::lower_bound(m_early.begin(), m_early.end(), to);
        if (found == m_early.end() || *found != to) {
            m_toReactions.push_back(m_reactions->own());
            m_reaction = m_reactions->next();
            continue;
        }
        IphoneMessage& late = m_pipe.slot();
        late.lateTo = found - m_early.begin();
        takeReactionsTo(to, late.reactions);
        if (!m_pipe.put())
            return false;
    }
    m_early = {};
    return true;
}

void CurrentReader::readMessage(IphoneMessage& message) {
    const Statement& row = m_row;
    readCommon(row, m_handles, message, m_counts, m_cancel);
    // Here rather than in the writer, which has more to do.
    if (message.dateMs && !m_dates.format(*message.dateMs, message.dateText))
        message.dateText[0] = '\0';
    if (const std::optional<std::int64_t> chat = m_chatOf ? m_chatOf->of(message.rowid) : std::nullopt) {
        if (IphoneChat* found = m_chatsById.find(*chat))
            message.chat = found;
        else
            message.chatKey = std::to_string(*chat);
    }
    message.dateReadMs = appleDate(row, 9, true);
    message.dateDeliveredMs = appleDate(row, 10, true);
    message.error = row.optionalInt64(11);
    if (message.error == 0)
        message.error.reset();
    message.failed = message.fromMe && message.error;
    message.read = row.optionalInt64(12);
    message.subject.assign(row.utf8(13));
    message.dateEditedMs = appleDate(row, 14, true);
    message.dateRetractedMs = appleDate(row, 15, true);
    const std::optional<std::int64_t> itemType = row.optionalInt64(16);
    const bool edited = message.dateEditedMs.has_value();
    const bool unsent = message.dateRetractedMs.has_value();
    if (unsent)
        message.notes.push_back(message.text ? "part of it was unsent by its sender; this is what was left"
                                             : "it was unsent by its sender");
    else if (edited)
        message.notes.push_back("it was edited; this is its last text");
    if (itemType && *itemType != 0 && !message.text)
        message.notes.push_back("a notice of the conversation, not a message (item type " +
                                std::to_string(*itemType) + ")");
    m_extra.add("guid", message.guid);
    if (itemType != 0)
        m_extra.add("item_type", itemType);
    m_extra.moveTo(message.extra);
    if (m_attachments.isValid() && row.int64(17) != 0) {
        Statement& attachments = m_attachments;
        attachments.reset();
        attachments.bindInt64(1, message.rowid);
        while (attachments.step()) {
            IphoneAttachment attachment;
            attachment.phonePath = attachments.utf8(0);
            attachment.contentType = attachments.utf8(1);
            attachment.name = attachments.utf8(2);
            if (attachment.name.empty())
                attachment.name = phoneFileName(attachment.phonePath);
            attachment.declaredSize = attachments.optionalInt64(3);
            attachment.uti = attachments.utf8(4);
            if (attachment.contentType.empty())
                attachment.contentType = "application/octet-stream";
            attachment.file = m_files.find(attachment.phonePath);
            message.attachments.push_back(std::move(attachment));
        }
    }
}

void CurrentReader::read() {
    while (m_row.step()) {
        if (!m_sorted && m_early.size() >= m_earlyMessages && !sendLate())
            return;
        IphoneMessage& message = m_pipe.slot();
        readMessage(message);
        if (!m_sorted) {
            m_early.push_back(message.rowid);
            message.reactionsLater = true;
        }
        // Those to a row before this one, which was no message, are to a reaction.
        for (; m_reaction && m_reactions->target() && *m_reactions->target() < message.rowid;
             m_reaction = m_reactions->next())
            m_toReactions.push_back(m_reactions->own());
        takeReactionsTo(message.rowid, message.reactions);
        m_rowsRead.fetch_add(1, std::memory_order_relaxed);
        if (!m_pipe.put())
            return;
    }
    if (!m_sorted && !sendLate())
        return;
    sendOrphans();
}

// A reaction to a message the source no longer holds is kept as a message,
// in the order of their ROWIDs.
bool CurrentReader::sendOrphans() {
    for (; m_reaction && m_reactions->target(); m_reaction = m_reactions->next())
        m_toReactions.push_back(m_reactions->own());
    std::sort(m_toReactions.begin(), m_toReactions.end());
    auto toReaction = m_toReactions.begin();
    while (m_reaction || toReaction != m_toReactions.end()) {
        const bool listed =
            toReaction != m_toReactions.end() && (!m_reaction || *toReaction < m_reactions->own());
        const std::int64_t own = listed ? *toReaction++ : m_reactions->own();
        PendingReaction pending = readTapback(m_reactions->row(own), m_handles, m_counts, m_cancel);
        if (!listed)
            m_reaction = m_reactions->next();
        ++m_counts.orphanReactions;
        m_rowsRead.fetch_add(1, std::memory_order_relaxed);
        m_pipe.slot() = std::move(pending.orphan);
        if (!m_pipe.put())
            return false;
    }
    return true;
}

void CurrentReader::run() {
    m_pipe.run([this] { read(); },
               [this](std::vector<IphoneMessage>& batch) {
                   for (IphoneMessage& message : batch)
                       m_writer.write(message);
                   m_done.at(m_rowsRead.load(std::memory_order_relaxed));
               });
    m_writer.counts.fromArchive += m_counts.fromArchive;
    m_writer.counts.unreadableTexts += m_counts.unreadableTexts;
    m_writer.counts.orphanReactions += m_counts.orphanReactions;
}

} // namespace

void readCurrent(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
                 std::size_t earlyMessages, const std::function<void(double)>& progress) {
    CurrentReader(source, files, writer, earlyMessages, progress).run();
}

} // namespace iphone
