#pragma once

// The writing side of a merge: the messages of Quillet backups and of XML
// backups as they stream, read one after another, into the new backup, each
// once.

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/RecentTexts.h"
#include "formats/merge/SameMessage.h"
#include "formats/reading/SourceReader.h"
#include "store/Statement.h"
#include "text/Address.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The people of the new backup, one per address as contacts are matched:
// "+44 7700 900123" from one source and "07700 900123" from another are one.
class People {
public:
    // Up to `kept` people are held in memory; all of them, and any beyond,
    // are in the new backup's temporary database, where a person not held is
    // found. The merge's memory stays the same however many people there are.
    static constexpr std::size_t kKept = 20000;
    explicit People(BackupFile& out, std::size_t kept = kKept);

    std::int64_t of(std::string_view address, std::optional<std::string_view> name,
                    std::string_view nameSource);

private:
    struct Known {
        std::int64_t id;
        std::string address; // as first written, by which the writer finds them
        bool named;
        AddressKey key;
    };

    // The person the key matches: the one of the same exact key, else the
    // first met whose number matches; held in memory, or read into m_read.
    Known* find(const AddressKey& key);
    // The first of `rows` that matches `key`, read into m_read.
    Known* stored(Statement& rows, const AddressKey& key);
    // Whether every person is held in memory.
    bool allHeld() const { return m_known.size() < m_kept; }

    BackupFile& m_out;
    std::size_t m_kept;
    std::vector<Known> m_known;
    std::unordered_map<std::string, std::size_t> m_byExact;
    std::unordered_map<std::string, std::vector<std::size_t>> m_bySuffix;
    Statement m_add, m_named, m_withExact, m_withSuffix;
    Known m_read;
    // The spellings met lately: each person's id, shifted, and whether they are named.
    RecentTexts<64> m_recent{4096};
};

// A conversation as a source describes it.
struct ConversationFacts {
    std::optional<std::string> name;
    bool group = false;
    std::optional<std::string> sourceKey;
    std::vector<std::int64_t> members; // people of the new backup
};

struct SourceMessage {
    std::int64_t row = 0;
    std::optional<std::int64_t> thread;
    std::string address;
    std::optional<std::int64_t> date;
    std::optional<std::string> dateText;
    std::optional<std::int64_t> read;
    std::optional<std::int64_t> status;
    std::optional<std::int64_t> type;
    std::string body;
    bool bodyNull = false;
};

// What was written of a message's attachments with their bytes, in order:
// each one's print (AttachmentPrint) and its part in the new backup.
struct WrittenAttachments {
    std::vector<std::string> prints;
    std::vector<std::int64_t> parts;
};

// Writes the messages of the sources into the new backup, each once. The
// index of what is kept, and of which source found what, is kept in the new
// backup's temporary database, on disk.

class MergeWriter {
public:
    MergeWriter(BackupFile& out, const std::atomic<bool>& cancel);

    // Reads every message of the Quillet backup at `path` as source number `sourceId`.
    // `converted`: the backup was made from the source for the merge, and
    // its rows are named by where its conversion found them.
    void read(const QString& path, std::int64_t sourceId, bool converted,
              const std::function<void(double)>& progress);

    // Reads every message of the XML backup at `path` as source number
    // `sourceId` as the file streams, without converting it first. What the
    // reading found; a file cut short ends early (SourceCounts::truncated).
    SourceCounts readXml(const QString& path, std::int64_t sourceId,
                         const std::function<void(double)>& progress);

    // Records every row of every source read, as found, in message_source:
    // once, when the sources are read.
    void recordSources();

    std::int64_t messages() const { return m_messages; }
    std::int64_t kept() const { return m_kept; }
    std::int64_t exactCopies() const { return m_exactCopies; }
    std::int64_t sourceExactCopies() const { return m_sourceExactCopies; }
    std::int64_t sourceMessages() const { return m_sourceMessages; }
    std::int64_t conversations() const { return m_threads.count(); }

