#include "formats/merge/BackupMerge.h"

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "backup/FileHash.h"
#include "formats/BackupConversion.h"
#include "formats/SourceKind.h"
#include "formats/merge/SameMessage.h"
#include "formats/reading/SourceDatabase.h"
#include "platform/LocalPath.h"
#include "text/Address.h"
#include "text/TextRules.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Between the parties of a message kept in the index; no address holds it.
constexpr char kPartySeparator = '\x1f';

std::optional<std::string_view> optionalText(const Statement& s, int column) {
    if (s.isNull(column))
        return std::nullopt;
    return s.utf8(column);
}

// The parties of a row's `address`: a group's are joined by ", " (or by "~"
// as an XML backup keeps them).
std::vector<std::string> rowParties(std::string_view address) {
    std::vector<std::string> parties;
    std::size_t start = 0;
    while (start <= address.size()) {
        std::size_t end = address.find_first_of(",~", start);
        if (end == std::string_view::npos)
            end = address.size();
        std::string_view party = address.substr(start, end - start);
        while (!party.empty() && party.front() == ' ')
            party.remove_prefix(1);
        while (!party.empty() && party.back() == ' ')
            party.remove_suffix(1);
        if (!party.empty())
            parties.emplace_back(party);
        start = end + 1;
    }
    return parties;
}

std::string joined(const std::vector<std::string>& items, char separator) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += separator;
        text += item;
    }
    return text;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> items;
    if (text.empty())
        return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        items.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return items;
        start = end + 1;
    }
}

// A part whose bytes are an attachment, compared by them; the words of a
// text part are the body's, and a layout says nothing of its own.
bool isAttachment(std::string_view contentType) {
    return !contentType.starts_with("text/plain") && contentType != "application/smil";
}

// The people of the new backup, one per address as contacts are matched:
// "+44 7700 900123" from one source and "07700 900123" from another are one
// person. Grows with the people, never with the messages.
class People {
public:
    explicit People(BackupFile& out) : m_out(out) {}

    std::int64_t of(std::string_view address, std::optional<std::string_view> name,
                    std::string_view nameSource) {
        const bool naming = name && !name->empty();
        const AddressKey key = addressKey(QString::fromUtf8(address.data(), qsizetype(address.size())));
        if (const std::optional<std::size_t> found = find(key)) {
            Known& known = m_known[*found];
            // A name from a later source fills in a person who had none.
            if (naming && !known.named) {
                m_out.person(known.address, name, nameSource);
                known.named = true;
            }
            return known.id;
        }
        const std::int64_t id = m_out.person(address, naming ? name : std::nullopt, nameSource);
        if (key.exact.empty())
            return id;
        m_known.push_back({id, std::string(address), naming, key});
        m_byExact.emplace(key.exact, m_known.size() - 1);
        if (!key.suffix.empty())
            m_bySuffix[key.suffix].push_back(m_known.size() - 1);
        return id;
    }

private:
    struct Known {
        std::int64_t id;
        std::string address; // as first written, by which the writer finds them
        bool named;
        AddressKey key;
    };

    std::optional<std::size_t> find(const AddressKey& key) const {
        if (key.exact.empty())
            return std::nullopt;
        if (const auto exact = m_byExact.find(key.exact); exact != m_byExact.end())
            return exact->second;
        if (const auto suffix = m_bySuffix.find(key.suffix);
            !key.suffix.empty() && suffix != m_bySuffix.end()) {
            for (const std::size_t index : suffix->second) {
                if (matchAddressKeys(key, m_known[index].key) != AddressMatch::None)
                    return index;
            }
        }
        return std::nullopt;
    }

    BackupFile& m_out;
    std::vector<Known> m_known;
    std::unordered_map<std::string, std::size_t> m_byExact;
    std::unordered_map<std::string, std::vector<std::size_t>> m_bySuffix;
};

// Where a source came from, as merge_source keeps it.
struct SourceRecord {
    std::string kind;
    std::string name;
    std::optional<std::int64_t> size;
    std::optional<std::string> sha256;
};

// One message of a source, as far as the decision needs it.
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

