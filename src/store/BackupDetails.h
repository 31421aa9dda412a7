#pragma once

#include "store/Statement.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

struct sqlite3;

// One part of a message: a picture, a clip, a contact card, a text.
struct MessagePartInfo {
    std::int64_t id = 0;
    std::int64_t messageId = 0;
    int seq = 0;
    QString contentType; // "image/jpeg"; lower case as the source wrote it
    QString name;        // the part's file name, as the source gave it; may be empty
    QString charset;
    std::int64_t size = 0; // bytes; for a part without data, what the source said it had
    bool hasData = false;  // its bytes are in the backup
    QString note;          // why its data is missing or incomplete; empty when all is well

    bool isText() const;   // text/plain: its words are in the message's body already
    bool isLayout() const; // application/smil: only lays the others out
    bool isPicture() const;
    // Its bytes are the text its source held where the data should have
    // been (an XML backup's data that is not base64), not what its type says.
    bool holdsSourceText() const;
};

// The note of a part whose bytes are its source's text (see holdsSourceText()).
inline constexpr char kSourceTextNote[] =
    "its data in the source is not valid base64; the text is kept as the source wrote it";
// The note of a part whose source gave it an empty `data`.
inline constexpr char kEmptyDataNote[] = "the source holds no data for it";

// A person the backup knows: an address, and the name a contact gave it.
struct PersonInfo {
    std::int64_t id = 0;
    QString address;
    QString name; // empty when no contact named it
};

// A reaction shown on a message: its kind and who gave it.
struct MessageReaction {
    QString kind; // "loved", "liked", "disliked", "laughed", "emphasized", "questioned", or the emoji
    bool fromMe = false;
    std::int64_t personId = 0; // 0 when the backup does not say who, or from me
    QString who;               // the person's name, or their address; empty from me or when unknown
};

// What the backup says of a message beside its words and parts.
struct ShownFacts {
    bool edited = false; // changed after it was sent; the body is its last text
    bool unsent = false; // taken back by its sender
    QString note;        // what the conversion had to say about it, a sentence a line; empty for nothing
    // The reactions as the phone showed them last, in the order they came:
    // one a person, and none that was taken back.
    std::vector<MessageReaction> reactions;

    bool operator==(const ShownFacts&) const = default;
};

// Takes the next of a message's reactions, in the order they were given,
// into `shown`: a person has one reaction at a time, so a new one takes the
// place of their last, and one taken back goes.
void takeReaction(std::vector<MessageReaction>& shown, MessageReaction reaction, bool removed);

// What a converted backup keeps beside `sms`: parts with their bytes, the
// people, group members and senders. Reads through the connection it is given
// and holds its statements; use it on that connection's thread only. On a
// backup without these tables every question has an empty answer.
//
// The statements are prepared on first use and reset after each answer, so
// no read is left open to stand in the way of an edit or a delete; a backup
// that changes under it is read as it is at each call.
class BackupDetails {
public:
    explicit BackupDetails(sqlite3* db);

    bool available() const { return m_available; }
    int formatVersion() const { return m_version; }

    // The parts of a message in their order, the text ones too.
    std::vector<MessagePartInfo> parts(std::int64_t messageId);
    // Whether a message has a part that is not text or layout: an attachment.
    bool hasAttachments(std::int64_t messageId);
    std::optional<MessagePartInfo> part(std::int64_t partId);

    // Hands the bytes of a part to `sink` in pieces (kPartPiece at most), in order;
    // `sink` returns false to stop. False, with `error` set, when the part has
    // no data or reading fails; true when every byte was handed over (or the
    // sink stopped).
    bool readPart(std::int64_t partId, const std::function<bool(const char*, std::int64_t)>& sink,
                  QString* error = nullptr);
    // Appends the bytes of a part to `to`, each piece read straight into it:
    // one copy, where readPart() makes two. As readPart() otherwise.
    bool appendPart(std::int64_t partId, std::string& to, QString* error = nullptr);
    // The first `limit` bytes of a part (all of it when it is smaller).
    QByteArray partBytes(std::int64_t partId, std::int64_t limit);

    // The bytes of the attachments with data (parts that are not text or
    // layout) of the messages in `messages`. One read along the parts of the
    // whole backup: far fewer rows than a conversation has messages, and one
    // statement instead of one a message.
    std::int64_t attachmentBytes(const std::unordered_set<std::int64_t>& messages);
    // The same read: how many attachments those messages have (with data or
    // not), and the bytes of those with data.
    struct AttachmentTotals {
        int count = 0;
        std::int64_t bytes = 0;
    };
    AttachmentTotals attachmentTotals(const std::unordered_set<std::int64_t>& messages);

