#pragma once

#include "samplegen/IphoneEncryption.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace samplegen {

// The typed-stream archive of an attributed string holding `text` (UTF-8), as
// the iPhone keeps it in `attributedBody`: the string, one run of attributes
// over all of it, and a dictionary with the message part number. Lengths of
// 128 bytes and more take the two-byte form, of 32768 and more the four-byte
// form.
std::string attributedBodyArchive(std::string_view text);

// The generations of the iPhone's message database.
enum class IphoneSchema {
    Ios5,  // table message with madrid_* columns, msg_pieces, dates in seconds since 2001
    Ios10, // message, handle, chat and the join tables; dates in seconds since 2001
    Ios16, // the same with dates in nanoseconds, many texts only in attributedBody, edits and tapbacks
};

struct IphoneOptions {
    std::uint64_t seed = 1;
    IphoneSchema schema = IphoneSchema::Ios16;
    int messages = 400;
    int chats = 20; // one-to-one and group chats together
    // Share of the messages (in percent) whose text is only in attributedBody.
    int bodyOnlyPercent = 50;
    int attachments = 20;
    int maxAttachmentBytes = 64 * 1024;
    // Everything goes to the -wal file only: the database is left in WAL
    // mode and never checkpointed, so the main file holds no table.
    bool leaveInWal = false;
};

// What a generated database holds, for tests to compare a conversion with.
struct IphoneCounts {
    std::int64_t messages = 0; // rows that are messages (not tapbacks)
    std::int64_t tapbacks = 0; // rows that react to another message
    std::int64_t bodyOnly = 0; // messages whose text is only in attributedBody
    std::int64_t attachments = 0;
    std::int64_t attachmentBytes = 0;
};

// Writes an iPhone message database (sms.db) of the given generation. The same
// options always give the same content. Throws std::runtime_error.
IphoneCounts writeIphoneDatabase(const std::string& path, const IphoneOptions& options = {});

// Writes an iPhone backup folder: Manifest.db listing every file,
// Manifest.plist, Info.plist, the message database under its hashed name and
// each attachment's bytes under its own. With `encryption`, as one made with
// that password: every file and Manifest.db encrypted, each file's key in its
// row of Manifest.db, the keybag in Manifest.plist. Throws std::runtime_error.
IphoneCounts writeIphoneBackup(const std::string& folder, const IphoneOptions& options = {},
                               const std::optional<IphoneEncryption>& encryption = std::nullopt);

// The name a backup stores a file under: the SHA-1, in lower-case hex, of
// "DOMAIN-relativePath".
std::string backupFileId(std::string_view domain, std::string_view relativePath);

} // namespace samplegen