// Writes the messages of Quillet backups into the new one, each once. The
// index of what is kept, and of which source found what, is kept in the
// writer's temporary database, on disk.
class MergeWriter {
public:
    MergeWriter(BackupFile& out, const std::atomic<bool>& cancel)
        : m_out(out), m_cancel(cancel), m_people(out) {
        for (const char* sql :
             {"PRAGMA temp.cache_size=-4096",
              "create temp table merge_index(message_id INTEGER PRIMARY KEY, text_key INTEGER NOT NULL, "
              "second INTEGER, type INTEGER, date INTEGER, parties TEXT NOT NULL, attachments TEXT NOT NULL, "
              "details INTEGER NOT NULL, reactions INTEGER NOT NULL DEFAULT 0)",
              "create index temp.merge_index_by_key on merge_index(text_key, second)",
              "create temp table merge_found(message_id INTEGER NOT NULL, source_id INTEGER NOT NULL, "
              "exact_key INTEGER NOT NULL)",
              "create index temp.merge_found_by_message on merge_found(message_id, source_id)"}) {
            Statement s = m_out.query(sql);
            while (s.step()) {
            }
        }
        m_lookup = m_out.query(
            "select message_id,type,date,parties,attachments,details,reactions from temp.merge_index "
            "where text_key=?1 and second is ?2 order by message_id");
        m_claims = m_out.query("select exact_key from temp.merge_found where message_id=?1 and source_id=?2");
        m_index = m_out.query("insert into temp.merge_index(message_id,text_key,second,type,date,parties,"
                              "attachments,details,reactions) values(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
        m_found =
            m_out.query("insert into temp.merge_found(message_id,source_id,exact_key) values(?1,?2,?3)");
        m_sourceRow =
            m_out.query("insert into message_source(message_id,seq,source_id,source_table,source_row) "
                        "values(?1,(select count(*) from message_source where message_id=?1),?2,?3,?4)");
    }

    // Reads every message of the Quillet backup at `path` as source number `sourceId`.
    // `converted`: the backup was made from the source for the merge, and
    // its rows are named by where its conversion found them.
    void read(const QString& path, std::int64_t sourceId, bool converted,
              const std::function<void(double)>& progress);

    std::int64_t messages() const { return m_messages; }
    std::int64_t kept() const { return m_kept; }
    std::int64_t exactCopies() const { return m_exactCopies; }
    std::int64_t sourceExactCopies() const { return m_sourceExactCopies; }
    std::int64_t sourceMessages() const { return m_sourceMessages; }
    std::int64_t conversations() const { return m_threads.count(); }

private:
    struct Source;
    void write(Source& source, const SourceMessage& message);
    // Writes the message's details, addresses, parts and reactions under
    // `id`; the SHA-256 of each attachment in `digests` when it is given.
    void writeBeside(Source& source, std::int64_t row, std::int64_t id, std::vector<std::string>* digests,
                     bool withReactions = true);
    // The reactions to the message, under `id`; how many.
    int writeReactions(Source& source, std::int64_t row, std::int64_t id);
    bool hasReactions(Source& source, std::int64_t row);
    std::vector<std::string> attachmentDigests(Source& source, std::int64_t row);
    // How many of the message's details its source gave: of two copies, the one with more is kept.
    int detailsOf(Source& source, std::int64_t row);
    // The other parties of a message, as it is compared and its conversation found.
    std::vector<std::string> partiesOf(Source& source, const SourceMessage& message);
    std::int64_t threadFor(Source& source, const SourceMessage& message,
                           const std::vector<std::string>& parties);
    void recordFound(Source& source, std::int64_t id, std::int64_t row, std::int64_t exactKey);
    // Puts the richer copy `message` in the place of the kept message `id`.
    void replace(Source& source, const SourceMessage& message, std::int64_t id, bool keepDate,
                 const MessageFacts& facts, bool keptReactions);
    void markReactions(std::int64_t id);
    // Gives the kept message `id`, known to the second, the moment of its copy to the millisecond.
    void sharpenDate(const SourceMessage& message, std::int64_t id);

    BackupFile& m_out;
    const std::atomic<bool>& m_cancel;
    People m_people;
    ConversationNumbers m_threads;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> m_members; // each conversation's written
    Statement m_lookup, m_claims, m_index, m_found, m_sourceRow;
    std::int64_t m_messages = 0, m_kept = 0, m_exactCopies = 0;
    std::int64_t m_sourceMessages = 0, m_sourceExactCopies = 0;
};

// A source being read: its statements and how its ids map to the new backup's.
struct MergeWriter::Source {
    explicit Source(const QString& path) : db(path) {
        const QStringList tables = db.tables();
        for (const char* table : {"person", "message_info", "message_address", "message_part",
                                  "message_part_data", "reaction", "conversation", "conversation_member"})
            has[table] = tables.contains(QLatin1String(table));
    }
    bool holds(const char* table) const { return has.at(table); }

