#pragma once

#include "store/BackupDetails.h"
#include "store/Statement.h"

#include <QCache>
#include <QString>
#include <QVariant>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// One message of a conversation with everything a bubble shows.
struct ConversationMessage {
    std::int64_t id = 0; // the table row (`sms._id` in a converted backup)
    QString address;
    std::optional<std::int64_t> date; // ms since 1970-01-01 UTC; none when the row has no number there
    QString dateText;
    int type = 0;
    QString body;
    // Who sent a received message in a group, where the backup says: the
    // name a contact gave, or the address. Empty otherwise.
    QString senderName;
    QString senderAddress;
    std::vector<MessagePartInfo> parts; // every part in order, text and layout ones too
    bool hasAttachments = false;        // a part that is neither text nor layout
    ShownFacts facts;                   // edited, unsent, its note, its reactions
    // The row went from the table after the conversation was read.
    bool gone = false;

    // The parts a bubble shows: neither text (already in the body) nor layout.
    std::vector<MessagePartInfo> attachments() const;
};

// The messages of one conversation in date order (ties in table order): the
// rows whose `thread_id` is exactly `threadKey` as stored (an integer, a
// text, or NULL for an invalid QVariant), the same rows a MessageFilter of
// that conversation picks.
//
// Only the row ids and dates are kept in memory; texts, senders and parts
// are read when asked for, and a window of recently used messages is
// cached, so a conversation of 100,000 messages opens in little memory. Use
// it on the connection's thread only.
class ConversationReader {
public:
    ConversationReader(sqlite3* db, QVariant threadKey);
    ~ConversationReader();
    ConversationReader(const ConversationReader&) = delete;
    ConversationReader& operator=(const ConversationReader&) = delete;

    // The thread_id of the conversation whose caption is `address` (the
    // greatest address among its messages, as MessageCounts gives it). When none has that
    // caption exactly, the first conversation with a message from the same
    // number (spaces, dashes and brackets do not count). Nothing when no
    // conversation matches. Throws DatabaseError.
    static std::optional<QVariant> threadForAddress(sqlite3* db, const QString& address);
    // The thread_id of a message; nothing when the row is not there.
    static std::optional<QVariant> threadOfMessage(sqlite3* db, std::int64_t id);

    // Reads which messages the conversation has, again after a change made
    // elsewhere. Throws DatabaseError; the reader is then empty.
    //
    // With `keepTextBytes`, the same read also keeps the messages' texts
    // while they take no more than that many bytes in all, so that a
    // Sequence serves them without reading the table a second time (the
    // table has no index by conversation: each read goes through all of
    // it). They are the texts as they were then: for a Sequence made in the
    // same transaction.
    void reload(std::size_t keepTextBytes = 0);

    const QVariant& threadKey() const { return m_threadKey; }
    int count() const { return static_cast<int>(m_rows.size()); }
    std::int64_t idAt(int index) const { return m_rows.at(index).id; }
    // The date by which the message is sorted; none when it has none.
    std::optional<std::int64_t> dateAt(int index) const;

    // Message `index`, read from the file or the cache. A row that cannot be
    // read just now comes back empty, with `gone` set when it has left.
    std::shared_ptr<const ConversationMessage> message(int index);

    // The index of the first message on or after `ms`; count() when none is.
    int indexOfDate(std::int64_t ms) const;
    // The index of the message with this id, or -1.
    int indexOfId(std::int64_t id) const;

    // Whether the body of message `index` holds `needle`, folding letter
    // case as the search does. Reads the body alone, and past the cache, so
    // going through every message does not push out what is on screen.
    bool holds(int index, const QString& needle);

    // Change notices from whoever edits the file on this connection.
    // A message's texts changed: it is read again when next asked for.
    // Returns its index, or -1 when it is not in the conversation.
    int messageChanged(std::int64_t id);
    // A message left the table: it is dropped. Returns its former index, or -1.
    int messageRemoved(std::int64_t id);

    // The conversation's greatest address: its caption.
    const QString& address() const { return m_address; }
    // Several people write in it: the backup says so, lists more than one
    // member, or its address joins several with "~".
    bool isGroup() const { return m_group; }
    // A title for the conversation: the contact's name and number, a
    // group's name or its members; the number alone when the backup names
    // no one.
    QString title();
    // The conversation's numbers (or other addresses): a group's members'
    // joined with ", ", never as the backup keeps them in one address.
    QString numbers();

    BackupDetails& details() { return m_details; }

    // The messages one after another, for going through the whole
    // conversation once as an export does: a read along the conversation
    // and one along its parts serve every message, where message() searches
    // several times for each; or, when the reader kept the texts, those and
    // a read along the parts. Nothing is cached. Do not reload the reader
    // while it lives.
    class Sequence {
    public:
        explicit Sequence(ConversationReader& reader);
        ~Sequence();
        Sequence(const Sequence&) = delete;
        Sequence& operator=(const Sequence&) = delete;

        // Message `index`, asked for in increasing order; valid until the
        // next call. A row that cannot be read just now comes back empty,
        // with `gone` set when it has left.
        const ConversationMessage& at(int index);

    private:
        bool open();
        void readRow(std::int64_t id);
        void readKept(int index);
        void step();
        void setAddress(std::string_view utf8);

        ConversationReader& m_reader;
        ConversationMessage m_message;
        // The rows come in the reader's order, read along the table; when
        // not (or after a failure), each message is read alone.
        bool m_inOrder = false;
        std::optional<std::int64_t> m_rowId; // of the row m_rows stands on; none past the last
        Statement m_rows;
        std::unique_ptr<BackupDetails::PartsInOrder> m_parts;
        std::unique_ptr<BackupDetails::FactsInOrder> m_facts;
        std::string m_addressUtf8;
    };

private:
    struct Row {
        std::int64_t id;
        std::int64_t date;
        bool hasDate;
        std::uint32_t kept; // its texts in m_kept, when kept
    };
    // The texts of every message of the conversation, as reload() read
    // them: each message's fields one after another in `utf8`.
    struct KeptTexts {
        enum Field { Address, DateText, Body, SenderAddress, SenderName, Fields };
        struct Message {
            std::array<std::uint32_t, Fields + 1> bounds; // where each field starts, and the last ends
            std::uint8_t nulls;                           // a bit for each field that is NULL
            bool hasSender;
            int type;
        };
        std::string utf8;
        std::vector<Message> messages;
        bool withSenders = false; // the senders were read with the messages

        // Adds the message `row` stands on; false when its texts would take
        // `utf8` past `budget` bytes.
        bool add(const Statement& row, std::size_t budget);
        // The field as UTF-8; with no data for NULL.
        std::string_view field(const Message& message, Field field) const;
    };
    bool isGroupByDetails();
    QString groupMembers(bool named);
    std::shared_ptr<const ConversationMessage> read(std::int64_t id);
    void addSender(ConversationMessage& message, const std::optional<PersonInfo>& sender) const;

    sqlite3* m_db;
    QVariant m_threadKey;
    BackupDetails m_details;
    std::vector<Row> m_rows;
    std::optional<KeptTexts> m_kept;
    QString m_address;
    bool m_group = false;
    bool m_hasDate = true;
    bool m_hasThread = true;
    QString m_rowid = QStringLiteral("rowid");
    QString m_dateText = QStringLiteral("null"); // the column, or null where the table has none
    Statement m_fetch;
    QCache<std::int64_t, std::shared_ptr<const ConversationMessage>> m_cache;
};
