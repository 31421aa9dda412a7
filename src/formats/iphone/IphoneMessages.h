#pragma once

#include "formats/reading/SourceReader.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class BackupFile;
class IphoneBackup;
class SourceDatabase;
struct IphoneChat;

// Seconds since 2001-01-01 UTC (the iPhone's dates up to iOS 10) or
// nanoseconds since then (from iOS 11), told apart by size, as milliseconds
// since 1970-01-01 UTC.
std::int64_t iphoneDateMs(std::int64_t value);

// A reaction to a message ("tapback"): `associated_message_type` 2000 to
// 2006 adds one, 3000 to 3006 takes it back. Empty for any other type.
std::string tapbackKind(std::int64_t associatedType);

// The message a reaction is to, from its associated_message_guid:
// "p:0/GUID" and "bp:GUID" give GUID.
std::string tapbackTarget(const std::string& associatedGuid);

// One attachment of a message, and where its bytes are.
struct IphoneAttachment {
    std::string name;        // its file name as sent
    std::string contentType; // a MIME type
    std::string phonePath;   // where the phone kept it ("~/Library/SMS/Attachments/...")
    std::optional<std::int64_t> declaredSize;
    std::string uti;
    QString file;                    // the file on this computer that holds its bytes; empty when none does
    std::optional<std::string> data; // its bytes when the database itself holds them (iOS 5's msg_pieces)
};

struct IphoneReaction {
    std::string kind; // "loved", "liked", ...
    bool removed = false;
    bool fromMe = false;
    std::string from;         // the handle of who reacted, when not from me
    std::int64_t fromRow = 0; // its ROWID in table handle; 0 when not known
    std::optional<std::int64_t> dateMs;
    std::string text; // what the phone showed for it ("Loved "hello"")
};

// A text that may be missing (NULL). Its room is kept when it is emptied, so
// that a message read into again needs none of its own.
class OptionalText {
public:
    explicit operator bool() const { return m_present; }
    const std::string& operator*() const { return m_text; }
    std::string value_or(std::string_view otherwise) const {
        return m_present ? m_text : std::string(otherwise);
    }
    void assign(std::string_view text) {
        m_text.assign(text);
        m_present = true;
    }
    void reset() {
        m_text.clear();
        m_present = false;
    }

private:
    std::string m_text;
    bool m_present = false;
};

// A message as the conversion writes it: its row, its details and parts.
struct IphoneMessage {
    // Empties every field below, keeping the room of its texts and lists for
    // the next message read into it.
    void clear();

    std::int64_t rowid = 0;
    std::string guid;
    OptionalText text;
    std::optional<std::int64_t> dateMs;
    char dateText[20] = {}; // dateMs as the backup shows it, when the reader has written it
    std::optional<std::int64_t> dateReadMs;
    std::optional<std::int64_t> dateDeliveredMs;
    std::optional<std::int64_t> dateEditedMs;
    std::optional<std::int64_t> dateRetractedMs;
    bool fromMe = false;
    bool failed = false;
    std::optional<std::int64_t> read;
    std::optional<std::int64_t> error;
    std::string service;
    std::string subject;
    std::string handle;         // the other party (received: the sender)
    std::int64_t handleRow = 0; // its ROWID in table handle; 0 when not known
    std::string chatKey;        // the conversation it belongs to; empty for none
    IphoneChat* chat = nullptr; // the same, when the reader has it at hand
    std::vector<std::string> notes;
    std::vector<IphoneAttachment> attachments;
    std::vector<IphoneReaction> reactions;
    std::string extra; // a JSON object of further fields

    // Its reactions come after it, in messages of their own.
    bool reactionsLater = false;
    // None of the above: the reactions to the lateTo'th message whose
    // reactions came later (from 0).
    std::int64_t lateTo = -1;
};

// A conversation of the phone (a row of chat, or a group of iOS 5).
struct IphoneChat {
    std::string key;
    std::string sourceId; // the phone's guid for it
    std::string name;     // its display name, when it has one
    bool group = false;
    std::vector<std::string> members; // their handles, in the phone's order

    // Kept by the conversion once it has written the first message of it.
    std::int64_t thread = 0;
    std::string address;              // what its messages give as their address
};

// What the reader counts beside what every reader does (SourceCounts: the
// messages, conversations, unreadable texts kept as notes, reactions to no
// message kept as messages, attachments kept without their bytes, dates).
struct IphoneCounts : SourceCounts {
    std::int64_t fromArchive = 0; // texts read from attributedBody alone
    std::int64_t reactions = 0;
    std::int64_t attachments = 0;
};

// How many messages are read and written while the reactions are being
// sorted (from iOS 8 on), their reactions following them.
constexpr std::size_t kEarlyMessages = std::size_t(1) << 18;

struct IphoneReadOptions {
    // The messages read while the reactions are being sorted: always as many
    // for a conversion, so that the same source gives the same backup (its
    // people are numbered as they come). Tests choose other numbers to see
    // each way through.
    std::size_t earlyMessages = kEarlyMessages;
};

// Converts an iPhone's message database of any generation into `out`, with
// the bytes of attachments from `backup` when given (else from an
// Attachments folder beside the database, when there is one). `progress`
// gets a fraction from 0 to 1. Throws ConversionError, also on `cancel`.
IphoneCounts convertIphoneMessages(const SourceDatabase& source, const QString& databasePath,
                                   const IphoneBackup* backup, BackupFile& out,
                                   const std::atomic<bool>& cancel,
                                   const std::function<void(double)>& progress,
                                   const IphoneReadOptions& options = {});
