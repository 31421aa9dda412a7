/*
 * Writes deterministic sample iPhone message databases and whole backup folders for tests.
 * writeDatabase picks the old or the current schema and fills it with chats, messages, attachments
 * and reactions drawn from one Random seeded by options.seed. It returns the counts a reader
 * should find and the attachment files a backup must hold. writeIphoneBackup writes sms.db at its
 * hashed backup path, builds Manifest.db listing it and the attachments, stores each file (through
 * BackupSealer when encryption is given) and writes Manifest.plist and Info.plist. Every choice
 * comes from the one Random stream in a fixed order, so adding or moving a draw changes all later
 * rows.
 */
#include "samplegen/IphoneSamples.h"

#include "samplegen/Random.h"

#include <QCryptographicHash>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace samplegen {

namespace {

// A whole number as the typed stream writes it: one byte when it fits in a
// signed byte clear of the marks (0x81 to 0x91), else 0x81 and two bytes, or
// 0x82 and four, little-endian.
void putInteger(std::string& out, std::int64_t value) {
    // The one-byte range stops at -110 because the bytes for -127 to -111 are the marks; 1000 is
    // written 81 E8 03 and 300 is written 81 2C 01.
    if (value >= -110 && value <= 127) {
        out += static_cast<char>(static_cast<signed char>(value));
    } else if (value >= -32768 && value <= 32767) {
        out += '\x81';
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    } else {
        out += '\x82';
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// 0x84 introduces a string seen for the first time, followed by its length in putInteger's form,
// so "@" becomes 84 01 40.
void putNewString(std::string& out, std::string_view text) {
    out += '\x84';
    putInteger(out, static_cast<std::int64_t>(text.size()));
    out += text;
}

// Counts UTF-16 units from UTF-8 by skipping continuation bytes. A lead byte of 0xF0 or more
// starts a four-byte sequence, which needs a surrogate pair, so the two such sequences of the
// thumbs-up with skin tone (8 bytes) give 4 units.
std::int64_t utf16Length(std::string_view text) {
    std::int64_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

// The shared string and object numbers in the comments below follow from the exact order of the
// writes. Adding or removing a new string or class shifts every later reference, such as the 0x95
// and 0x98 bytes written further on.
std::string attributedBodyArchive(std::string_view text) {
    std::string out;
    out += "\x04\x0bstreamtyped"; // version 4, the signature with its length
    putInteger(out, 1000);        // the writer's system version
    // Shared strings are numbered from 0x92 in the order they first appear,
    // objects and classes likewise in a table of their own.
    putNewString(out, "@");                         // string 0x92
    out += "\x84\x84";                              // object 0x92, its class 0x93
    putNewString(out, "NSMutableAttributedString"); // string 0x93
    out += '\0';
    out += '\x84';                           // class 0x94
    putNewString(out, "NSAttributedString"); // string 0x94
    out += '\0';
    out += '\x84';                 // class 0x95
    putNewString(out, "NSObject"); // string 0x95
    out += '\0';
    out += '\x85';                        // the end of the superclasses
    out += '\x92';                        // type "@": the string
    out += "\x84\x84";                    // object 0x96, its class 0x97
    putNewString(out, "NSMutableString"); // string 0x96
    out += '\x01';
    out += '\x84';                 // class 0x98
    putNewString(out, "NSString"); // string 0x97
    out += '\x01';
    out += '\x95';          // superclass NSObject
    putNewString(out, "+"); // string 0x98
    // The text's length is written in UTF-8 bytes, while the attribute run below counts UTF-16
    // units: for "Grüße aus Köln" these are 17 and 14.
    putInteger(out, static_cast<std::int64_t>(text.size()));
    out += text;
    out += '\x86';
    // One run of attributes over the whole text: dictionary 1, its length.
    putNewString(out, "iI"); // string 0x99
    putInteger(out, 1);
    putInteger(out, utf16Length(text));
    out += '\x92';                     // type "@": the dictionary
    out += "\x84\x84";                 // object 0x99, its class 0x9A
    putNewString(out, "NSDictionary"); // string 0x9A
    out += '\0';
    out += '\x95';
    putNewString(out, "i"); // string 0x9B
    putInteger(out, 1);
    out += '\x92';
    out += "\x84\x98\x98"; // a string object of class NSString, type "+"
    // 29 is the byte length of the attribute name that follows, so the two must change together.
    putInteger(out, 29);
    out += "__kIMMessagePartAttributeName";
    out += '\x86';
    out += '\x92';
    out += "\x84\x84";             // object 0x9C, its class 0x9D
    putNewString(out, "NSNumber"); // string 0x9C
    out += '\0';
    out += '\x84';                // class 0x9E
    putNewString(out, "NSValue"); // string 0x9D
    out += '\0';
    out += '\x95';
    putNewString(out, "*"); // string 0x9E
    out += "\x84\x9B";      // the C string "i"
    out += "\x9B";          // type "i"
    // The value stored under the attribute name is the integer 0, written as type i.
    putInteger(out, 0);
    out += "\x86\x86\x86";
    return out;
}

namespace {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string, std::vector<char>>;

class Sql {
public:
    // Deletes any earlier database and its -wal and -shm files first, so each run starts from an
    // empty file and no stale WAL is replayed into it.
    explicit Sql(const std::string& path) {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        // sqlite3_open can return a handle even when it fails, so the message is taken from it and
        // the handle is closed before throwing; a null handle means SQLite could not allocate one.
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw std::runtime_error(message);
        }
    }
    ~Sql() { sqlite3_close(m_db); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    void exec(const std::string& sql) {
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }
    // Binds values to the ? placeholders from 1 in order. A nullptr alternative binds nothing,
    // which leaves that parameter NULL, but the index still advances so later values keep their
    // places; SQLITE_TRANSIENT makes SQLite copy the bytes.
    void run(const std::string& sql, const std::vector<Value>& values) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            fail();
        int index = 1;
        for (const Value& value : values) {
            if (const auto* number = std::get_if<std::int64_t>(&value))
                sqlite3_bind_int64(statement, index, *number);
            else if (const auto* text = std::get_if<std::string>(&value))
                sqlite3_bind_text(statement, index, text->data(), int(text->size()), SQLITE_TRANSIENT);
            else if (const auto* blob = std::get_if<std::vector<char>>(&value))
                sqlite3_bind_blob(statement, index, blob->data(), int(blob->size()), SQLITE_TRANSIENT);
            ++index;
        }
        // The statement is stepped once and must end with SQLITE_DONE, so run suits inserts and
        // DDL, not queries that return rows; it is finalized before any throw.
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            fail();
    }
    // Rows written from here on stay in the -wal file: the file is never
    // checkpointed, not even when it is closed.
    void holdInWal() {
        // Must run before "begin", because the journal mode cannot be switched inside a
        // transaction.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA wal_autocheckpoint=0");
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }

private:
    [[noreturn]] void fail() { throw std::runtime_error(sqlite3_errmsg(m_db)); }
    sqlite3* m_db = nullptr;
};

std::vector<char> blobOf(const std::string& bytes) {
    return std::vector<char>(bytes.begin(), bytes.end());
}

// Covers ASCII, emoji with skin tones and joiner sequences, right-to-left scripts, CJK, quotes, a
// newline and Latin accents, so both byte and UTF-16 lengths get multi-byte input.
const char* const kTexts[] = {
    "On my way",
    "Running 10 min late, sorry",
    "Happy birthday!! \U0001F389\U0001F382",
    "Family dinner on Sunday \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
    "\U0001F44D\U0001F3FD",
    "\u0645\u0631\u062D\u0628\u0627\u060C \u0643\u064A\u0641 \u062D\u0627\u0644\u0643\u061F",
    "\u05E9\u05DC\u05D5\u05DD, \u05DE\u05D4 \u05E9\u05DC\u05D5\u05DE\u05DA?",
    "\u4F60\u597D\uFF01\u4ECA\u665A\u4E00\u8D77\u5403\u996D\u5417\uFF1F",
    "She said \"maybe\" - so who knows",
    "Line one\nline two",
    "Gr\u00FC\u00DFe aus K\u00F6ln",
};

// 2021-06-01 00:00:00 UTC in seconds since 2001-01-01 UTC.
constexpr std::int64_t kFirstAppleSecond = 644198400;
// Seconds between the Unix epoch and Apple's reference date; adding it turns Apple seconds into
// Unix seconds.
constexpr std::int64_t kAppleToUnix = 978307200;

// guidFor("MSG", 7) gives "MSG-0000-4000-8000-000000000007"; a number wider than 12 digits widens
// the field.
std::string guidFor(const char* kind, std::int64_t number) {
    char text[48];
    std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012lld", kind, static_cast<long long>(number));
    return text;
}

struct Generated {
    IphoneCounts counts;
    // The attachments, for a backup to store: phone path and bytes' seed and size.
    struct File {
        std::string phonePath;
        std::uint64_t seed;
        std::int64_t size;
    };
    std::vector<File> files;
};

// The same seed and size always give the same bytes, which lets writeIphoneBackup recreate an
// attachment's content from its File entry alone.
std::string attachmentBytes(std::uint64_t seed, std::int64_t size) {
    Random random(seed);
    std::string bytes(std::size_t(size), '\0');
    for (char& c : bytes)
        c = static_cast<char>(random.below(256));
    return bytes;
}

// Every 97th message starting at index 5 (5, 102, 199, ...) gets 301 more bytes, so its length
// needs the 0x81 form in the archive.
std::string textFor(Random& random, int index) {
    std::string text = random.pick(kTexts);
    if (index % 97 == 5)
        text += " " + std::string(300, 'x'); // a length in the two-byte form
    return text;
}

Generated writeCurrent(const std::string& path, const IphoneOptions& options) {
    // Only Ios16 stores dates in nanoseconds and has the edited, retracted and summary columns;
    // every other current schema uses whole seconds.
    const bool nanoseconds = options.schema == IphoneSchema::Ios16;
    Random random(options.seed);
    Sql db(path);
    // Comes before "begin" because the journal mode cannot change inside a transaction.
    if (options.leaveInWal)
        db.holdInWal();
    db.exec("begin");
    db.exec(
        "create table handle(ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
        "service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE(id, service))");
    db.exec("create table chat(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style "
            "INTEGER, "
            "state INTEGER, chat_identifier TEXT, service_name TEXT, display_name TEXT)");
    db.exec(std::string(
                "create table message(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
                "text TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, attributedBody BLOB, service TEXT, "
                "error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
                "is_from_me INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, "
                "item_type INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, "
                "associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0") +
            (nanoseconds ? ", date_edited INTEGER DEFAULT 0, date_retracted INTEGER DEFAULT 0, "
                           "message_summary_info BLOB"
                         : "") +
            ")");
    db.exec(
        "create table chat_message_join(chat_id INTEGER, message_id INTEGER, message_date INTEGER DEFAULT 0, "
        "PRIMARY KEY(chat_id, message_id))");
    db.exec("create index chat_message_join_idx_message_id_only on chat_message_join(message_id)");
    db.exec("create table chat_handle_join(chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id))");
    db.exec("create table attachment(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
            "created_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, transfer_name TEXT, "
            "total_bytes INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0)");
    db.exec("create table message_attachment_join(message_id INTEGER, attachment_id INTEGER, "
            "UNIQUE(message_id, attachment_id))");

    // Chats: every fourth a group of three; handles shared between them.
    const int chats = std::max(1, options.chats);
    // members[c] holds the handle ROWIDs of chat c + 1, numbered 1, 2, ... across all chats: chats
    // 0 to 2 get handles 1, 2 and 3, and group chat 3 gets 4, 5 and 6.
    std::vector<std::vector<std::int64_t>> members(static_cast<std::size_t>(chats));
    std::int64_t handles = 0;
    for (int c = 0; c < chats; ++c) {
        const bool group = c % 4 == 3;
        const int count = group ? 3 : 1;
        for (int m = 0; m < count; ++m) {
            ++handles;
            char number[24];
            std::snprintf(number, sizeof number, "+4477009%05lld", static_cast<long long>(handles));
            db.run("insert into handle(ROWID,id,country,service) values(?,?,'gb','iMessage')",
                   {handles, number});
            members[std::size_t(c)].push_back(handles);
            db.run("insert into chat_handle_join values(?,?)", {std::int64_t(c + 1), handles});
        }
        // Group chats are named from their index, so chat 3 becomes "chat100003" with guid
        // "iMessage;+;chat100003"; one-to-one chats take their handle's number.
        const std::string identifier =
            group ? "chat" + std::to_string(100000 + c) : "+4477009" + std::to_string(handles);
        // Group chats get style 43 and a display name, one-to-one chats get style 45 and a NULL
        // display name.
        db.run("insert into chat(ROWID,guid,style,chat_identifier,service_name,display_name) "
               "values(?,?,?,?,?,?)",
               {std::int64_t(c + 1), std::string(group ? "iMessage;+;" : "iMessage;-;") + identifier,
                std::int64_t(group ? 43 : 45), identifier, std::string("iMessage"),
                group ? Value(std::string("Climbing \U0001F9D7 ") + std::to_string(c)) : Value(nullptr)});
    }

    Generated out;
    std::int64_t rowid = 0;
    std::int64_t attachmentId = 0;
    std::int64_t second = kFirstAppleSecond;
    std::vector<std::string> guids;
    // Each nanosecond date draws a fresh fraction from random, so two calls for the same second
    // differ and each call shifts every later draw; whole-second dates draw nothing.
    auto date = [&](std::int64_t seconds) -> std::int64_t {
        return nanoseconds ? seconds * 1000000000 + std::int64_t(random.below(1000000000)) : seconds;
    };
    for (int i = 0; i < options.messages; ++i) {
        // Messages are 1 to 600 seconds apart, so time only moves forward.
        second += 1 + std::int64_t(random.below(600));
        const int chat = int(random.below(std::uint64_t(chats)));
        const auto& people = members[std::size_t(chat)];
        const bool fromMe = random.percent(45);
        // A one-to-one chat always names its single handle, even for messages from me; in a group,
        // messages from me get handle 0 and the others a random member.
        const std::int64_t handle = people.size() == 1 ? people[0]
                                    : fromMe           ? 0
                                                       : people[random.below(people.size())];
        std::string text = textFor(random, i);
        const bool bodyOnly = random.percent(options.bodyOnlyPercent);
        // From-me messages at indices 7, 60, 113, ... fail: they get error 22 and is_sent 0.
        const bool failed = fromMe && i % 53 == 7;
        // Every fifth message from index 1 carries an attachment until options.attachments are
        // made; U+FFFC marks the attachment's place in both the text and its archive.
        const bool withAttachment = attachmentId < options.attachments && i % 5 == 1;
        if (withAttachment)
            text = "\uFFFC" + text;
        // Reactions take ROWIDs from the same counter, so after the first reaction a message's
        // ROWID is no longer i + 1; guids gathers only real messages, which are what reactions
        // point at.
        const std::string guid = guidFor("MSG", ++rowid);
        guids.push_back(guid);
        std::int64_t edited = 0;
        std::int64_t retracted = 0;
        Value summary = nullptr;
        Value textValue = bodyOnly ? Value(nullptr) : Value(text);
        Value archive = Value(blobOf(attributedBodyArchive(text)));
        // In Ios16, indices 9, 50, 91, ... are edited a minute after sending and get a summary
        // blob.
        if (nanoseconds && i % 41 == 9) {
            edited = date(second + 60);
            summary = blobOf("bplist00 ec edited");
        }
        // Indices 11, 78, 145, ... are retracted half a minute after sending.
        if (nanoseconds && i % 67 == 11) { // unsent: nothing of the text is left
            retracted = date(second + 30);
            textValue = nullptr;
            archive = nullptr;
        } else {
            ++out.counts.messages;
            out.counts.bodyOnly += bodyOnly ? 1 : 0;
        }
        // A retracted row still counts as a message, but never as body-only.
        if (retracted)
            ++out.counts.messages;
        // The order must match the column list built next, and the placeholders are counted from
        // values.size(), so a new column needs its name and its value added at the same position.
        std::vector<Value> values = {rowid,
                                     guid,
                                     textValue,
                                     handle,
                                     archive,
                                     std::string("iMessage"),
                                     std::int64_t(failed ? 22 : 0),
                                     date(second),
                                     fromMe ? std::int64_t(0) : date(second + 5),
                                     fromMe ? date(second + 2) : std::int64_t(0),
                                     std::int64_t(fromMe),
                                     std::int64_t(!fromMe),
                                     std::int64_t(fromMe && !failed),
                                     std::int64_t(withAttachment)};
        std::string sql =
            "insert into message(ROWID,guid,text,handle_id,attributedBody,service,error,date,date_read,"
            "date_delivered,is_from_me,is_read,is_sent,cache_has_attachments";
        if (nanoseconds) {
            sql += ",date_edited,date_retracted,message_summary_info";
            values.push_back(edited);
            values.push_back(retracted);
            values.push_back(summary);
        }
        sql += ") values(?";
        for (std::size_t k = 1; k < values.size(); ++k)
            sql += ",?";
        sql += ")";
        db.run(sql, values);
        // The join row's date is a separate date call, so in Ios16 its nanoseconds differ from the
        // message's own.
        db.run("insert into chat_message_join values(?,?,?)", {std::int64_t(chat + 1), rowid, date(second)});
        if (withAttachment) {
            ++attachmentId;
            // Sizes run from 1 to maxAttachmentBytes, and a limit below 1 is treated as 1.
            const std::int64_t size =
                1 + std::int64_t(random.below(std::uint64_t(std::max(1, options.maxAttachmentBytes))));
            // Odd ids are HEIC and even ones JPEG: id 1 is IMG_1001.HEIC and id 2 is IMG_1002.jpg.
            const bool heic = attachmentId % 2 == 1;
            const std::string name = "IMG_" + std::to_string(1000 + attachmentId) + (heic ? ".HEIC" : ".jpg");
            const std::string attachmentGuid = guidFor("ATT", attachmentId);
            // The folder is the id mod 256 in hex, then the id mod 100 in decimal: id 26 gives
            // "1a/26", id 300 gives "2c/00", and the longest result, "ff/99", fits the buffer.
            char folder[16];
            std::snprintf(folder, sizeof folder, "%02llx/%02llu",
                          static_cast<unsigned long long>(attachmentId % 256),
                          static_cast<unsigned long long>(attachmentId % 100));
            const std::string phonePath =
                "~/Library/SMS/Attachments/" + std::string(folder) + "/" + attachmentGuid + "/" + name;
            db.run("insert into "
                   "attachment(ROWID,guid,filename,uti,mime_type,transfer_name,total_bytes,is_outgoing) "
                   "values(?,?,?,?,?,?,?,?)",
                   {attachmentId, attachmentGuid, phonePath,
                    std::string(heic ? "public.heic" : "public.jpeg"),
                    std::string(heic ? "image/heic" : "image/jpeg"), name, size, std::int64_t(fromMe)});
            db.run("insert into message_attachment_join values(?,?)", {rowid, attachmentId});
            // The seed mixes options.seed with the id, so each attachment gets its own
            // reproducible content; the database holds only the path and size, and the bytes are
            // made later by attachmentBytes.
            out.files.push_back({phonePath, options.seed * 1000003 + std::uint64_t(attachmentId), size});
            ++out.counts.attachments;
            out.counts.attachmentBytes += size;
        }
        // Now and then a reaction to an earlier message, and one taken back.
        if (i % 10 == 4) {
            // Every tenth message from index 4 gets a reaction of type 2000 + kind to a random
            // message so far, itself included, sent by the chat's first member. Indices 4, 34, 64,
            // ... also get the matching 3000 + kind, and indices 4, 24, 44, ... prefix the target
            // with "bp:" rather than "p:0/".
            const std::int64_t kind = std::int64_t(random.below(6));
            const std::string& target = guids[random.below(guids.size())];
            // -1 marks that no 3000-type reaction follows for this message, and the loop skips it.
            for (const std::int64_t type : {2000 + kind, i % 30 == 4 ? 3000 + kind : std::int64_t(-1)}) {
                if (type < 0)
                    continue;
                ++rowid;
                db.run("insert into "
                       "message(ROWID,guid,text,handle_id,service,date,is_from_me,associated_message_guid,"
                       "associated_message_type) values(?,?,?,?,?,?,?,?,?)",
                       {rowid, guidFor("TAP", rowid), std::string("Reacted to \u201C") + target + "\u201D",
                        people[0], std::string("iMessage"), date(second + 1), std::int64_t(0),
                        (i % 20 == 4 ? "bp:" : "p:0/") + target, type});
                db.run("insert into chat_message_join values(?,?,?)",
                       {std::int64_t(chat + 1), rowid, date(second)});
                ++out.counts.tapbacks;
            }
        }
    }
    db.exec("commit");
    // The last rows, and a reaction to a message the file does not hold.
    ++rowid;
    db.run("insert into message(ROWID,guid,text,handle_id,service,date,is_from_me,associated_message_guid,"
           "associated_message_type) values(?,?,?,?,?,?,?,?,?)",
           {rowid, guidFor("TAP", rowid), std::string("Loved \u201Cgone\u201D"), members[0][0],
            std::string("SMS"), date(second + 700), std::int64_t(0), std::string("p:0/GONE-GUID"),
            std::int64_t(2000)});
    ++out.counts.tapbacks;
    return out;
}

// The old schema has its own tables and ignores leaveInWal. It never fills Generated::files,
// because its attachment bytes live inside msg_pieces.
Generated writeOld(const std::string& path, const IphoneOptions& options) {
    Random random(options.seed);
    Sql db(path);
    db.exec("begin");
    db.exec(
        "create table message(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text "
        "TEXT, "
        "flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER, height "
        "INTEGER, UIFlags INTEGER, version INTEGER, subject TEXT, country TEXT, headers BLOB, recipients "
        "BLOB, "
        "read INTEGER, madrid_attributedBody BLOB, madrid_handle TEXT, madrid_version INTEGER, madrid_guid "
        "TEXT, "
        "madrid_type INTEGER, madrid_roomname TEXT, madrid_service TEXT, madrid_account TEXT, "
        "madrid_account_guid TEXT, madrid_flags INTEGER, madrid_attachmentInfo BLOB, madrid_url TEXT, "
        "madrid_error INTEGER, is_madrid INTEGER, madrid_date_read INTEGER, madrid_date_delivered INTEGER)");
    db.exec("create table msg_group(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, newest_message "
            "INTEGER, "
            "unread_count INTEGER, hash INTEGER)");
    db.exec(
        "create table group_member(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT, "
        "country TEXT)");
    db.exec(
        "create table msg_pieces(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER, data BLOB, "
        "part_id INTEGER, preview_part INTEGER, content_type TEXT, height INTEGER, version INTEGER, flags "
        "INTEGER, content_id TEXT, content_loc TEXT, headers BLOB)");
    db.exec("create table madrid_attachment(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, attachment_guid TEXT, "
            "created_date INTEGER, start_date INTEGER, filename TEXT, uti_type TEXT, mime_type TEXT, "
            "transfer_state INTEGER, is_incoming INTEGER, message_id INTEGER)");
    db.exec("create table madrid_chat(ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER, state INTEGER, "
            "account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, guid TEXT, room_name "
            "TEXT, "
            "account_login TEXT, participants BLOB)");
    // Each group gets one member whose number ends in 1000 plus the group number, so group 1 is
    // "(209) 555-1001".
    const int groups = std::max(1, options.chats);
    for (int g = 1; g <= groups; ++g) {
        db.run("insert into msg_group(ROWID,type) values(?,0)", {std::int64_t(g)});
        db.run("insert into group_member(group_id,address,country) values(?,?,'us')",
               {std::int64_t(g), "(209) 555-" + std::to_string(1000 + g)});
    }
    Generated out;
    // Unix seconds ten 365-day years before the moment kFirstAppleSecond names.
    std::int64_t unix = kFirstAppleSecond + kAppleToUnix - 10 * 365 * 86400;
    std::int64_t attachments = 0;
    for (std::int64_t rowid = 1; rowid <= options.messages; ++rowid) {
        unix += 1 + std::int64_t(random.below(600));
        const std::int64_t group = 1 + std::int64_t(random.below(std::uint64_t(groups)));
        const bool fromMe = random.percent(45);
        // textFor is given the rowid, so the long texts fall at rowids 5, 102, ... rather than at
        // zero-based indices.
        const std::string text = textFor(random, int(rowid));
        const std::string address = "(209) 555-" + std::to_string(1000 + group);
        ++out.counts.messages;
        // Every third rowid is an iMessage dated in Apple seconds, while the rest are SMS dated in
        // Unix seconds, so one table mixes both epochs; body-only applies only to these rows, and
        // received ones get a read date 30 seconds later.
        if (rowid % 3 == 0) { // an iMessage: seconds since 2001, the text maybe only in its archive
            const bool bodyOnly = random.percent(options.bodyOnlyPercent);
            out.counts.bodyOnly += bodyOnly ? 1 : 0;
            db.run(
                "insert into "
                "message(ROWID,date,text,flags,read,is_madrid,madrid_handle,madrid_flags,madrid_error,"
                "madrid_service,madrid_attributedBody,madrid_guid,madrid_date_read) values(?,?,?,0,?,1,?,?,0,"
                "'Madrid',?,?,?)",
                {rowid, unix - kAppleToUnix, bodyOnly ? Value(nullptr) : Value(text), std::int64_t(!fromMe),
                 std::string("+1209555") + std::to_string(1000 + group), std::int64_t(fromMe ? 36869 : 12289),
                 blobOf(attributedBodyArchive(text)), guidFor("MADRID", rowid),
                 fromMe ? Value(nullptr) : Value(unix - kAppleToUnix + 30)});
            continue;
        }
        // Rowids divisible by 3 have already continued, so 6, 21, 36, ... never carry MMS; the
        // candidates are 1, 11, 16, 26, ... until options.attachments are made.
        const bool mms = attachments < options.attachments && rowid % 5 == 1;
        // From-me SMS at rowids 13, 113, 163, ... get flags 35, other from-me SMS get 3, and
        // received ones get 2.
        const bool failed = fromMe && rowid % 50 == 13;
        db.run("insert into message(ROWID,address,date,text,flags,group_id,read,is_madrid,country) "
               "values(?,?,?,?,?,?,?,0,'us')",
               {rowid, address, unix, mms ? Value(nullptr) : Value(text),
                std::int64_t(fromMe ? (failed ? 35 : 3) : 2), group, std::int64_t(!fromMe)});
        if (mms) {
            ++attachments;
            const std::int64_t size =
                1 + std::int64_t(random.below(std::uint64_t(std::max(1, options.maxAttachmentBytes))));
            // An MMS keeps its text as part 1 in msg_pieces with a NULL text in message, and its
            // image as part 2, with bytes seeded by options.seed + rowid.
            db.run("insert into msg_pieces(message_id,data,part_id,content_type,content_loc) values(?,?,1,"
                   "'text/plain','text_0001.txt')",
                   {rowid, blobOf(text)});
            db.run("insert into msg_pieces(message_id,data,part_id,content_type,content_loc) values(?,?,2,"
                   "'image/jpeg',?)",
                   {rowid, blobOf(attachmentBytes(options.seed + std::uint64_t(rowid), size)),
                    "IMG_" + std::to_string(rowid) + ".jpg"});
            ++out.counts.attachments;
            out.counts.attachmentBytes += size;
        }
    }
    db.exec("commit");
    return out;
}

// The counts are checked before any file is touched; Ios5 selects the old schema and every other
// value the current one.
Generated writeDatabase(const std::string& path, const IphoneOptions& options) {
    if (options.messages < 0 || options.chats < 0 || options.attachments < 0)
        throw std::runtime_error("counts cannot be negative");
    return options.schema == IphoneSchema::Ios5 ? writeOld(path, options) : writeCurrent(path, options);
}

// Reads the whole file in binary; a stream left failed, as when the file cannot be opened, becomes
// an exception.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// Creates any missing parent folders and replaces an existing file.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

// The backup's name for a file is the SHA-1 of the domain, "-" and the path, as 40 lowercase hex
// characters; the file is stored under a folder named by the first two.
std::string backupFileId(std::string_view domain, std::string_view relativePath) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView(domain.data(), qsizetype(domain.size())));
    hash.addData(QByteArrayView("-"));
    hash.addData(QByteArrayView(relativePath.data(), qsizetype(relativePath.size())));
    return hash.result().toHex().toStdString();
}

IphoneCounts writeIphoneDatabase(const std::string& path, const IphoneOptions& options) {
    return writeDatabase(path, options).counts;
}

IphoneCounts writeIphoneBackup(const std::string& folder, const IphoneOptions& options,
                               const std::optional<IphoneEncryption>& encryption) {
    const std::filesystem::path root(folder);
    std::filesystem::create_directories(root);
    const std::string smsId = backupFileId("HomeDomain", "Library/SMS/sms.db");
    const std::filesystem::path smsPath = root / smsId.substr(0, 2) / smsId;
    std::filesystem::create_directories(smsPath.parent_path());
    IphoneOptions databaseOptions = options;
    // Turning WAL off here means every row is in the main sms.db file when it is read back and
    // stored below.
    databaseOptions.leaveInWal = false;
    const Generated generated = writeDatabase(smsPath.string(), databaseOptions);

    // The sealer is seeded with options.seed, so an encrypted backup's keys repeat from run to
    // run; without encryption it stays empty and files are written unchanged.
    std::optional<BackupSealer> sealer;
    if (encryption)
        sealer.emplace(*encryption, options.seed);
    // Stores a file's bytes, encrypted when the backup is, and gives its
    // row's `file` column: its archived key and size, or nothing.
    const auto store = [&](const std::filesystem::path& path, const std::string& bytes,
                           const std::string& relativePath) -> Value {
        if (!sealer) {
            writeFile(path, bytes);
            return nullptr;
        }
        BackupSealer::Sealed sealed = sealer->seal(bytes, relativePath);
        writeFile(path, sealed.bytes);
        return std::move(sealed.record);
    };

    // Held in an optional so reset() can close it before Manifest.db is read back, encrypted and
    // overwritten below.
    std::optional<Sql> openManifest;
    Sql& manifest = openManifest.emplace((root / "Manifest.db").string());
    manifest.exec("begin");
    manifest.exec(
        "create table Files(fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, "
        "file BLOB)");
    manifest.exec("create table Properties(key TEXT PRIMARY KEY, value BLOB)");
    // sms.db is read back from the path writeDatabase just used and stored over itself, encrypted
    // when the backup is; file rows use flags 1 and the folder row below uses 2.
    manifest.run("insert into Files values(?,'HomeDomain','Library/SMS/sms.db',1,?)",
                 {smsId, store(smsPath, readFile(smsPath), "Library/SMS/sms.db")});
    manifest.run("insert into Files values(?,'HomeDomain','Library/SMS',2,NULL)",
                 {backupFileId("HomeDomain", "Library/SMS")});
    int index = 0;
    for (const Generated::File& file : generated.files) {
        // Strips "~/", so "~/Library/SMS/Attachments/1a/26/ATT-.../IMG_1026.jpg" becomes a
        // MediaDomain path starting "Library/SMS/".
        std::string relative = file.phonePath.substr(2); // past "~/"
        const std::string id = backupFileId("MediaDomain", relative);
        // Every fifth attachment was not backed up: listed, but not stored.
        Value record = nullptr;
        // The 5th, 10th, ... attachments keep a NULL file column and get no bytes on disk. The
        // loop at the end applies the same rule when counting bytes, so the two loops must stay in
        // step.
        if (++index % 5 != 0)
            record = store(root / id.substr(0, 2) / id, attachmentBytes(file.seed, file.size), relative);
        manifest.run("insert into Files values(?,'MediaDomain',?,1,?)", {id, relative, record});
    }
    manifest.exec("commit");
    openManifest.reset();
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    if (sealer) {
        // The clear Manifest.db is replaced by its CBC encryption under the manifest key.
        writeFile(root / "Manifest.db", sealer->sealManifest(readFile(root / "Manifest.db")));
        const auto base64 = [](const std::string& bytes) {
            return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
        };
        // BackupKeyBag and ManifestKey go into Manifest.plist as base64 data, and only when the
        // backup is encrypted.
        plist += "\t<key>BackupKeyBag</key>\n\t<data>\n\t" + base64(sealer->keyBag()) +
                 "\n\t</data>\n\t<key>ManifestKey</key>\n\t<data>" + base64(sealer->manifestKey()) +
                 "</data>\n";
    }
    writeFile(root / "Manifest.plist", plist + "\t<key>IsEncrypted</key>\n\t" +
                                           (sealer ? "<true/>" : "<false/>") +
                                           "\n\t<key>Version</key>\n\t<string>10.0</string>\n"
                                           "</dict>\n</plist>\n");
    writeFile(root / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>Device Name</key>\n\t<string>Sample</string>\n</dict>\n</plist>\n");
    // counts.attachments still counts every attachment in the database, while attachmentBytes
    // counts only the attachments stored in the backup.
    IphoneCounts counts = generated.counts;
    counts.attachmentBytes = 0;
    index = 0;
    for (const Generated::File& file : generated.files) {
        if (++index % 5 != 0)
            counts.attachmentBytes += file.size;
    }
    return counts;
}

} // namespace samplegen