    SourceDatabase db;
    std::int64_t id = 0;
    bool converted = false;
    std::unordered_map<std::string, bool> has;
    std::unordered_map<std::int64_t, std::int64_t> personOf; // its person ids to the new backup's
    std::unordered_map<std::int64_t, std::string> addressOf; // its person ids to their addresses
    std::unordered_map<std::int64_t, std::vector<std::string>> threadParties; // its conversations' members
    Statement details, addresses, parts, pieces, reactions, conversation, members;
};

void MergeWriter::read(const QString& path, std::int64_t sourceId, bool converted,
                       const std::function<void(double)>& progress) {
    Source source(path);
    source.id = sourceId;
    source.converted = converted;
    m_sourceMessages = 0;
    m_sourceExactCopies = 0;
    if (source.holds("person")) {
        Statement people = source.db.statement("select id,address,name,name_source from person order by id");
        while (people.step()) {
            if (people.utf8(1).empty())
                continue;
            source.personOf[people.int64(0)] =
                m_people.of(people.utf8(1), optionalText(people, 2), people.utf8(3));
            source.addressOf[people.int64(0)] = std::string(people.utf8(1));
        }
    }
    if (source.holds("message_info"))
        source.details = source.db.statement(
            "select "
            "source_table,source_id,date_sent,date_read,date_delivered,date_edited,date_retracted,seen,"
            "sub_id,service_center,subject,locked,error_code,service,sender_id,note,extra from message_info "
            "where message_id=?1");
    if (source.holds("message_address"))
        source.addresses = source.db.statement(
            "select seq,person_id,kind from message_address where message_id=?1 order by seq");
    if (source.holds("message_part")) {
        source.parts = source.db.statement(
            "select id,seq,content_type,name,charset,content_id,content_location,size,has_data,note,extra "
            "from message_part where message_id=?1 order by seq");
        if (source.holds("message_part_data"))
            source.pieces =
                source.db.statement("select data from message_part_data where part_id=?1 order by seq");
    }
    if (source.holds("reaction"))
        source.reactions = source.db.statement("select seq,person_id,from_me,kind,removed,date,text from "
                                               "reaction where message_id=?1 order by seq");
    if (source.holds("conversation"))
        source.conversation =
            source.db.statement("select name,is_group,source_id from conversation where thread_id=?1");
    if (source.holds("conversation_member"))
        source.members =
            source.db.statement("select person_id from conversation_member where thread_id=?1 order by seq");

    const QStringList columns = source.db.smsColumns();
    const auto column = [&columns](const char* name) {
        return columns.contains(QLatin1String(name)) ? std::string(name) : std::string("NULL");
    };
    Statement count = source.db.statement("select count(*) from sms");
    const std::int64_t total = count.step() ? count.int64(0) : 0;
    Statement rows = source.db.statement("select rowid,thread_id,address," + column("date") + ",date_text," +
                                         column("read") + "," + column("status") +
                                         ",type,body from sms "
                                         "order by rowid");
    SourceMessage message;
    while (rows.step()) {
        if (m_cancel.load(std::memory_order_relaxed))
            throw ConversionError("cancelled");
        message.row = rows.int64(0);
        message.thread = rows.optionalInt64(1);
        message.address.assign(rows.utf8(2));
        message.date = rows.optionalInt64(3);
        message.dateText = rows.isNull(4) ? std::nullopt : std::optional<std::string>(rows.utf8(4));
        message.read = rows.optionalInt64(5);
        message.status = rows.optionalInt64(6);
        message.type = rows.optionalInt64(7);
        message.bodyNull = rows.isNull(8);
        message.body.assign(rows.utf8(8));
        write(source, message);
        ++m_messages;
        if (++m_sourceMessages % 256 == 0 && progress && total)
            progress(double(m_sourceMessages) / double(total));
    }
}

std::int64_t MergeWriter::threadFor(Source& source, const SourceMessage& message,
                                    const std::vector<std::string>& parties) {
    std::vector<std::string_view> views(parties.begin(), parties.end());
    const std::int64_t thread = m_threads.numberFor(conversationKey(views));
    if (thread == 0 || m_members.contains(thread))
        return thread;
    // The first source to have the conversation gives its name and members.
    std::vector<std::int64_t>& members = m_members[thread];
    std::optional<std::string> name, sourceKey;
    bool group = parties.size() > 1;
    if (message.thread && source.conversation.isValid()) {
        source.conversation.reset();
        source.conversation.bindInt64(1, *message.thread);
        if (source.conversation.step()) {
            if (!source.conversation.isNull(0))
                name = std::string(source.conversation.utf8(0));
            group = group || source.conversation.integer(1) != 0;
            if (!source.conversation.isNull(2))
                sourceKey = std::string(source.conversation.utf8(2));
        }
    }
    if (group || name) {
        m_out.setConversation(thread, name, group, sourceKey);
        if (message.thread && source.members.isValid()) {
            source.members.reset();
            source.members.bindInt64(1, *message.thread);
            while (source.members.step()) {
                const auto person = source.personOf.find(source.members.int64(0));
                if (person == source.personOf.end() ||
                    std::find(members.begin(), members.end(), person->second) != members.end())
                    continue;
                m_out.addMember(thread, int(members.size()), person->second);
                members.push_back(person->second);
            }
        }
    }
    return thread;
}

int MergeWriter::detailsOf(Source& source, std::int64_t row) {
    int known = 0;
    if (source.details.isValid()) {
        source.details.reset();
        source.details.bindInt64(1, row);
        if (source.details.step()) {
            // The dates, flags and words beyond where it came from.
            for (int column = 2; column < 17; ++column)
                known += source.details.isNull(column) ? 0 : 1;
        }
    }
    return known;
}

std::vector<std::string> MergeWriter::attachmentDigests(Source& source, std::int64_t row) {
    std::vector<std::string> digests;
    if (!source.parts.isValid() || !source.pieces.isValid())
        return digests;
    // The parts' ids first: the pieces' statement runs while the parts' waits.
    std::vector<std::int64_t> attachments;
    source.parts.reset();
    source.parts.bindInt64(1, row);
    while (source.parts.step()) {
        if (source.parts.integer(8) != 0 && isAttachment(source.parts.utf8(2)))
            attachments.push_back(source.parts.int64(0));
    }
    for (const std::int64_t part : attachments) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        source.pieces.reset();
        source.pieces.bindInt64(1, part);
        while (source.pieces.step()) {
            const std::string_view bytes = source.pieces.blob(0);
            hash.addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        }
        digests.push_back(hash.result().toHex().toStdString());
    }
    return digests;
}

