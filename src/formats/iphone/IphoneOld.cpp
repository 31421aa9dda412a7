/*
 * Reads the iOS 5 to 7 message table row by row in ROWID order and hands each message to the
 * writer on the calling thread. Before the rows, it builds group conversations from group_member
 * and prepares per-message queries for MMS pieces and iMessage attachments, each only when its
 * table exists. Each row then takes one of two paths on is_madrid: iMessage rows take sender,
 * dates, error and room from the madrid_* columns, while SMS and MMS rows use address, flags and
 * group_id. An SMS date is multiplied to milliseconds only when the product fits in 64 bits;
 * otherwise it stays empty.
 */
#include "formats/iphone/IphoneOld.h"

#include "formats/iphone/IphoneAttachmentFiles.h"
#include "backup/ExtraJson.h"
#include "formats/iphone/IphoneRows.h"
#include "formats/iphone/IphoneWriter.h"
#include "formats/reading/SourceDatabase.h"

#include <cstdint>

namespace iphone {

void readOld(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
             const std::function<void(double)>& progress) {
    // Each m("x") gives "m.x" when the table has that column and NULL (or the given default) when
    // it does not, so the select below always has the same 20 columns and row.int64(n) keeps its
    // positions.
    const Columns m(source, "message", "m");
    const QStringList tables = source.tables();
    if (tables.contains(QLatin1String("group_member"))) {
        // Ordered by group_id, then ROWID, so each group's members keep the phone's order; the
        // first member of a group creates its chat and later ones append to it.
        Statement member =
            sourceStatement(source, "select group_id, address from group_member order by group_id, ROWID");
        while (member.step()) {
            IphoneChat& chat = writer.chats["group " + std::to_string(member.int64(0))];
            // The key "group N" is the same one SMS rows build from group_id, which ties those
            // messages to this chat.
            chat.key = "group " + std::to_string(member.int64(0));
            chat.members.emplace_back(member.utf8(1));
        }
        // Runs over every chat the writer holds; a group with a single member counts as a
        // one-to-one conversation.
        for (auto& [key, chat] : writer.chats)
            chat.group = chat.members.size() > 1;
    }
    Statement pieces; // none when the source has no such table
    // Run once per SMS or MMS row with its ROWID bound as ?1; ordering by part_id keeps text
    // pieces in sequence.
    if (tables.contains(QLatin1String("msg_pieces")))
        pieces = sourceStatement(source, "select data, content_type, content_loc from msg_pieces "
                                         "where message_id = ?1 order by part_id, ROWID");
    Statement madridFiles;
    if (tables.contains(QLatin1String("madrid_attachment")))
        madridFiles = sourceStatement(source, "select filename, mime_type, uti_type from madrid_attachment "
                                              "where message_id = ?1 order by ROWID");

    // done.add() below is called once per row, against the table's total row count.
    RowProgress done(rowCount(source, "select count(*) from message"), progress);
    Statement row = sourceStatement(
        source, "select m.ROWID, m.address, m.date, m.text, " + m("flags", "0") + ", " + m("group_id") +
                    ", " + m("subject") + ", " + m("read") + ", " + m("is_madrid", "0") + ", " +
                    m("madrid_handle") + ", " + m("madrid_flags") + ", " + m("madrid_error") + ", " +
                    m("madrid_date_read") + ", " + m("madrid_date_delivered") + ", " + m("madrid_service") +
                    ", " + m("madrid_attributedBody") + ", " + m("madrid_roomname") + ", " +
                    m("madrid_guid") + ", " + m("svc_center") + ", " + m("country") +
                    " from message m order by m.ROWID");
    while (row.step()) {
        IphoneMessage message;
        message.rowid = row.int64(0);
        // is_madrid falls back to 0 when the column is absent, so a source without iMessage reads
        // every row as SMS.
        const bool madrid = row.int64(8) != 0;
        message.handle = madrid ? row.utf8(9) : row.utf8(1);
        // Only iMessage rows pass attributedBody; SMS rows pass an empty view.
        readText(message, row.utf8(3), madrid ? row.blob(15) : std::string_view(), writer.counts,
                 writer.cancel());
        // SMS and MMS kept seconds since 1970; iMessage since 2001.
        if (madrid)
            message.dateMs = appleDate(row, 2, false);
        else if (const std::optional<std::int64_t> seconds = wholeNumber(row, 2);
                 seconds && *seconds <= INT64_MAX / 1000 && *seconds >= INT64_MIN / 1000)
            message.dateMs = *seconds * 1000;
        const std::int64_t flags = row.int64(4);
        // Gathers source fields with no place of their own; it is serialized into message.extra
        // once both branches are done.
        JsonObject extra;
        if (madrid) {
            const std::int64_t madridFlags = row.int64(10);
            // Bit 0x4 of madrid_flags marks an outgoing iMessage.
            message.fromMe = (madridFlags & 0x4) != 0;
            message.error = row.optionalInt64(11);
            // An error code of 0 means no error and is dropped. As a result, failed is true only
            // for an outgoing message with a nonzero error.
            if (message.error == 0)
                message.error.reset();
            message.failed = message.fromMe && message.error;
            message.dateReadMs = appleDate(row, 12, true);
            message.dateDeliveredMs = appleDate(row, 13, true);
            // An empty madrid_service defaults to "iMessage".
            message.service = row.utf8(14).empty() ? "iMessage" : row.utf8(14);
            const std::string room(row.utf8(16));
            message.chatKey = room.empty() ? std::string() : "room " + room;
            // A room's chat is created only on the first message naming it: key "room NAME",
            // source id the room name, no display name, a group, no members. The "room " and
            // "group " prefixes keep these keys apart from group_member's.
            if (!room.empty() && !writer.chats.contains(message.chatKey))
                writer.chats[message.chatKey] = IphoneChat{message.chatKey, room, {}, true, {}};
            message.guid = row.utf8(17);
            extra.add("guid", message.guid);
            extra.add("madrid_flags", madridFlags);
        } else {
            // flags: 2 received, 3 sent; 32 marks one that could not be sent.
            message.fromMe = (flags & 1) != 0;
            message.failed = (flags & 32) != 0;
            message.service = "SMS";
            // A NULL group_id leaves the message with no conversation.
            if (!row.isNull(5))
                message.chatKey = "group " + std::to_string(row.int64(5));
            extra.add("flags", flags);
            extra.add("svc_center", row.utf8(18));
            extra.add("country", row.utf8(19));
        }
        message.read = row.optionalInt64(7);
        message.subject = row.utf8(6);
        message.extra = extra.text();
        // Pieces are only looked up for non-iMessage rows.
        if (pieces.isValid() && !madrid) {
            pieces.reset();
            pieces.bindInt64(1, message.rowid);
            std::string pieceText;
            while (pieces.step()) {
                const std::string type(pieces.utf8(1));
                // Copied rather than viewed, because it may be moved into the attachment below.
                std::string data(pieces.blob(0));
                // text/plain pieces are joined into the text rather than kept as attachments:
                // pieces "hi" and "there" give "hi\nthere".
                if (type.starts_with("text/plain")) {
                    pieceText += (pieceText.empty() ? "" : "\n") + data;
                    continue;
                }
                if (type.empty() && data.empty() && pieces.utf8(2).empty())
                    continue; // the header piece of an MMS: nothing of the message
                IphoneAttachment attachment;
                // A piece with no type is kept as application/octet-stream, and its name comes
                // from content_loc.
                attachment.contentType = type.empty() ? "application/octet-stream" : type;
                attachment.name = pieces.utf8(2);
                // Bytes are kept only when the piece has some; otherwise the attachment has
                // neither data nor a file.
                if (!data.empty())
                    attachment.data = std::move(data);
                message.attachments.push_back(std::move(attachment));
            }
            // Piece text is used only when readText left the message with no text. The message
            // counts as MMS when that text is used or it has any attachment; otherwise it stays
            // SMS.
            if (!message.text && !pieceText.empty()) {
                message.text.assign(pieceText);
                message.service = "MMS";
            } else if (!message.attachments.empty()) {
                message.service = "MMS";
            }
        }
        if (madridFiles.isValid() && madrid) {
            madridFiles.reset();
            madridFiles.bindInt64(1, message.rowid);
            while (madridFiles.step()) {
                IphoneAttachment attachment;
                // The phone's path gives both the file name and the key for finding the local
                // copy; file stays empty when files has none.
                attachment.phonePath = madridFiles.utf8(0);
                attachment.name = phoneFileName(attachment.phonePath);
                attachment.contentType =
                    madridFiles.utf8(1).empty() ? "application/octet-stream" : madridFiles.utf8(1);
                attachment.uti = madridFiles.utf8(2);
                attachment.file = files.find(attachment.phonePath);
                message.attachments.push_back(std::move(attachment));
            }
        }
        writer.write(message);
        done.add();
    }
}

} // namespace iphone