    // What the merge asks of a source; public for the kinds of source.
    struct Source;

private:
    // What the kept message `id` holds of the details a copy may fill in.
    struct Kept {
        std::int64_t id = 0;
        std::int64_t filled = 0; // a bit per detail it has, as Source::filled
    };
    // A kept message the one being written may be a copy of.
    struct Candidate {
        Kept kept;
        MessageFacts facts;
        std::int64_t details;
        bool reactions;
        std::int64_t found = 0;          // rows found to be it so far
        std::vector<std::int64_t> parts; // of its attachments, as facts.attachments
    };
    // The next source to be read, numbered `sourceId`.
    void begin(Source& source, std::int64_t sourceId, bool converted);
    void write(Source& source, const SourceMessage& message);
    // Writes the message's details (as Source::readDetails() found them),
    // addresses, parts and reactions under `id`; what it wrote of the
    // attachments in `attachments` when it is given.
    void writeBeside(Source& source, std::int64_t row, std::int64_t id, WrittenAttachments* attachments,
                     bool withReactions = true);
    // Whether the attachments of the row that have a print alike among the
    // kept message's hold the same bytes as those: prints only narrow.
    bool sameBytes(Source& source, std::int64_t row, const std::vector<std::string>& prints,
                   const Candidate& kept);
    std::int64_t threadFor(Source& source, const SourceMessage& message,
                           const std::vector<std::string>& parties);
    // `seq`: how many rows of the sources were found to be the message before this one.
    void recordFound(Source& source, std::int64_t id, std::int64_t row, std::int64_t exactKey,
                     std::int64_t seq);
    // Puts the richer copy `message` in the place of the kept message.
    void replace(Source& source, const SourceMessage& message, const Kept& kept, bool keepDate,
                 const MessageFacts& facts, bool keptReactions);
    void markReactions(std::int64_t id);
    // The details the copy being written has and the kept message lacks go in beside its own.
    void fillDetails(Source& source, const Kept& kept);
    // The extra of the kept message `id`; empty when it has none.
    std::string keptExtra(std::int64_t id);
    // Gives the kept message `id`, known to the second, the moment of its copy to the millisecond.
    void sharpenDate(const SourceMessage& message, std::int64_t id);
    // The kept message `id`, and what was written beside it, in the file for
    // a statement about it; the rows the writer holds are written only when
    // they may be among them.
    void inFile(std::int64_t id);
    // The statement `sql` on the new backup in `slot`, prepared the first
    // time and reset after, for a statement about the kept message `id`.
    Statement& prepared(Statement& slot, std::string_view sql, std::int64_t id);

    BackupFile& m_out;
    const std::atomic<bool>& m_cancel;
    People m_people;
    ConversationNumbers m_threads;
    // Each conversation's members written, and the source that gave them.
    struct ThreadMembers {
        std::vector<std::int64_t> people;
        std::int64_t source = 0;
        bool growing = false; // the source is still giving them
        bool written = false; // its row of `conversation`
    };
    std::unordered_map<std::int64_t, ThreadMembers> m_members;
    Statement m_lookup, m_claims, m_index, m_found, m_infoRow, m_filled, m_keptExtra, m_keptParts;
    // Prepared when first needed: the steps of a richer copy's replacing, and
    // of a sharper date.
    Statement m_saveDetails[2], m_clear[5], m_update[2], m_saved, m_fillSaved, m_reindex[2], m_sharpen[2],
        m_reacted;
    // Filling in details, one statement for each set of them (fillDetails()).
    std::unordered_map<std::int64_t, Statement> m_fills;
    std::int64_t m_inFile = 0; // every message up to this id is in the file, not waiting in the writer
    std::int64_t m_messages = 0, m_kept = 0, m_exactCopies = 0;
    std::int64_t m_sourceMessages = 0, m_sourceExactCopies = 0;
};