void MergeWriter::writeBeside(Source& source, std::int64_t row, std::int64_t id,
                              std::vector<std::string>* digests, bool withReactions) {
    const auto person = [&source](std::optional<std::int64_t> sourceId) -> std::optional<std::int64_t> {
        if (!sourceId)
            return std::nullopt;
        const auto found = source.personOf.find(*sourceId);
        return found == source.personOf.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    };
    if (source.details.isValid()) {
        Statement& d = source.details;
        d.reset();
        d.bindInt64(1, row);
        if (d.step()) {
            MessageDetails details;
            details.sourceTable = optionalText(d, 0);
            details.sourceId = d.optionalInt64(1);
            details.dateSent = d.optionalInt64(2);
            details.dateRead = d.optionalInt64(3);
            details.dateDelivered = d.optionalInt64(4);
            details.dateEdited = d.optionalInt64(5);
            details.dateRetracted = d.optionalInt64(6);
            details.seen = d.optionalInt64(7);
            details.subId = d.optionalInt64(8);
            details.serviceCenter = optionalText(d, 9);
            details.subject = optionalText(d, 10);
            details.locked = d.optionalInt64(11);
            details.errorCode = d.optionalInt64(12);
            details.service = optionalText(d, 13);
            details.senderId = person(d.optionalInt64(14));
            details.note = optionalText(d, 15);
            details.extra = optionalText(d, 16);
            m_out.addDetails(id, details);
        }
    }
    if (source.addresses.isValid()) {
        Statement& a = source.addresses;
        a.reset();
        a.bindInt64(1, row);
        while (a.step()) {
            if (const auto who = person(a.optionalInt64(1)))
                m_out.addAddress(id, a.integer(0), *who, AddressKind(a.integer(2)));
        }
    }
    if (source.parts.isValid()) {
        // The parts' rows are read first: the pieces' statement runs for each.
        struct PartRow {
            std::int64_t id;
            int seq;
            std::optional<std::string> fields[6]; // content type, name, charset, content id, location, extra
            std::optional<std::int64_t> size;
            bool hasData;
            std::optional<std::string> note;
        };
        std::vector<PartRow> parts;
        Statement& p = source.parts;
        p.reset();
        p.bindInt64(1, row);
        const auto copied = [&p](int column) {
            return p.isNull(column) ? std::nullopt : std::optional<std::string>(p.utf8(column));
        };
        while (p.step())
            parts.push_back({p.int64(0),
                             p.integer(1),
                             {copied(2), copied(3), copied(4), copied(5), copied(6), copied(10)},
                             p.optionalInt64(7),
                             p.integer(8) != 0,
                             copied(9)});
        for (const PartRow& part : parts) {
            PartDetails details;
            std::optional<std::string_view>* targets[] = {&details.contentType,     &details.name,
                                                          &details.charset,         &details.contentId,
                                                          &details.contentLocation, &details.extra};
            for (int i = 0; i < 6; ++i) {
                if (part.fields[i])
                    *targets[i] = *part.fields[i];
            }
            BackupFile::Part written = m_out.beginPart(id, part.seq, details);
            if (!part.hasData || !source.pieces.isValid()) {
                written.finish(part.note ? std::string_view(*part.note)
                                         : std::string_view("its data was not in the source"),
                               part.size);
                continue;
            }
            const bool hashed = digests && isAttachment(part.fields[0].value_or(std::string()));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            source.pieces.reset();
            source.pieces.bindInt64(1, part.id);
            while (source.pieces.step()) {
                const std::string_view bytes = source.pieces.blob(0);
                written.write(bytes.data(), std::int64_t(bytes.size()));
                if (hashed)
                    hash.addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
            }
            if (hashed)
                digests->push_back(hash.result().toHex().toStdString());
            if (part.note)
                written.finishWith({}, *part.note);
            else
                written.finish();
        }
    }
    if (withReactions)
        writeReactions(source, row, id);
}