    // Where the backup came from, as its conversion recorded it: the source
    // (for a backup joined from others, each of them), then each further
    // file read (contacts). Empty when the backup does not say.
    struct Source {
        QString kind; // "XML backup", "contacts", ...
        QString name;
        QString sha256; // lower-case hex; empty when not recorded
    };
    std::vector<Source> sources();

    // The person with this address, matched as conversations are (spaces,
    // dashes and brackets do not count).
    std::optional<PersonInfo> person(const QString& address);
    // Who sent a received message, where the source said (a group message).
    std::optional<PersonInfo> sender(std::int64_t messageId);
    // The members of a conversation, in the source's order; empty when the
    // backup does not list them.
    std::vector<PersonInfo> members(std::int64_t threadId);
    // The conversation's own name (a named group), or empty.
    QString conversationName(std::int64_t threadId);

    // Whether it was edited or unsent, its note and its reactions. Throws DatabaseError.
    ShownFacts facts(std::int64_t messageId);

    // The rows of a table about messages, one message after another: one
    // read along the table in message order rather than a search for each
    // message, when messages are asked for in increasing id order (any other
    // order is answered too, by searching again). Keeps that read open while
    // it lives.
    class RowsInOrder {
    public:
        // `select` reads the table's rows from message ?1 on in message
        // order, the message's id in column `messageColumn`.
        RowsInOrder(sqlite3* db, std::string select, int messageColumn)
            : m_db(db), m_select(std::move(select)), m_messageColumn(messageColumn) {}
        // Hands each row of `messageId` to `row`. Throws DatabaseError.
        void of(std::int64_t messageId, const std::function<void(const Statement&)>& row);

    private:
        void seek(std::int64_t messageId);
        void step();

        sqlite3* m_db;
        std::string m_select;
        int m_messageColumn;
        Statement m_read;
        // The message of the row m_read stands on, not yet handed out; none past the last.
        std::optional<std::int64_t> m_messageOfRow;
        std::int64_t m_last = 0;
    };

    // The parts of one message after another (see RowsInOrder).
    class PartsInOrder {
    public:
        explicit PartsInOrder(BackupDetails& details);
        // The parts of `messageId` in their order into `parts`. Throws DatabaseError.
        void of(std::int64_t messageId, std::vector<MessagePartInfo>& parts);

    private:
        bool m_available;
        RowsInOrder m_rows;
    };

    // facts() of one message after another (see RowsInOrder).
    class FactsInOrder {
    public:
        explicit FactsInOrder(BackupDetails& details);
        // The facts of `messageId` into `facts`. Throws DatabaseError.
        void of(std::int64_t messageId, ShownFacts& facts);

    private:
        std::optional<RowsInOrder> m_info, m_reactions;
    };

    // The messages whose attachments are saved, in id order: `only` (whether
    // it has parts or not), or every message that has a part. Keeps its read
    // open while it lives. Throws DatabaseError.
    class MessagesWithParts {
    public:
        struct Message {
            std::int64_t id = 0;
            std::optional<std::int64_t> date;
            QString address;
        };
        MessagesWithParts(BackupDetails& details, std::optional<std::int64_t> only);
        int count() const { return m_count; }
        bool next(Message& message);

    private:
        Statement m_read;
        int m_count = 0;
    };

private:
    Statement& prepared(Statement& statement, const char* sql);
    // Runs `sql`, the pieces of the part `partId` in order, and hands each to
    // `piece`, which returns false to stop: reading then fails when it gives
    // a reason, else ends well. As readPart() says otherwise.
    bool readPieces(std::int64_t partId, Statement& statement, const char* sql,
                    const std::function<bool(Statement&, QString&)>& piece, QString* error);
    // Whether the backup has the tables and columns facts() reads; backups
    // made before they were kept have none.
    bool hasInfoFacts();
    bool hasColumns(std::optional<bool>& known, const char* table, const char* columns, int count);
    bool hasReactions();
    PersonInfo personAt(Statement& statement, int first) const;

    sqlite3* m_db;
    bool m_available = false;
    int m_version = 0;
    Statement m_parts, m_attachments, m_part, m_data, m_pieces, m_person, m_sender, m_members, m_name, m_info,
        m_reactions;
    std::optional<bool> m_hasInfoFacts, m_hasReactions;
};
