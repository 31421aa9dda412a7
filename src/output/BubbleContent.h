#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct ConversationMessage;

// What one bubble shows, in the words and numbers it is painted with.
struct BubbleContent {
    QString body;
    int type = 0;       // column `type`: 1 received, 2 sent, 3 to 6 not (yet) sent
    QString senderName; // above a received message in a group; empty otherwise
    QString timeText;   // under the bubble
    QString dayText;    // a separator above the bubble when a new day starts; empty otherwise
    struct Attachment {
        std::int64_t partId = 0;
        bool picture = false; // shown as a thumbnail; otherwise as a chip with `label`
        QString label;        // the whole: "ticket.pdf (84 bytes)"
        // The end of `label` a chip keeps when it is too narrow, " (84 bytes)":
        // the name before it is what gets cut.
        QString detail;
        // Why the part's bytes are not what it says, shown where its picture
        // would be; empty when all is well.
        QString note;
    };
    std::vector<Attachment> attachments;
    bool edited = false; // "Edited" beside the time
    // Taken back by its sender, with nothing left to show: "Unsent" in place
    // of the bubble's text.
    bool unsent = false;
    QString note; // what the backup says of the message, shown quieter; empty for nothing
    // The reactions, one for each kind, in the order the kinds first came.
    struct Reaction {
        QString kind;    // as the backup keeps it: "loved", or the emoji
        QString symbol;  // how the phone draws it: "❤️"
        QStringList who; // names or numbers, "You" for the phone's owner
        // "❤️ Anna, Ben"
        QString text() const;
        // For a reader of the screen or a page: "Loved by Anna, Ben".
        QString description() const;
    };
    std::vector<Reaction> reactions;

    // Received on the left; sent, drafts, outbox, failed and queued on the right.
    bool outgoing() const;
    // The word beside the time for a message that did not go: "Draft",
    // "Outbox", "Not sent", "Queued"; empty otherwise.
    QString marker() const;
    // What goes under the bubble: the time, then "Edited" and the marker,
    // joined by " · ".
    QString timeLine() const;

    // The content of `message` for a bubble, with the day separator
    // `dayText` (empty for none). The body leaves out the lines
    // "[attachment: TYPE NAME]" of the attachments the bubble shows itself.
    // Times and sizes are worded as the system's locale has them.
    static BubbleContent of(const ConversationMessage& message, const QString& dayText);
    // The same with the time under the bubble already worded: `timeText`.
    static BubbleContent of(const ConversationMessage& message, const QString& dayText,
                            const QString& timeText);
    // A file size as a chip shows it: "2.4 MB".
    static QString sizeText(std::int64_t bytes);
};

// The format of a time under a bubble: hours and minutes, in the order and
// with the separator of the system's locale.
QString shortTimeFormat();