int MergeWriter::writeReactions(Source& source, std::int64_t row, std::int64_t id) {
    int written = 0;
    if (!source.reactions.isValid())
        return written;
    Statement& r = source.reactions;
    r.reset();
    r.bindInt64(1, row);
    while (r.step()) {
        ReactionDetails reaction;
        if (const auto person = source.personOf.find(r.int64(1));
            !r.isNull(1) && person != source.personOf.end())
            reaction.personId = person->second;
        reaction.fromMe = r.integer(2) != 0;
        reaction.kind = r.utf8(3);
        reaction.removed = r.integer(4) != 0;
        reaction.date = r.optionalInt64(5);
        reaction.text = optionalText(r, 6);
        m_out.addReaction(id, r.integer(0), reaction);
        ++written;
    }
    return written;
}

bool MergeWriter::hasReactions(Source& source, std::int64_t row) {
    if (!source.reactions.isValid())
        return false;
    source.reactions.reset();
    source.reactions.bindInt64(1, row);
    return source.reactions.step();
}

void MergeWriter::recordFound(Source& source, std::int64_t id, std::int64_t row, std::int64_t exactKey) {
    m_found.reset();
    m_found.bindInt64(1, id);
    m_found.bindInt64(2, source.id);
    m_found.bindInt64(3, exactKey);
    m_found.step();
    // Where the source itself came from, when it was converted for the merge;
    // else its own row.
    std::optional<std::string> table;
    std::optional<std::int64_t> sourceRow = row;
    if (source.converted && source.details.isValid()) {
        source.details.reset();
        source.details.bindInt64(1, row);
        if (source.details.step() && !source.details.isNull(0)) {
            table = std::string(source.details.utf8(0));
            sourceRow = source.details.optionalInt64(1);
        }
    }
    m_sourceRow.reset();
    m_sourceRow.bindInt64(1, id);
    m_sourceRow.bindInt64(2, source.id);
    if (table)
        m_sourceRow.bindText(3, *table);
    else
        m_sourceRow.bindText(3, "sms");
    if (sourceRow)
        m_sourceRow.bindInt64(4, *sourceRow);
    else
        m_sourceRow.bindNull(4);
    m_sourceRow.step();
}

std::vector<std::string> MergeWriter::partiesOf(Source& source, const SourceMessage& message) {
    // A conversation's members are its parties as every kind of source
    // lists them; a row's address may hold the phone's own number too.
    if (message.thread && source.members.isValid()) {
        const auto [parties, first] = source.threadParties.try_emplace(*message.thread);
        if (first) {
            source.members.reset();
            source.members.bindInt64(1, *message.thread);
            while (source.members.step()) {
                if (const auto address = source.addressOf.find(source.members.int64(0));
                    address != source.addressOf.end())
                    parties->second.push_back(address->second);
            }
        }
        if (!parties->second.empty())
            return parties->second;
    }
    return rowParties(message.address);
}

