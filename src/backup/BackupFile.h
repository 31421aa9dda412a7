#pragma once

#include "backup/RecentTexts.h"
#include "backup/RowBatch.h"
#include "platform/FolderForNewFiles.h"
#include "store/BackupSchema.h"
#include "store/Statement.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One row of the new backup. Text is UTF-8; nullopt is NULL.
struct BackupRow {
    std::optional<std::int64_t> threadId;
    std::optional<std::string_view> address;
    std::optional<std::int64_t> date; // ms since 1970-01-01 UTC
    std::optional<std::string_view> dateText;
    std::optional<std::int64_t> read;
    std::optional<std::int64_t> status;
    std::optional<std::int64_t> type;
    std::optional<std::string_view> body;
};

// What a message has beyond its row of `sms` (table message_info). Text is
// UTF-8; nullopt is NULL. Dates are ms since 1970-01-01 UTC.
struct MessageDetails {
    std::optional<std::string_view>
        sourceTable;                      // the table or element it came from: "sms", "mms", "pdu", ...
    std::optional<std::int64_t> sourceId; // its _id there; in an XML backup its place (1 = first)
    std::optional<std::int64_t> dateSent;
    std::optional<std::int64_t> dateRead;
    std::optional<std::int64_t> dateDelivered;
    std::optional<std::int64_t> dateEdited;
    std::optional<std::int64_t> dateRetracted;
    std::optional<std::int64_t> seen;
    std::optional<std::int64_t> subId;
    std::optional<std::string_view> serviceCenter;
    std::optional<std::string_view> subject;
    std::optional<std::int64_t> locked;
    std::optional<std::int64_t> errorCode;
    std::optional<std::string_view> service; // "SMS", "MMS", "iMessage", "RCS"
    std::optional<std::int64_t> senderId;    // BackupFile::person() of who sent a received group message
    std::optional<std::string_view> note;    // what the reader has to say about it, for the person reading
    std::optional<std::string_view> extra;   // a JSON object of the source's other fields, by their names
};

// One part of a message (table message_part).
struct PartDetails {
    std::optional<std::string_view> contentType;
    std::optional<std::string_view> name;
    std::optional<std::string_view> charset;
    std::optional<std::string_view> contentId;
    std::optional<std::string_view> contentLocation;
    std::optional<std::string_view> extra;
};

// One reaction to a message (a tapback), table reaction.
struct ReactionDetails {
    std::optional<std::int64_t> personId; // who reacted; nullopt with fromMe
    bool fromMe = false;
    std::string_view
        kind; // "loved", "liked", "disliked", "laughed", "emphasized", "questioned", or the emoji
    bool removed = false;
    std::optional<std::int64_t> date;
    std::optional<std::string_view> text;
};

// The conversion itself (tables conversion and conversion_file).
struct ConversionRecord {
    std::string sourceKind; // "phone database", "XML backup", ...
    QString sourcePath;     // its name is kept, not its folder
    QString sourceName;     // kept in place of that name when given
    std::int64_t messages = 0;
    std::int64_t conversations = 0;
    QStringList notes;
    std::string sourceSha256; // lower-case hex of the whole source; empty when not known
};

// The backup a conversion writes: table `sms` as every Quillet backup has it,
// the rows in date order (oldest first, ties in the order they came).
//
// It is written under a temporary name in the destination's folder and gets
// its name only when complete, so no one ever opens a half-written backup; a
// destination that exists is never replaced. Whatever has not been committed
// is removed when the object goes.
class BackupFile {
public:
    // A fraction of the final sort done, 0 to 1.
    using Progress = std::function<void(double)>;

    // Throws ConversionError when `destination` exists or its folder cannot
    // take the file.
    explicit BackupFile(const QString& destination, const std::atomic<bool>* cancel = nullptr);
    ~BackupFile();
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    // A statement on the file being written, failing as the writer does
    // ("the disk is full"). The rows added so far are written first, so that
    // it sees them all.
    Statement query(std::string_view sql);
    // Writes the rows added so far, for a statement made by query() earlier
    // and stepped again to see them.
    void writePending() { writingConnection(); }