void MergeWriter::write(Source& source, const SourceMessage& message) {
    MessageFacts facts;
    facts.type = message.type;
    facts.parties = partiesOf(source, message);
    facts.body = message.body;
    facts.date = message.date;
    // A moment on a whole second is taken as one kept to the second: an MMS
    // of the phone's database, of an XML backup and of an older iPhone is.
    facts.secondsOnly = message.date && *message.date % 1000 == 0;
    ComparedMessage compared(facts);

    // The kept messages this one may be a copy of.
    struct Candidate {
        std::int64_t id;
        MessageFacts facts;
        std::int64_t details;
        bool reactions;
    };
    std::vector<Candidate> candidates;
    m_lookup.reset();
    m_lookup.bindInt64(1, compared.textKey());
    if (const auto second = compared.second())
        m_lookup.bindInt64(2, *second);
    else
        m_lookup.bindNull(2);
    while (m_lookup.step()) {
        Candidate c;
        c.id = m_lookup.int64(0);
        c.facts.type = m_lookup.optionalInt64(1);
        c.facts.date = m_lookup.optionalInt64(2);
        c.facts.secondsOnly = c.facts.date && *c.facts.date % 1000 == 0;
        c.facts.parties = split(m_lookup.utf8(3), kPartySeparator);
        c.facts.attachments = split(m_lookup.utf8(4), ',');
        c.details = m_lookup.int64(5);
        c.reactions = m_lookup.int64(6) != 0;
        candidates.push_back(std::move(c));
    }

    int detailsKnown = 0;
    if (!candidates.empty()) {
        facts.attachments = attachmentDigests(source, message.row);
        facts.detailsKnown = detailsKnown = detailsOf(source, message.row);
        compared = ComparedMessage(facts);
        // An exact copy of a row of this source that was kept or found first.
        std::optional<std::int64_t> copyOf;
        bool exact = false;
        for (const Candidate& c : candidates) {
            if (ComparedMessage::stored(c.facts, compared.textKey(), 0).compare(compared) ==
                Sameness::Different)
                continue;
            m_claims.reset();
            m_claims.bindInt64(1, c.id);
            m_claims.bindInt64(2, source.id);
            bool claimed = false;
            while (m_claims.step()) {
                claimed = true;
                if (m_claims.int64(0) == compared.exactKey())
                    exact = true;
            }
            if (exact) {
                copyOf = c.id;
                break;
            }
            // Every row of a source is kept: one found already by this source is another message.
            if (!claimed && !copyOf)
                copyOf = c.id;
        }
        if (copyOf) {
            if (exact) {
                ++m_exactCopies;
                ++m_sourceExactCopies;
            } else {
                const Candidate& kept = *std::find_if(candidates.begin(), candidates.end(),
                                                      [&](const Candidate& c) { return c.id == *copyOf; });
                MessageFacts keptFacts = kept.facts;
                keptFacts.detailsKnown = int(kept.details);
                if (compared.richerThan(ComparedMessage::stored(keptFacts, compared.textKey(), 0))) {
                    // The kept copy's moment to the millisecond is worth more than a second.
                    const bool keepDate = facts.secondsOnly && !keptFacts.secondsOnly;
                    replace(source, message, *copyOf, keepDate, facts, kept.reactions);
                } else {
                    if (keptFacts.secondsOnly && !facts.secondsOnly)
                        sharpenDate(message, *copyOf);
                    // Reactions only one copy kept (an iPhone's) go with the message kept.
                    if (!kept.reactions && writeReactions(source, message.row, *copyOf) > 0)
                        markReactions(*copyOf);
                }
            }
            recordFound(source, *copyOf, message.row, compared.exactKey());
            return;
        }
    }

    const std::int64_t thread = threadFor(source, message, facts.parties);
    for (const std::string& party : facts.parties)
        m_people.of(party, std::nullopt, {});
    BackupRow row;
    row.threadId = thread;
    row.address = message.address;
    row.date = message.date;
    if (message.dateText)
        row.dateText = *message.dateText;
    row.read = message.read;
    row.status = message.status;
    row.type = message.type;
    if (!message.bodyNull)
        row.body = message.body;
    const std::int64_t id = m_out.append(row);
    ++m_kept;
    std::vector<std::string> digests;
    writeBeside(source, message.row, id, &digests, false);
    const bool reactions = writeReactions(source, message.row, id) > 0;
    if (candidates.empty())
        detailsKnown = detailsOf(source, message.row);
    m_index.reset();
    m_index.bindInt64(1, id);
    m_index.bindInt64(2, compared.textKey());
    if (const auto second = compared.second())
        m_index.bindInt64(3, *second);
    else
        m_index.bindNull(3);
    if (message.type)
        m_index.bindInt64(4, *message.type);
    else
        m_index.bindNull(4);
    if (message.date)
        m_index.bindInt64(5, *message.date);
    else
        m_index.bindNull(5);
    const std::string parties = joined(facts.parties, kPartySeparator);
    const std::string attachments = joined(digests, ',');
    m_index.bindText(6, parties);
    m_index.bindText(7, attachments);
    m_index.bindInt64(8, detailsKnown);
    m_index.bindInt64(9, reactions ? 1 : 0);
    m_index.step();
    // The exact key counts the attachments' bytes, known only now.
    facts.attachments = digests;
    recordFound(source, id, message.row, ComparedMessage(facts).exactKey());
}

void MergeWriter::sharpenDate(const SourceMessage& message, std::int64_t id) {
    Statement row = m_out.query("update sms set date=?2,date_text=?3 where _id=?1");
    row.bindInt64(1, id);
    row.bindInt64(2, *message.date);
    if (message.dateText)
        row.bindText(3, *message.dateText);
    else
        row.bindNull(3);
    row.step();
    Statement index = m_out.query("update temp.merge_index set date=?2 where message_id=?1");
    index.bindInt64(1, id);
    index.bindInt64(2, *message.date);
    index.step();
    m_out.dateChanged();
}

void MergeWriter::markReactions(std::int64_t id) {
    Statement index = m_out.query("update temp.merge_index set reactions=1 where message_id=?1");
    index.bindInt64(1, id);
    index.step();
}

void MergeWriter::replace(Source& source, const SourceMessage& message, std::int64_t id, bool keepDate,
                          const MessageFacts& facts, bool keptReactions) {
    // The kept copy's reactions stay unless this one has its own.
    const bool reactions = hasReactions(source, message.row);
    for (const char* sql :
         {"delete from message_part_data where part_id in (select id from message_part where message_id=?1)",
          "delete from message_part where message_id=?1", "delete from message_address where message_id=?1",
          "delete from message_info where message_id=?1", "delete from reaction where message_id=?1"}) {
        if (!reactions && std::string_view(sql).starts_with("delete from reaction"))
            continue;
        Statement s = m_out.query(sql);
        s.bindInt64(1, id);
        s.step();
    }
    Statement update =
        m_out.query(keepDate ? "update sms set address=?2,read=?5,status=?6,type=?7,body=?8 where _id=?1"
                             : "update sms set address=?2,date=?3,date_text=?4,read=?5,status=?6,"
                               "type=?7,body=?8 where _id=?1");
    update.bindInt64(1, id);
    update.bindText(2, message.address);
    if (!keepDate) {
        if (message.date)
            update.bindInt64(3, *message.date);
        else
            update.bindNull(3);
        if (message.dateText)
            update.bindText(4, *message.dateText);
        else
            update.bindNull(4);
    }
    const auto bindNumber = [&update](int index, std::optional<std::int64_t> value) {
        if (value)
            update.bindInt64(index, *value);
        else
            update.bindNull(index);
    };
    if (!keepDate)
        m_out.dateChanged();
    bindNumber(5, message.read);
    bindNumber(6, message.status);
    bindNumber(7, message.type);
    if (message.bodyNull)
        update.bindNull(8);
    else
        update.bindText(8, message.body);
    update.step();
    std::vector<std::string> digests;
    writeBeside(source, message.row, id, &digests, reactions);
    if (reactions && !keptReactions)
        markReactions(id);
    Statement index =
        m_out.query(keepDate ? "update temp.merge_index set type=?2,parties=?3,attachments=?4,details=?5 "
                               "where message_id=?1"
                             : "update temp.merge_index set type=?2,parties=?3,attachments=?4,details=?5,"
                               "date=?6 where message_id=?1");
    index.bindInt64(1, id);
    if (message.type)
        index.bindInt64(2, *message.type);
    else
        index.bindNull(2);
    const std::string parties = joined(facts.parties, kPartySeparator);
    const std::string attachments = joined(digests, ',');
    index.bindText(3, parties);
    index.bindText(4, attachments);
    index.bindInt64(5, facts.detailsKnown);
    if (!keepDate) {
        if (message.date)
            index.bindInt64(6, *message.date);
        else
            index.bindNull(6);
    }
    index.step();
}

// merge_source's row for a source: what its own conversion recorded for a
// source converted here, the file itself for a Quillet backup.
SourceRecord recordOf(const QString& source, const QString& readFrom, SourceKind kind,
                      const std::atomic<bool>& cancel) {
    SourceRecord record;
    if (kind != SourceKind::QuilletBackup) {
        const SourceDatabase staged(readFrom);
        Statement s = staged.statement(
            "select source_kind,source_name,source_size,source_sha256 from conversion where id=1");
        if (s.step()) {
            record.kind = s.utf8(0);
            record.name = s.utf8(1);
            record.size = s.optionalInt64(2);
            if (!s.isNull(3))
                record.sha256 = std::string(s.utf8(3));
        }
        return record;
    }
    record.kind = "Quillet backup";
    record.name = QFileInfo(source).fileName().toStdString();
    record.size = QFileInfo(source).size();
    if (std::string sha = fileSha256(source, &cancel); !sha.empty())
        record.sha256 = std::move(sha);
    return record;
}

} // namespace

QString MergeResult::summary() const {
    QString text = QStringLiteral("%1 from %2: %3 kept, %4")
                       .arg(TextRules::counted(messages, "message", "messages"),
                            TextRules::counted(sources, "source", "sources"))
                       .arg(kept)
                       .arg(TextRules::counted(copies, "copy", "copies"));
    if (exactCopies)
        text += QStringLiteral(" (%1 %2 inside one source)")
                    .arg(exactCopies)
                    .arg(QLatin1String(exactCopies == 1 ? "an exact copy" : "exact copies"));
    return text;
}

BackupMerge::BackupMerge(QStringList sources, QString destination)
    : m_sources(std::move(sources)), m_destination(std::move(destination)) {}

void BackupMerge::cancel() {
    // Called from a signal handler too: atomics only, no lock.
    m_cancel.store(true);
    ++m_cancelling;
    if (BackupConversion* conversion = m_converting.load())
        conversion->cancel();
    --m_cancelling;
}

void BackupMerge::converting(BackupConversion* conversion) {
    m_converting.store(conversion);
    if (conversion && m_cancel.load())
        conversion->cancel();
    // A cancel() that found the conversion ends before it goes.
    while (!conversion && m_cancelling.load() != 0)
        std::this_thread::yield();
}

void BackupMerge::report(double fraction) {
    if (!m_progress || (fraction - m_reported < 0.001 && fraction < 1.0))
        return;
    m_reported = fraction;
    m_progress(fraction);
}