    // Adds a row after those before it. Rows may come in any date order.
    // Returns its message id: its `_id` while writing, by which the tables
    // beside `sms` refer to it; finish() renumbers them with the rows.
    std::int64_t append(const BackupRow& row);
    std::int64_t rowCount() const { return m_rows; }
    // For rows that will come out of date order (an XML backup lists its
    // MMS after its SMS): until finish() they are kept aside in temporary
    // tables, in the order they come, which statements on the file (query(),
    // AttachedSource) take for the backup's own; finish() writes them into
    // the backup once, in date order, rather than writing them and sorting
    // the backup. Call before the first append(), and only for a reader
    // whose statements do not name the backup's tables as `main.`.
    void keepRowsAside();
    // A row's date was changed by a statement (query()): finish() then sorts
    // the rows into date order whatever order they came in.
    void dateChanged() { m_inDateOrder = false; }
    // The file is a merge's step, read once in the order written and removed:
    // finish() neither sorts it into date order nor makes it durable.
    void setStaging() { m_staging = true; }
    // For a writer whose caller matches people itself and asks person() only
    // for those it has not met (a merge): no person is held in memory, and
    // the few person() is asked for are found in the table.
    void holdNoPeople() {
        m_peopleKept = 0;
        m_allPeopleKnown = false;
        m_spelt = RecentTexts<64>(2);
    }
    // The message id the next append() returns: a reader that streams a
    // message's parts before its row (an XML backup's MMS) writes them under it.
    std::int64_t nextMessageId() const { return m_rows + 1; }

    // The distinct pairs of address (not empty) and thread_id of the rows of
    // `sms`, in the order they first came, when every row came through
    // append() and no statement ran on the file (query(), AttachedSource); handed over
    // once. What "select distinct address, thread_id from sms" would give,
    // without reading the rows again.
    using AddressSeen = std::pair<std::string, std::optional<std::int64_t>>;
    std::optional<std::vector<AddressSeen>> takeAddressesSeen();

    // What the source holds beyond the `sms` row. The same tables may also be
    // filled by statements (AttachedSource), with the `_id` each row of `sms`
    // got while writing. Each throws ConversionError.
    void addDetails(std::int64_t messageId, const MessageDetails& details);
    // The person with this address (found by normaliseAddress()), added when
    // new. A name given fills in a person without one.
    std::int64_t person(std::string_view address, std::optional<std::string_view> name = std::nullopt,
                        std::string_view nameSource = {});
    void addAddress(std::int64_t messageId, int seq, std::int64_t personId, AddressKind kind);
    void setConversation(std::int64_t threadId, std::optional<std::string_view> name, bool isGroup,
                         std::optional<std::string_view> sourceId = std::nullopt);
    void addMember(std::int64_t threadId, int seq, std::int64_t personId);
    // The reactions to a message are numbered by `seq` from 1.
    void addReaction(std::int64_t messageId, int seq, const ReactionDetails& reaction);

    // A part of a message: its bytes are written in pieces as they come, so
    // an attachment of any size passes through a small buffer. Parts are
    // numbered in the order they are begun; a part's row in message_part is
    // written when it is finished, so a part never finished leaves only the
    // pieces of its bytes.
    class Part {
    public:
        void write(const char* data, std::int64_t size);
        // Describes the part again: for a source that gives a part's bytes
        // before everything about it is known. Before finish().
        void describe(const PartDetails& details);
        // Ends the part. A part given no bytes, with `missing` set, is kept
        // without data: `missing` says why, `declaredSize` what it had.
        void finish(std::optional<std::string_view> missing = std::nullopt,
                    std::optional<std::int64_t> declaredSize = std::nullopt);
        // Writes the part's last bytes and ends it, with `note` on it when set
        // (as finish()'s `missing`, for a part whose bytes may be incomplete).
        void finishWith(std::string_view last, std::optional<std::string_view> note = std::nullopt);
        std::int64_t id() const { return m_id; }
        std::int64_t size() const { return m_size; }
        // Hands back the bytes written so far, appended to `bytes`, and starts
        // the part again with none. For the rare part whose source turns out
        // to need another reading: they are held whole while it is rewritten.
        void takeBack(std::string& bytes);

    private:
        friend class BackupFile;
        Part(BackupFile& file, std::int64_t id, std::int64_t messageId, int seq, const PartDetails& details);
        void flush();
        void writePiece(std::string_view bytes);
        BackupFile* m_file;
        std::int64_t m_id;
        std::int64_t m_messageId;
        int m_seq;
        // content type, name, charset, content id, content location, extra
        std::optional<std::string> m_details[6];
        std::int64_t m_size = 0;
        int m_pieces = 0;
        std::string m_buffer;
    };
    Part beginPart(std::int64_t messageId, int seq, const PartDetails& details);
    // Removes the parts begun for a message whose row never came (a source
    // that ended inside it): those of messages after the last row, and the
    // bytes of `openPart`, begun and never finished (0 for none).
    void dropPartsWithoutRow(std::int64_t openPart);