MergeResult BackupMerge::run() {
    MergeResult result;
    m_reported = -1;
    const auto failed = [&result](const QString& reason) {
        result.status = MergeResult::Status::Failed;
        result.error = reason;
        return result;
    };
    if (m_sources.isEmpty())
        return failed(QStringLiteral("no source was given"));
    std::vector<SourceKind> kinds;
    for (const QString& source : m_sources) {
        const SourceInfo info = identifySource(source);
        if (info.kind == SourceKind::Unsupported)
            return failed(QStringLiteral("%1: %2").arg(displayLocalPath(source), info.reason));
        kinds.push_back(info.kind);
    }
    const QString folder = QFileInfo(QFileInfo(m_destination).absoluteFilePath()).absolutePath();
    QString current;
    try {
        // A dry run writes the new backup where no one sees it, and removes it.
        std::unique_ptr<QTemporaryDir> dryRunFolder;
        QString target = m_destination;
        if (m_dryRun) {
            if (QFileInfo::exists(m_destination) || QFileInfo(m_destination).isSymLink())
                throw ConversionError(m_destination.toStdString() +
                                      " already exists; Quillet does not replace it");
            dryRunFolder = std::make_unique<QTemporaryDir>();
            if (!dryRunFolder->isValid())
                throw ConversionError("no temporary folder could be made for the dry run");
            target = dryRunFolder->filePath(QStringLiteral("merge.quillet.db"));
        }
        BackupFile out(target, &m_cancel);
        // Sources of other kinds are converted beside the new backup, where
        // there is room for it, one at a time.
        QTemporaryDir staging(
            QDir(m_dryRun ? dryRunFolder->path() : folder).filePath(QStringLiteral(".quillet-merge-XXXXXX")));
        if (!staging.isValid())
            throw ConversionError("cannot write in the folder " + displayLocalPath(folder).toStdString());
        std::vector<SourceRecord> records;
        std::vector<std::pair<std::int64_t, std::int64_t>> counts; // messages, exact copies, per source
        {
            MergeWriter writer(out, m_cancel);
            const double share = 0.95 / double(m_sources.size());
            for (qsizetype i = 0; i < m_sources.size(); ++i) {
                current = m_sources[i];
                const double from = share * double(i);
                QString readFrom = current;
                const bool converted = kinds[std::size_t(i)] != SourceKind::QuilletBackup;
                if (converted) {
                    readFrom = staging.filePath(QString::number(i + 1) + QStringLiteral(".quillet.db"));
                    BackupConversion conversion(current, readFrom);
                    conversion.setOnTruncation(BackupConversion::OnTruncation::Keep);
                    conversion.setProgressCallback([&](double f) { report(from + share * 0.6 * f); });
                    converting(&conversion);
                    ConversionResult staged;
                    try {
                        staged = conversion.run();
                    } catch (...) {
                        converting(nullptr);
                        throw;
                    }
                    converting(nullptr);
                    if (staged.status == ConversionResult::Status::Cancelled)
                        throw ConversionError("cancelled");
                    // A source cut short fails the merge: what it holds past
                    // that point would be missing without a word.
                    if (staged.status == ConversionResult::Status::Failed ||
                        staged.status == ConversionResult::Status::Truncated)
                        throw ConversionError(staged.error.toStdString());
                }
                records.push_back(recordOf(current, readFrom, kinds[std::size_t(i)], m_cancel));
                writer.read(readFrom, std::int64_t(i + 1), converted,
                            [&](double f) { report(from + share * (converted ? 0.6 + 0.4 * f : f)); });
                counts.emplace_back(writer.sourceMessages(), writer.sourceExactCopies());
                if (converted)
                    unlinkLocalPath(readFrom);
            }
            current.clear();
            result.messages = writer.messages();
            result.kept = writer.kept();
            result.exactCopies = writer.exactCopies();
            result.conversations = writer.conversations();
        }
        result.sources = m_sources.size();
        result.copies = result.messages - result.kept;
        for (const char* sql : {"drop table temp.merge_index", "drop table temp.merge_found"}) {
            Statement s = out.query(sql);
            s.step();
        }
        Statement source =
            out.query("insert into merge_source(id,source_kind,source_name,source_size,source_sha256,"
                      "messages,exact_copies) values(?1,?2,?3,?4,?5,?6,?7)");
        for (std::size_t i = 0; i < records.size(); ++i) {
            source.reset();
            source.bindInt64(1, std::int64_t(i + 1));
            source.bindText(2, records[i].kind);
            source.bindText(3, records[i].name);
            if (records[i].size)
                source.bindInt64(4, *records[i].size);
            else
                source.bindNull(4);
            if (records[i].sha256)
                source.bindText(5, *records[i].sha256);
            else
                source.bindNull(5);
            source.bindInt64(6, counts[i].first);
            source.bindInt64(7, counts[i].second);
            source.step();
        }
        source = Statement();
        ConversionRecord record;
        record.sourceKind = "merge";
        record.sourceName = TextRules::counted(result.sources, "backup", "backups");
        record.messages = result.kept;
        record.conversations = result.conversations;
        record.notes << result.summary();
        out.recordConversion(record);
        out.finish([this](double f) { report(0.95 + 0.05 * f); });
        if (m_dryRun)
            out.discard();
        else
            out.commit();
        report(1.0);
        result.status = MergeResult::Status::Done;
        return result;
    } catch (const ConversionError& error) {
        MergeResult ended;
        if (m_cancel.load(std::memory_order_relaxed)) {
            ended.status = MergeResult::Status::Cancelled;
            return ended;
        }
        ended.status = MergeResult::Status::Failed;
        ended.error = current.isEmpty() ? QString::fromStdString(error.what())
                                        : QStringLiteral("%1: %2").arg(displayLocalPath(current),
                                                                       QString::fromStdString(error.what()));
        return ended;
    }
}