    // Writes what the conversion was: call once, before finish(). The
    // contact files are read here, for their size and SHA-256.
    void recordConversion(const ConversionRecord& record);

    // Ends the writing: sorts the rows into date order unless they came so,
    // and makes the file durable. Throws ConversionError. A backup holding
    // part data is sorted where it is: only `sms` and the small tables that
    // name a message are written again, so attachment bytes are written
    // once and the file keeps no free pages worth speaking of.
    void finish(const Progress& progress = {});
    // Gives the finished file its name. Throws ConversionError when the
    // destination appeared meanwhile (it is left alone) or the rename fails.
    void commit();
    // Removes everything written; the destination is untouched.
    void discard();

    // Throws ConversionError with the connection's reason ("the disk is full").
    [[noreturn]] void fail(int code) const;

private:
    friend class AttachedSource;
    // The connection, for statements that fill the tables (AttachedSource):
    // the rows added so far are written first.
    sqlite3* writingConnection();
    // A new empty file beside the destination, under a temporary name.
    QString makeTemporary();
    void begin();
    sqlite3_stmt* statement(int which, const char* sql);
    // Writes the rows of `sms`, message_info, message_address, reaction,
    // message_part and message_part_data gathered so far.
    void writeBatches();
    void writeBatch(RowBatch& batch);
    // Forgets the rows not written and the prepared statements.
    void dropStatements();
    void forgetAddressesSeen();
    // Keeps a person found or added by person(), while there is room.
    void remember(std::string key, std::int64_t id, bool named);
    std::int64_t personByKey(std::string_view address, std::optional<std::string_view> name,
                             std::string_view nameSource);
    void sortIntoDateOrder(const Progress& progress);
    void sortInPlace(const Progress& progress);

    QString m_destination;
    const std::atomic<bool>* m_cancel;
    FolderForNewFiles m_folder; // the destination's
    QString m_path;             // the file being written
    QString m_sortedPath;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statements[14] = {};
    RowBatch m_rowBatch{"sms", "_id,thread_id,address,date,date_text,read,status,type,body", 9};
    RowBatch m_detailBatch{"message_info",
                           "message_id,source_table,source_id,date_sent,date_read,date_delivered,date_edited,"
                           "date_retracted,seen,sub_id,service_center,subject,locked,error_code,service,"
                           "sender_id,note,extra",
                           18};
    RowBatch m_addressBatch{"message_address", "message_id,seq,person_id,kind", 4};
    RowBatch m_reactionBatch{"reaction", "message_id,seq,person_id,from_me,kind,removed,date,text", 8};
    RowBatch m_partBatch{"message_part",
                         "id,message_id,seq,content_type,name,charset,content_id,content_location,extra,size,"
                         "has_data,note",
                         12};
    RowBatch m_pieceBatch{"message_part_data", "part_id,seq,data", 3};
    std::int64_t m_parts = 0;
    std::int64_t m_detailsGreatest = 0; // the greatest message id given details so far
    std::int64_t m_detailsLast = 0;     // the last one
    std::int64_t m_unsynced = 0;        // attachment bytes since the disk was last asked to write
    std::int64_t m_rows = 0;
    bool m_inDateOrder = true;
    bool m_staging = false;
    bool m_aside = false; // rows are kept aside (keepRowsAside())
    bool m_anyDate = false;
    std::optional<std::int64_t> m_lastDate;
    // For takeAddressesSeen(); given up beyond kAddressesKept pairs.
    bool m_addressesKept = true;
    std::vector<AddressSeen> m_addressesSeen;
    std::unordered_set<std::string> m_addressKeys; // address, '\0', thread_id
    RecentTexts<64> m_recentAddressKeys{16384};    // in front of m_addressKeys
    std::string m_addressKey;
    // A person's id by normalised address, and whether they have a name: who
    // person() already found or added (the table itself is still the truth
    // for a name to be given).
    struct KnownPerson {
        std::int64_t id;
        bool named;
    };
    std::unordered_map<std::string, KnownPerson> m_people;
    // A person's id by the address as a source spelt it: readers give the
    // same few addresses for message after message, and finding one here
    // spares normalising it each time. A person's id never changes.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> m_peopleAsSpelt;
    // In front of that map: the spellings met lately.
    RecentTexts<64> m_spelt{16384};
    // Every row of person is in m_people: none was added by a statement, and
    // none was left out for want of room.
    bool m_allPeopleKnown = true;
    // People remembered by person(), so that most lookups need no statement:
    // at most so many, in m_people and in m_peopleAsSpelt.
    std::size_t m_peopleKept = 20000;
    bool m_finished = false;
};
