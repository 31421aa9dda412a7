#include "formats/merge/MergeWriter.h"

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "formats/BackupConversion.h"
#include "formats/SourceKind.h"
#include "formats/merge/JoinedExtra.h"
#include "formats/merge/SameMessage.h"
#include "formats/reading/SourceDatabase.h"
#include "formats/xml/XmlConversion.h"
#include "platform/LocalPath.h"
#include "text/Address.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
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

std::string joinedNumbers(const std::vector<std::int64_t>& numbers) {
    std::string text;
    for (const std::int64_t number : numbers) {
        if (!text.empty())
            text += ',';
        text += std::to_string(number);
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

// The details of message_info that one copy of a message may have and the
// other lack, in the order the source's details statement reads them from
// its third column. The note stays with its own copy: it speaks of that
// copy's text.
constexpr const char* kFilledDetails[] = {"date_sent",      "date_read", "date_delivered", "date_edited",
                                          "date_retracted", "seen",      "sub_id",         "service_center",
                                          "subject",        "locked",    "error_code",     "service",
                                          "sender_id",      nullptr,     "extra"};

// The bit of Source::filled for kFilledDetails[i].
constexpr std::int64_t filledBit(int i) {
    return std::int64_t(1) << i;
}
constexpr int kExtra = int(std::size(kFilledDetails)) - 1;
constexpr int kSender = kExtra - 2;
constexpr std::int64_t kEveryDetail = (filledBit(kExtra) << 1) - 1;

// How `extra` is filled in.
enum class ExtraFill {
    Joined,   // the copy's fields after the kept copy's own, by SQL (joinedExtra() else)
    Given,    // the value given, joined already
    IfAbsent, // the value given, when the kept copy has none
};

// "update message_info set date_sent=coalesce(date_sent,V),..." for the kept
// message ?1, V being `value(i, column)`, of the details in `columns` (bits
// of filledBit()). `extra` keeps the kept copy's fields as they are, in
// their order, and gains after them those only the other copy has.
template <class Value>
std::string fillingDetails(Value value, std::int64_t columns = kEveryDetail,
                           ExtraFill extraFill = ExtraFill::Joined) {
    std::string sql = "update message_info set ";
    for (int i = 0; i < int(std::size(kFilledDetails)); ++i) {
        const char* column = kFilledDetails[i];
        if (!column || (columns & filledBit(i)) == 0)
            continue;
        const std::string v = value(i, column);
        if (sql.back() != ' ')
            sql += ',';
        if (i == kExtra && extraFill == ExtraFill::Given)
            sql += "extra=" + v;
        else if (i == kExtra && extraFill == ExtraFill::Joined)
            sql += "extra=case when extra is null then " + v + " when " + v +
                   " is null or not json_valid(extra) or not json_valid(" + v +
                   ") then extra else json_patch(extra,json_patch(" + v + ",extra)) end";
        else
            sql += std::string(column) + "=coalesce(" + column + "," + v + ")";
    }
    return sql + " where message_id=?1";
}

// A part whose bytes are an attachment, compared by them; the words of a
// text part are the body's, and a layout says nothing of its own.
bool isAttachment(std::string_view contentType) {
    return !contentType.starts_with("text/plain") && contentType != "application/smil";
}

// The bytes of a part of an XML backup that has data, piece by piece.
template <class Take> void eachPiece(const XmlPartView& part, Take take) {
    if (part.bytes) {
        for (const std::string& piece : part.bytes->pieces())
            take(std::string_view(piece));
    } else {
        take(*part.text);
    }
}

// Runs each of the program's own statements on the new backup.
void runAll(BackupFile& out, std::initializer_list<const char*> statements) {
    for (const char* sql : statements) {
        Statement s = out.query(sql);
        while (s.step()) {
        }
    }
}

} // namespace

People::People(BackupFile& out, std::size_t kept) : m_out(out), m_kept(kept) {
    runAll(m_out, {"create temp table merge_person(exact TEXT PRIMARY KEY, suffix TEXT NOT NULL, "
                   "international INTEGER NOT NULL, id INTEGER NOT NULL, address TEXT NOT NULL, "
                   "named INTEGER NOT NULL)",
                   "create index temp.merge_person_by_suffix on merge_person(suffix) where suffix <> ''"});
    m_add = m_out.query("insert into temp.merge_person(exact,suffix,international,id,address,named) "
                        "values(?1,?2,?3,?4,?5,?6)");
    m_named = m_out.query("update temp.merge_person set named=1 where exact=?1");
    m_withExact = m_out.query(
        "select exact,suffix,international,id,address,named from temp.merge_person where exact=?1");
    // In the order they were met, as the first that matches is the one.
    m_withSuffix = m_out.query("select exact,suffix,international,id,address,named from temp.merge_person "
                               "where suffix=?1 and suffix <> '' order by rowid");
}

std::int64_t People::of(std::string_view address, std::optional<std::string_view> name,
                        std::string_view nameSource) {
    const bool naming = name && !name->empty();
    // A spelling met lately is the same person again, unless it now names one who had no name.
    const std::size_t hash = recentTextHash(address);
    if (const auto recent = m_recent.find(hash, address); recent && (!naming || (*recent & 1) != 0))
        return *recent >> 1;
    const AddressKey key = addressKey(address);
    if (key.exact.empty())
        return m_out.person(address, naming ? name : std::nullopt, nameSource);
    if (Known* found = find(key)) {
        // A name from a later source fills in a person who had none.
        if (naming && !found->named) {
            m_out.person(found->address, name, nameSource);
            found->named = true;
            if (const auto heldToo = m_byExact.find(found->key.exact); heldToo != m_byExact.end())
                m_known[heldToo->second].named = true;
            m_named.reset();
            m_named.bindText(1, found->key.exact);
            m_named.step();
        }
        m_recent.keep(hash, address, found->id << 1 | (found->named ? 1 : 0));
        return found->id;
    }
    const std::int64_t id = m_out.person(address, naming ? name : std::nullopt, nameSource);
    m_add.reset();
    m_add.bindText(1, key.exact);
    m_add.bindText(2, key.suffix);
    m_add.bindInt64(3, key.international ? 1 : 0);
    m_add.bindInt64(4, id);
    m_add.bindText(5, address);
    m_add.bindInt64(6, naming ? 1 : 0);
    m_add.step();
    if (allHeld()) {
        m_known.push_back({id, std::string(address), naming, key});
        m_byExact.emplace(key.exact, m_known.size() - 1);
        if (!key.suffix.empty())
            m_bySuffix[key.suffix].push_back(m_known.size() - 1);
    }
    m_recent.keep(hash, address, id << 1 | (naming ? 1 : 0));
    return id;
}

People::Known* People::find(const AddressKey& key) {
    if (const auto exact = m_byExact.find(key.exact); exact != m_byExact.end())
        return &m_known[exact->second];
    if (!allHeld()) {
        m_withExact.reset();
        m_withExact.bindText(1, key.exact);
        if (Known* found = stored(m_withExact, key))
            return found;
    }
    if (key.suffix.empty())
        return nullptr;
    if (!allHeld()) {
        m_withSuffix.reset();
        m_withSuffix.bindText(1, key.suffix);
        return stored(m_withSuffix, key);
    }
    if (const auto suffix = m_bySuffix.find(key.suffix); suffix != m_bySuffix.end()) {
        for (const std::size_t index : suffix->second) {
            if (matchAddressKeys(key, m_known[index].key) != AddressMatch::None)
                return &m_known[index];
        }
    }
    return nullptr;
}

People::Known* People::stored(Statement& rows, const AddressKey& key) {
    while (rows.step()) {
        m_read.key.exact.assign(rows.utf8(0));
        m_read.key.suffix.assign(rows.utf8(1));
        m_read.key.international = rows.int64(2) != 0;
        if (m_read.key.exact != key.exact && matchAddressKeys(key, m_read.key) == AddressMatch::None)
            continue;
        m_read.id = rows.int64(3);
        m_read.address.assign(rows.utf8(4));
        m_read.named = rows.int64(5) != 0;
        rows.reset();
        return &m_read;
    }
    return nullptr;
}

MergeWriter::MergeWriter(BackupFile& out, const std::atomic<bool>& cancel)
    : m_out(out), m_cancel(cancel), m_people(out) {
    runAll(m_out,
           {// The temporary database holds the index and the rows kept aside,
            // appended to and read for copies now and then; the new backup's
            // own tables take only people and attachments' bytes.
            "PRAGMA temp.cache_size=-4096", "PRAGMA main.cache_size=-2048",
            "create temp table merge_index(message_id INTEGER PRIMARY KEY, text_key INTEGER NOT NULL, "
            "second INTEGER, type INTEGER, date INTEGER, parties TEXT NOT NULL, attachments TEXT NOT NULL, "
            "parts TEXT NOT NULL, details INTEGER NOT NULL, reactions INTEGER NOT NULL DEFAULT 0, "
            "filled INTEGER NOT NULL)",
            "create index temp.merge_index_by_key on merge_index(second, text_key)",
            // Numbered as in message_source: one tree to add to, and read in order.
            "create temp table merge_found(message_id INTEGER NOT NULL, seq INTEGER NOT NULL, "
            "source_id INTEGER NOT NULL, exact_key INTEGER NOT NULL, source_table TEXT, source_row INTEGER, "
            "PRIMARY KEY(message_id, seq)) WITHOUT ROWID",
            "create temp table merge_details as select * from message_info where 0"});
    m_lookup = m_out.query("select message_id,type,date,parties,attachments,details,reactions,filled,parts "
                           "from temp.merge_index where text_key=?1 and second is ?2 order by message_id");
    // Every row found to be the message so far, of every source: their count
    // is the next row's seq in message_source.
    m_claims = m_out.query("select source_id,exact_key from temp.merge_found where message_id=?1");
    m_index = m_out.query("insert into temp.merge_index(message_id,text_key,second,type,date,parties,"
                          "attachments,details,reactions,filled,parts) "
                          "values(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
    m_keptParts = m_out.query("select data from message_part_data where part_id=?1 order by seq");
    m_filled = m_out.query("update temp.merge_index set filled=?2 where message_id=?1");
    m_keptExtra = m_out.query("select extra from message_info where message_id=?1");
    m_found = m_out.query("insert into temp.merge_found(message_id,seq,source_id,exact_key,source_table,"
                          "source_row) values(?1,?4,?2,?3,?5,?6)");
    m_infoRow = m_out.query("insert or ignore into message_info(message_id) values(?1)");
}

// What the merge asks of a source about the message being written.
struct MergeWriter::Source {
    virtual ~Source() = default;

    // Reads what is kept beside the row `row` once: `details` and what
    // follows stay on it until the next message.
    virtual void readDetails(std::int64_t row) = 0;
    // The other parties of a message, as it is compared and its conversation found.
    virtual std::vector<std::string> partiesOf(const SourceMessage& message) = 0;
    // The message's conversation as the source describes it, its members
    // people of the new backup.
    virtual ConversationFacts conversation(const SourceMessage& message) = 0;
    // The print (AttachmentPrint) of each attachment of the row.
    virtual std::vector<std::string> attachmentPrints(std::int64_t row) = 0;
    // The bytes of the row's attachment `index`, in the order of its prints.
    virtual bool attachmentBytes(std::int64_t row, std::size_t index, std::string& bytes) = 0;
    // Writes the row's addresses and parts under `id`; each attachment's
    // print and part in `attachments` when it is given.
    virtual void writeAddressesAndParts(BackupFile& out, std::int64_t row, std::int64_t id,
                                        WrittenAttachments* attachments) = 0;
    // The reactions to the row, under `id`; how many.
    virtual int writeReactions(BackupFile& out, std::int64_t row, std::int64_t id) = 0;
    virtual bool hasReactions(std::int64_t row) = 0;

    // detailsKnown and filled, from `details`; `senderUnknown`: the source
    // names a sender who is no person of the new backup.
    void countDetails(bool senderUnknown) {
        const MessageDetails& d = details;
        const bool has[] = {d.dateSent.has_value(),
                            d.dateRead.has_value(),
                            d.dateDelivered.has_value(),
                            d.dateEdited.has_value(),
                            d.dateRetracted.has_value(),
                            d.seen.has_value(),
                            d.subId.has_value(),
                            d.serviceCenter.has_value(),
                            d.subject.has_value(),
                            d.locked.has_value(),
                            d.errorCode.has_value(),
                            d.service.has_value(),
                            d.senderId.has_value() || senderUnknown,
                            d.note.has_value(),
                            d.extra.has_value()};
        static_assert(std::size(has) == std::size(kFilledDetails));
        detailsKnown = 0;
        filled = 0;
        for (int i = 0; i < int(std::size(has)); ++i) {
            if (!has[i])
                continue;
            ++detailsKnown;
            // Who sent it fills in only as a person of the new backup.
            if (kFilledDetails[i] && (i != kSender || d.senderId))
                filled |= filledBit(i);
        }
    }

    std::int64_t id = 0;
    bool converted = false;
    bool streamed = false; // read as it streams, not from a backup
    // Streamed: its conversations, numbered from 1 as the reading numbers
    // them, to the new backup's; 0 for one not met yet.
    std::vector<std::int64_t> threads;
    std::int64_t threadOf(std::int64_t number) const {
        return number > 0 && std::uint64_t(number) < threads.size() ? threads[std::size_t(number)] : 0;
    }
    void mapThread(std::int64_t number, std::int64_t thread) {
        if (number <= 0)
            return;
        if (std::uint64_t(number) >= threads.size())
            threads.resize(std::size_t(number) + 1);
        threads[std::size_t(number)] = thread;
    }
    // The message being written, as readDetails() found it.
    bool detailsRow = false;
    MessageDetails details;  // its sender a person of the new backup
    int detailsKnown = 0;    // its details beyond where it came from, as MessageFacts::detailsKnown
    std::int64_t filled = 0; // a bit (filledBit()) for each detail it has that a copy may fill in
};

namespace {

// A Quillet backup as a source, read through SQL.
struct DatabaseSource : MergeWriter::Source {
    explicit DatabaseSource(const QString& path) : db(path) {
        const QStringList tables = db.tables();
        // A table the source lacks or holds empty (most have no reactions,
        // and a phone's SMS no parts) is not asked about for every row.
        for (const char* table : {"person", "message_info", "message_address", "message_part",
                                  "message_part_data", "reaction", "conversation", "conversation_member"}) {
            has[table] = false;
            if (tables.contains(QLatin1String(table))) {
                Statement any = db.statement(std::string("select exists(select 1 from \"") + table + "\")");
                has[table] = any.step() && any.integer(0) != 0;
            }
        }
    }
    // Whether the source has `table` and a row in it.
    bool holds(const char* table) const { return has.at(table); }

    void readDetails(std::int64_t row) override;
    std::vector<std::string> partiesOf(const SourceMessage& message) override;
    ConversationFacts conversation(const SourceMessage& message) override;
    std::vector<std::string> attachmentPrints(std::int64_t row) override;
    bool attachmentBytes(std::int64_t row, std::size_t index, std::string& bytes) override;
    void writeAddressesAndParts(BackupFile& out, std::int64_t row, std::int64_t id,
                                WrittenAttachments* attachments) override;
    int writeReactions(BackupFile& out, std::int64_t row, std::int64_t id) override;
    bool hasReactions(std::int64_t row) override;
    // The ids of the row's attachments with their bytes, in order.
    std::vector<std::int64_t> attachmentParts(std::int64_t row);

    std::optional<std::int64_t> person(std::optional<std::int64_t> sourceId) const {
        if (!sourceId)
            return std::nullopt;
        const auto found = personOf.find(*sourceId);
        return found == personOf.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    }

    SourceDatabase db;
    std::unordered_map<std::string, bool> has;
    std::unordered_map<std::int64_t, std::int64_t> personOf; // its person ids to the new backup's
    std::unordered_map<std::int64_t, std::string> addressOf; // its person ids to their addresses
    std::unordered_map<std::int64_t, std::vector<std::string>> threadParties; // its conversations' members
    // The row being read, with its details from column kDetailsAt on when
    // the source has any.
    const Statement* current = nullptr;
    static constexpr int kDetailsAt = 9;
    Statement addresses, parts, pieces, reactions, conversationRow, members;
};

} // namespace

namespace {

// An XML backup as a source, read as it streams: it answers about the one
// message read last (take()), its people already among the new backup's. Its
// conversations and their members are those the conversion of the file
// makes, known as far as it has been read; the reading tells them apart by
// their parties as spelt (ConversationNumbering::ByKey), and the merge's own
// numbering (ConversationNumbers) joins the spellings of one number.
struct XmlSource : MergeWriter::Source {
    explicit XmlSource(People& people) : people(people) { streamed = true; }

    // The message the merge asks about next.
    void take(XmlRead& message);

    void readDetails(std::int64_t) override { countDetails(false); }
    std::vector<std::string> partiesOf(const SourceMessage& message) override {
        if (message.thread) {
            if (const auto members = threads.find(*message.thread);
                members != threads.end() && !members->second.addresses.empty())
                return members->second.addresses;
        }
        return rowParties(message.address);
    }
    ConversationFacts conversation(const SourceMessage& message) override {
        ConversationFacts facts;
        if (!message.thread)
            return facts;
        if (const auto members = threads.find(*message.thread); members != threads.end()) {
            facts.group = true;
            facts.members = members->second.people;
        }
        return facts;
    }
    // Each attachment with its bytes, in order.
    void eachAttachment(const std::function<void(const XmlPartView&)>& take) {
        parts.each(read->message, read->parts, [&take](const XmlPartView& part) {
            if (part.hasData() && isAttachment(part.details.contentType.value_or(std::string_view())))
                take(part);
        });
    }
    std::vector<std::string> attachmentPrints(std::int64_t) override {
        if (!printed) {
            prints.clear();
            eachAttachment([this](const XmlPartView& part) {
                AttachmentPrint print;
                eachPiece(part, [&print](std::string_view piece) { print.add(piece.data(), piece.size()); });
                prints.push_back(print.text());
            });
            printed = true;
        }
        return prints;
    }
    bool attachmentBytes(std::int64_t, std::size_t index, std::string& bytes) override {
        bytes.clear();
        std::size_t at = 0;
        bool found = false;
        eachAttachment([&](const XmlPartView& part) {
            if (at++ != index)
                return;
            found = true;
            eachPiece(part, [&bytes](std::string_view piece) { bytes.append(piece); });
        });
        return found;
    }
    void writeAddressesAndParts(BackupFile& out, std::int64_t, std::int64_t id,
                                WrittenAttachments* written) override {
        for (const auto& [seq, person, kind] : addresses)
            out.addAddress(id, seq, person, kind);
        std::vector<std::int64_t> partIds;
        parts.each(read->message, read->parts, [&out, id, &partIds](const XmlPartView& part) {
            BackupFile::Part part_ = out.beginPart(id, part.seq, part.details);
            if (part.hasData() && isAttachment(part.details.contentType.value_or(std::string_view())))
                partIds.push_back(part_.id());
            writeXmlPart(part_, part);
        });
        if (written) {
            written->prints = attachmentPrints(0);
            written->parts = std::move(partIds);
        }
    }
    int writeReactions(BackupFile&, std::int64_t, std::int64_t) override { return 0; }
    bool hasReactions(std::int64_t) override { return false; }

    // A group conversation's members as far as the file has been read.
    struct Members {
        std::vector<std::string> addresses; // as first spelled
        std::vector<std::string> keys;      // normalised, as the conversion tells them apart
        std::vector<std::int64_t> people;
    };

    People& people;
    XmlRead* read = nullptr;
    XmlPartViews parts;
    std::unordered_map<std::int64_t, Members> threads; // the groups
    std::vector<std::tuple<int, std::int64_t, AddressKind>> addresses;
    std::vector<std::string> prints;
    bool printed = false;
};

void XmlSource::take(XmlRead& message) {
    read = &message;
    printed = false;
    detailsRow = true;
    details = message.details.details;
    const MessageParties& parties = message.details.parties;
    // As the conversion writes them: a conversation is a group once any
    // message shows more than one other.
    const std::optional<std::int64_t> thread = message.threadId;
    const bool group = message.details.group || (thread && threads.contains(*thread));
    for (const Party& party : parties.first)
        people.of(party.address, party.name, "xml");
    addresses.clear();
    int seq = 0;
    for (const auto& [address, kind] : parties.addresses)
        addresses.emplace_back(seq++, people.of(address, std::nullopt, {}), kind);
    if (group && thread) {
        Members& members = threads[*thread];
        for (const std::string_view member : parties.members) {
            std::string key = normaliseAddress(member);
            if (std::find(members.keys.begin(), members.keys.end(), key) != members.keys.end())
                continue;
            members.keys.push_back(std::move(key));
            members.addresses.emplace_back(member);
            members.people.push_back(people.of(member, std::nullopt, {}));
        }
    }
    details.senderId.reset();
    if (group && parties.sender)
        details.senderId = people.of(*parties.sender, std::nullopt, {});
}

} // namespace

void MergeWriter::begin(Source& source, std::int64_t sourceId, bool converted) {
    source.id = sourceId;
    source.converted = converted;
    m_sourceMessages = 0;
    m_sourceExactCopies = 0;
}

SourceCounts MergeWriter::readXml(const QString& path, std::int64_t sourceId,
                                  const std::function<void(double)>& progress) {
    XmlSource source(m_people);
    begin(source, sourceId, true);
    SourceMessage message;
    return readXmlMessages(
        path, progress, m_cancel,
        [&](XmlRead& read) {
            source.take(read);
            const BackupRow row = xmlRow(read);
            message.row = m_sourceMessages + 1;
            message.thread = row.threadId;
            message.address.assign(row.address.value_or(std::string_view()));
            message.date = row.date;
            message.dateText = row.dateText ? std::optional<std::string>(*row.dateText) : std::nullopt;
            message.read = row.read;
            message.status = row.status;
            message.type = row.type;
            message.bodyNull = !row.body;
            message.body.assign(row.body.value_or(std::string_view()));
            write(source, message);
            ++m_messages;
            ++m_sourceMessages;
        },
        // The merge takes longer over a message than the reading does: a few
        // batches ahead keep it busy.
        XmlReading{ConversationNumbering::ByKey, 3});
}

void MergeWriter::read(const QString& path, std::int64_t sourceId, bool converted,
                       const std::function<void(double)>& progress) {
    DatabaseSource source(path);
    begin(source, sourceId, converted);
    if (source.holds("person")) {
        Statement people = source.db.statement("select id,address,name,name_source from person order by id");
        while (people.step()) {
            if (people.utf8(1).empty())
                continue;
            source.personOf[people.int64(0)] =
                m_people.of(people.utf8(1), optionalText(people, 2), people.utf8(3));
            source.addressOf[people.int64(0)] = std::string(people.utf8(1));
        }
        // A contact's picture from whichever source has one, the first given.
        if (source.db.columns("person").contains(QLatin1String("photo"))) {
            Statement photos = source.db.statement(
                "select id,photo,photo_type from person where photo is not null order by id");
            Statement photo = m_out.query(
                "update person set photo=?2,photo_type=?3 where id=?1 and photo is null and ?2 is not null");
            while (photos.step()) {
                const auto person = source.personOf.find(photos.int64(0));
                if (person == source.personOf.end())
                    continue;
                photo.reset();
                photo.bindInt64(1, person->second);
                photo.bindValue(2, photos.sqliteValue(1));
                photo.bindValue(3, photos.sqliteValue(2));
                photo.step();
            }
        }
    }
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
        source.conversationRow =
            source.db.statement("select name,is_group,source_id from conversation where thread_id=?1");
    if (source.holds("conversation_member"))
        source.members =
            source.db.statement("select person_id from conversation_member where thread_id=?1 order by seq");

    const QStringList columns = source.db.smsColumns();
    const auto column = [&columns](const char* name) {
        return columns.contains(QLatin1String(name)) ? "s." + std::string(name) : std::string("NULL");
    };
    Statement count = source.db.statement("select count(*) from sms");
    const std::int64_t total = count.step() ? count.int64(0) : 0;
    // Each row's details come with it, read in the same pass.
    const bool details = source.holds("message_info");
    Statement rows = source.db.statement(
        "select s.rowid,s.thread_id,s.address," + column("date") + ",s.date_text," + column("read") + "," +
        column("status") + ",s.type,s.body" +
        (details ? ",i.message_id,i.source_table,i.source_id,i.date_sent,i.date_read,i.date_delivered,"
                   "i.date_edited,i.date_retracted,i.seen,i.sub_id,i.service_center,i.subject,i.locked,"
                   "i.error_code,i.service,i.sender_id,i.note,i.extra from sms as s left join message_info "
                   "as i on i.message_id=s.rowid"
                 : " from sms as s") +
        " order by s.rowid");
    if (details)
        source.current = &rows;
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
    // A source read as it streams knows a group's members only as far as it
    // has been read: each of its conversations stays the one its first
    // message kept found.
    const bool mapped = source.streamed && message.thread;
    std::int64_t thread = 0;
    if (const std::int64_t known = mapped ? source.threadOf(*message.thread) : 0; known != 0) {
        thread = known;
    } else {
        std::vector<std::string_view> views(parties.begin(), parties.end());
        thread = m_threads.numberFor(conversationKey(views));
        if (thread == 0)
            return thread;
        if (mapped)
            source.mapThread(*message.thread, thread);
    }
    const auto [known, isNew] = m_members.try_emplace(thread);
    // The first source to have the conversation gives its name and members;
    // one read as it streams gives them as they come.
    if (!isNew && (!known->second.growing || known->second.source != source.id))
        return thread;
    ThreadMembers& members = known->second;
    const ConversationFacts facts = source.conversation(message);
    members.source = source.id;
    members.growing = source.streamed;
    const bool group = parties.size() > 1 || facts.group;
    if (!group && !facts.name)
        return thread;
    if (!members.written) {
        m_out.setConversation(thread, facts.name, group, facts.sourceKey);
        members.written = true;
    }
    for (const std::int64_t person : facts.members) {
        if (std::find(members.people.begin(), members.people.end(), person) != members.people.end())
            continue;
        m_out.addMember(thread, int(members.people.size()), person);
        members.people.push_back(person);
    }
    return thread;
}

ConversationFacts DatabaseSource::conversation(const SourceMessage& message) {
    ConversationFacts facts;
    if (!message.thread)
        return facts;
    if (conversationRow.isValid()) {
        conversationRow.reset();
        conversationRow.bindInt64(1, *message.thread);
        if (conversationRow.step()) {
            if (!conversationRow.isNull(0))
                facts.name = std::string(conversationRow.utf8(0));
            facts.group = conversationRow.integer(1) != 0;
            if (!conversationRow.isNull(2))
                facts.sourceKey = std::string(conversationRow.utf8(2));
        }
    }
    if (members.isValid()) {
        members.reset();
        members.bindInt64(1, *message.thread);
        while (members.step()) {
            if (const auto who = person(members.int64(0)))
                facts.members.push_back(*who);
        }
    }
    return facts;
}

void DatabaseSource::readDetails(std::int64_t) {
    detailsRow = false;
    details = MessageDetails();
    detailsKnown = 0;
    filled = 0;
    if (!current || current->isNull(kDetailsAt))
        return;
    const Statement& d = *current;
    // The row's details, from the column after its message id.
    const auto at = [](int column) { return kDetailsAt + 1 + column; };
    detailsRow = true;
    details.sourceTable = optionalText(d, at(0));
    details.sourceId = d.optionalInt64(at(1));
    details.dateSent = d.optionalInt64(at(2));
    details.dateRead = d.optionalInt64(at(3));
    details.dateDelivered = d.optionalInt64(at(4));
    details.dateEdited = d.optionalInt64(at(5));
    details.dateRetracted = d.optionalInt64(at(6));
    details.seen = d.optionalInt64(at(7));
    details.subId = d.optionalInt64(at(8));
    details.serviceCenter = optionalText(d, at(9));
    details.subject = optionalText(d, at(10));
    details.locked = d.optionalInt64(at(11));
    details.errorCode = d.optionalInt64(at(12));
    details.service = optionalText(d, at(13));
    details.senderId = person(d.optionalInt64(at(14)));
    details.note = optionalText(d, at(15));
    details.extra = optionalText(d, at(16));
    countDetails(!d.isNull(at(14)) && !details.senderId);
}

std::vector<std::int64_t> DatabaseSource::attachmentParts(std::int64_t row) {
    std::vector<std::int64_t> attachments;
    if (!parts.isValid() || !pieces.isValid())
        return attachments;
    // The parts' ids first: the pieces' statement runs while the parts' waits.
    parts.reset();
    parts.bindInt64(1, row);
    while (parts.step()) {
        if (parts.integer(8) != 0 && isAttachment(parts.utf8(2)))
            attachments.push_back(parts.int64(0));
    }
    return attachments;
}

std::vector<std::string> DatabaseSource::attachmentPrints(std::int64_t row) {
    std::vector<std::string> prints;
    for (const std::int64_t part : attachmentParts(row)) {
        AttachmentPrint print;
        pieces.reset();
        pieces.bindInt64(1, part);
        while (pieces.step()) {
            const std::string_view bytes = pieces.blob(0);
            print.add(bytes.data(), bytes.size());
        }
        prints.push_back(print.text());
    }
    return prints;
}

bool DatabaseSource::attachmentBytes(std::int64_t row, std::size_t index, std::string& bytes) {
    bytes.clear();
    const std::vector<std::int64_t> attachments = attachmentParts(row);
    if (index >= attachments.size())
        return false;
    pieces.reset();
    pieces.bindInt64(1, attachments[index]);
    while (pieces.step())
        bytes.append(pieces.blob(0));
    return true;
}

void MergeWriter::writeBeside(Source& source, std::int64_t row, std::int64_t id,
                              WrittenAttachments* attachments, bool withReactions) {
    if (source.detailsRow)
        m_out.addDetails(id, source.details);
    source.writeAddressesAndParts(m_out, row, id, attachments);
    if (withReactions)
        source.writeReactions(m_out, row, id);
}

void DatabaseSource::writeAddressesAndParts(BackupFile& out, std::int64_t row, std::int64_t id,
                                            WrittenAttachments* attachments) {
    if (addresses.isValid()) {
        Statement& a = addresses;
        a.reset();
        a.bindInt64(1, row);
        while (a.step()) {
            if (const auto who = person(a.optionalInt64(1)))
                out.addAddress(id, a.integer(0), *who, AddressKind(a.integer(2)));
        }
    }
    if (parts.isValid()) {
        // The parts' rows are read first: the pieces' statement runs for each.
        struct PartRow {
            std::int64_t id;
            int seq;
            std::optional<std::string> fields[6]; // content type, name, charset, content id, location, extra
            std::optional<std::int64_t> size;
            bool hasData;
            std::optional<std::string> note;
        };
        std::vector<PartRow> rows;
        Statement& p = this->parts;
        p.reset();
        p.bindInt64(1, row);
        const auto copied = [&p](int column) {
            return p.isNull(column) ? std::nullopt : std::optional<std::string>(p.utf8(column));
        };
        while (p.step())
            rows.push_back({p.int64(0),
                            p.integer(1),
                            {copied(2), copied(3), copied(4), copied(5), copied(6), copied(10)},
                            p.optionalInt64(7),
                            p.integer(8) != 0,
                            copied(9)});
        for (const PartRow& part : rows) {
            PartDetails details;
            std::optional<std::string_view>* targets[] = {&details.contentType,     &details.name,
                                                          &details.charset,         &details.contentId,
                                                          &details.contentLocation, &details.extra};
            for (int i = 0; i < 6; ++i) {
                if (part.fields[i])
                    *targets[i] = *part.fields[i];
            }
            BackupFile::Part written = out.beginPart(id, part.seq, details);
            if (!part.hasData || !pieces.isValid()) {
                written.finish(part.note ? std::string_view(*part.note)
                                         : std::string_view("its data was not in the source"),
                               part.size);
                continue;
            }
            const bool printed = attachments && isAttachment(part.fields[0].value_or(std::string()));
            AttachmentPrint print;
            pieces.reset();
            pieces.bindInt64(1, part.id);
            while (pieces.step()) {
                const std::string_view bytes = pieces.blob(0);
                written.write(bytes.data(), std::int64_t(bytes.size()));
                if (printed)
                    print.add(bytes.data(), bytes.size());
            }
            if (printed) {
                attachments->prints.push_back(print.text());
                attachments->parts.push_back(written.id());
            }
            if (part.note)
                written.finishWith({}, *part.note);
            else
                written.finish();
        }
    }
}

int DatabaseSource::writeReactions(BackupFile& out, std::int64_t row, std::int64_t id) {
    int written = 0;
    if (!reactions.isValid())
        return written;
    Statement& r = reactions;
    r.reset();
    r.bindInt64(1, row);
    while (r.step()) {
        ReactionDetails reaction;
        if (const auto person = personOf.find(r.int64(1)); !r.isNull(1) && person != personOf.end())
            reaction.personId = person->second;
        reaction.fromMe = r.integer(2) != 0;
        reaction.kind = r.utf8(3);
        reaction.removed = r.integer(4) != 0;
        reaction.date = r.optionalInt64(5);
        reaction.text = optionalText(r, 6);
        out.addReaction(id, r.integer(0), reaction);
        ++written;
    }
    return written;
}

bool DatabaseSource::hasReactions(std::int64_t row) {
    if (!reactions.isValid())
        return false;
    reactions.reset();
    reactions.bindInt64(1, row);
    return reactions.step();
}

void MergeWriter::recordFound(Source& source, std::int64_t id, std::int64_t row, std::int64_t exactKey,
                              std::int64_t seq) {
    m_found.reset();
    m_found.bindInt64(1, id);
    m_found.bindInt64(2, source.id);
    m_found.bindInt64(3, exactKey);
    m_found.bindInt64(4, seq);
    // Where the source itself came from, when it was converted for the merge;
    // else its own row.
    std::optional<std::string_view> table;
    std::optional<std::int64_t> sourceRow = row;
    if (source.converted && source.detailsRow && source.details.sourceTable) {
        table = source.details.sourceTable;
        sourceRow = source.details.sourceId;
    }
    m_found.bindText(5, table.value_or("sms"));
    if (sourceRow)
        m_found.bindInt64(6, *sourceRow);
    else
        m_found.bindNull(6);
    m_found.step();
}

void MergeWriter::recordSources() {
    // In the order of message_source's key, so each row goes in at its end.
    Statement s = m_out.query("insert into message_source(message_id,seq,source_id,source_table,source_row) "
                              "select message_id,seq,source_id,source_table,source_row from temp.merge_found "
                              "order by message_id,seq");
    s.step();
}

std::vector<std::string> DatabaseSource::partiesOf(const SourceMessage& message) {
    // A conversation's members are its parties as every kind of source
    // lists them; a row's address may hold the phone's own number too.
    if (message.thread && members.isValid()) {
        const auto [parties, first] = threadParties.try_emplace(*message.thread);
        if (first) {
            members.reset();
            members.bindInt64(1, *message.thread);
            while (members.step()) {
                if (const auto address = addressOf.find(members.int64(0)); address != addressOf.end())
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
    facts.parties = source.partiesOf(message);
    facts.body = message.body;
    facts.date = message.date;
    // A moment on a whole second is taken as one kept to the second: an MMS
    // of the phone's database, of an XML backup and of an older iPhone is.
    facts.secondsOnly = message.date && *message.date % 1000 == 0;
    ComparedMessage compared(facts);
    source.readDetails(message.row);

    // The kept messages this one may be a copy of.
    std::vector<Candidate> candidates;
    m_lookup.reset();
    m_lookup.bindInt64(1, compared.textKey());
    if (const auto second = compared.second())
        m_lookup.bindInt64(2, *second);
    else
        m_lookup.bindNull(2);
    while (m_lookup.step()) {
        Candidate c;
        c.kept.id = m_lookup.int64(0);
        c.facts.type = m_lookup.optionalInt64(1);
        c.facts.date = m_lookup.optionalInt64(2);
        c.facts.secondsOnly = c.facts.date && *c.facts.date % 1000 == 0;
        c.facts.parties = split(m_lookup.utf8(3), kPartySeparator);
        c.facts.attachments = split(m_lookup.utf8(4), ',');
        c.details = m_lookup.int64(5);
        c.reactions = m_lookup.int64(6) != 0;
        c.kept.filled = m_lookup.int64(7);
        for (const std::string& part : split(m_lookup.utf8(8), ','))
            c.parts.push_back(std::stoll(part));
        candidates.push_back(std::move(c));
    }

    const int detailsKnown = source.detailsKnown;
    if (!candidates.empty()) {
        facts.attachments = source.attachmentPrints(message.row);
        facts.detailsKnown = detailsKnown;
        compared.completeWith(facts.attachments, facts.detailsKnown);
        // An exact copy of a row of this source that was kept or found first.
        const Candidate* copyOf = nullptr;
        bool exact = false;
        for (Candidate& c : candidates) {
            if (ComparedMessage::stored(c.facts, compared.textKey(), 0).compare(compared) ==
                    Sameness::Different ||
                !sameBytes(source, message.row, facts.attachments, c))
                continue;
            m_claims.reset();
            m_claims.bindInt64(1, c.kept.id);
            bool claimed = false;
            while (m_claims.step()) {
                ++c.found;
                if (m_claims.int64(0) != source.id)
                    continue;
                claimed = true;
                if (m_claims.int64(1) == compared.exactKey())
                    exact = true;
            }
            if (exact) {
                copyOf = &c;
                break;
            }
            // Every row of a source is kept: one found already by this source is another message.
            if (!claimed && !copyOf)
                copyOf = &c;
        }
        if (copyOf) {
            const Candidate& kept = *copyOf;
            if (exact) {
                ++m_exactCopies;
                ++m_sourceExactCopies;
            } else {
                MessageFacts keptFacts = kept.facts;
                keptFacts.detailsKnown = int(kept.details);
                if (compared.richerThan(ComparedMessage::stored(keptFacts, compared.textKey(), 0))) {
                    // The kept copy's moment to the millisecond is worth more than a second.
                    const bool keepDate = facts.secondsOnly && !keptFacts.secondsOnly;
                    replace(source, message, kept.kept, keepDate, facts, kept.reactions);
                } else {
                    if (keptFacts.secondsOnly && !facts.secondsOnly)
                        sharpenDate(message, kept.kept.id);
                    fillDetails(source, kept.kept);
                    // Reactions only one copy kept (an iPhone's) go with the message kept.
                    if (!kept.reactions && source.writeReactions(m_out, message.row, kept.kept.id) > 0) {
                        m_inFile = 0; // they wait in the writer
                        markReactions(kept.kept.id);
                    }
                }
            }
            recordFound(source, kept.kept.id, message.row, compared.exactKey(), kept.found);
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
    WrittenAttachments attachments;
    writeBeside(source, message.row, id, &attachments, false);
    const bool reactions = source.writeReactions(m_out, message.row, id) > 0;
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
    const std::string prints = joined(attachments.prints, ',');
    const std::string parts = joinedNumbers(attachments.parts);
    m_index.bindText(6, parties);
    m_index.bindText(7, prints);
    m_index.bindInt64(8, detailsKnown);
    m_index.bindInt64(9, reactions ? 1 : 0);
    m_index.bindInt64(10, source.filled);
    m_index.bindText(11, parts);
    m_index.step();
    // The exact key counts the attachments' bytes, known only now.
    compared.completeWith(std::move(attachments.prints), detailsKnown);
    recordFound(source, id, message.row, compared.exactKey(), 0);
}

bool MergeWriter::sameBytes(Source& source, std::int64_t row, const std::vector<std::string>& prints,
                            const Candidate& kept) {
    const std::vector<std::string>& keptPrints = kept.facts.attachments;
    if (prints.empty() || keptPrints.empty())
        return true;
    // Each attachment with a print the kept message has pairs with one of
    // its own; one without is one the kept message lacks, or the other way.
    std::vector<bool> paired(keptPrints.size(), false);
    std::string bytes;
    for (std::size_t i = 0; i < prints.size(); ++i) {
        std::size_t j = 0;
        while (j < keptPrints.size() && (paired[j] || keptPrints[j] != prints[i]))
            ++j;
        if (j == keptPrints.size())
            continue;
        paired[j] = true;
        if (j >= kept.parts.size() || !source.attachmentBytes(row, i, bytes))
            return false;
        inFile(kept.kept.id);
        m_keptParts.reset();
        m_keptParts.bindInt64(1, kept.parts[j]);
        std::size_t at = 0;
        bool same = true;
        while (same && m_keptParts.step()) {
            const std::string_view piece = m_keptParts.blob(0);
            same = piece.size() <= bytes.size() - at &&
                   std::string_view(bytes).substr(at, piece.size()) == piece;
            at += piece.size();
        }
        m_keptParts.reset();
        if (!same || at != bytes.size())
            return false;
    }
    return true;
}

void MergeWriter::inFile(std::int64_t id) {
    if (id <= m_inFile)
        return;
    m_out.writePending();
    m_inFile = m_out.rowCount();
}

Statement& MergeWriter::prepared(Statement& slot, std::string_view sql, std::int64_t id) {
    inFile(id);
    if (!slot.isValid())
        slot = m_out.query(sql);
    else
        slot.reset();
    return slot;
}

std::string MergeWriter::keptExtra(std::int64_t id) {
    inFile(id);
    m_keptExtra.reset();
    m_keptExtra.bindInt64(1, id);
    std::string extra = m_keptExtra.step() ? std::string(m_keptExtra.utf8(0)) : std::string();
    m_keptExtra.reset();
    return extra;
}

void MergeWriter::fillDetails(Source& source, const Kept& kept) {
    const MessageDetails& d = source.details;
    // Only what the kept message lacks, which the index tells, is written:
    // most copies hold nothing it lacks but their extra.
    const std::int64_t lacking = source.filled & ~kept.filled;
    std::int64_t columns = lacking & ~filledBit(kExtra);
    ExtraFill extraFill = ExtraFill::IfAbsent;
    std::string joined;
    if (d.extra && (lacking & filledBit(kExtra)) != 0) {
        columns |= filledBit(kExtra);
    } else if (d.extra) {
        joined = keptExtra(kept.id);
        // Two extras are the same text most often; a conversion's are
        // joined here, others by SQL.
        if (joined != *d.extra) {
            if (std::optional<std::string> both = joinedExtra(joined, *d.extra)) {
                if (*both != joined) {
                    joined = std::move(*both);
                    columns |= filledBit(kExtra);
                    extraFill = ExtraFill::Given;
                }
            } else {
                columns |= filledBit(kExtra);
                extraFill = ExtraFill::Joined;
            }
        }
    }
    if (columns == 0)
        return;
    inFile(kept.id);
    if (kept.filled == 0) { // else it has its row of message_info
        m_infoRow.reset();
        m_infoRow.bindInt64(1, kept.id);
        m_infoRow.step();
    }
    // One statement for each set of details filled in, prepared once.
    const std::int64_t shape = columns | (std::int64_t(extraFill) << (kExtra + 1));
    Statement& fill = m_fills[shape];
    if (!fill.isValid())
        fill = m_out.query(fillingDetails([](int i, const char*) { return "?" + std::to_string(i + 2); },
                                          columns, extraFill));
    fill.reset();
    fill.bindInt64(1, kept.id);
    // As kFilledDetails lists them, from ?2; the note is not among them.
    const auto number = [&fill, columns](int column, std::optional<std::int64_t> value) {
        if ((columns & filledBit(column - 2)) == 0)
            return;
        if (value)
            fill.bindInt64(column, *value);
        else
            fill.bindNull(column);
    };
    const auto text = [&fill, columns](int column, std::optional<std::string_view> value) {
        if ((columns & filledBit(column - 2)) == 0)
            return;
        if (value)
            fill.bindText(column, *value);
        else
            fill.bindNull(column);
    };
    number(2, d.dateSent);
    number(3, d.dateRead);
    number(4, d.dateDelivered);
    number(5, d.dateEdited);
    number(6, d.dateRetracted);
    number(7, d.seen);
    number(8, d.subId);
    text(9, d.serviceCenter);
    text(10, d.subject);
    number(11, d.locked);
    number(12, d.errorCode);
    text(13, d.service);
    number(14, d.senderId);
    text(16, extraFill == ExtraFill::Given ? std::optional<std::string_view>(joined) : d.extra);
    fill.step();
    if (lacking != 0) {
        m_filled.reset();
        m_filled.bindInt64(1, kept.id);
        m_filled.bindInt64(2, kept.filled | source.filled);
        m_filled.step();
    }
}

void MergeWriter::sharpenDate(const SourceMessage& message, std::int64_t id) {
    Statement& row = prepared(m_sharpen[0], "update sms set date=?2,date_text=?3 where _id=?1", id);
    row.bindInt64(1, id);
    row.bindInt64(2, *message.date);
    if (message.dateText)
        row.bindText(3, *message.dateText);
    else
        row.bindNull(3);
    row.step();
    Statement& index = prepared(m_sharpen[1], "update temp.merge_index set date=?2 where message_id=?1", id);
    index.bindInt64(1, id);
    index.bindInt64(2, *message.date);
    index.step();
    m_out.dateChanged();
}

void MergeWriter::markReactions(std::int64_t id) {
    Statement& index = prepared(m_reacted, "update temp.merge_index set reactions=1 where message_id=?1", id);
    index.bindInt64(1, id);
    index.step();
}

void MergeWriter::replace(Source& source, const SourceMessage& message, const Kept& kept, bool keepDate,
                          const MessageFacts& facts, bool keptReactions) {
    const std::int64_t id = kept.id;
    // The kept copy's reactions stay unless this one has its own.
    const bool reactions = source.hasReactions(message.row);
    // The details of the copy it replaces fill in those this one lacks.
    static constexpr const char* kSave[] = {
        "delete from temp.merge_details",
        "insert into temp.merge_details select * from message_info where message_id=?1"};
    for (int i = 0; i < 2; ++i) {
        Statement& s = prepared(m_saveDetails[i], kSave[i], id);
        if (i == 1)
            s.bindInt64(1, id);
        s.step();
    }
    static constexpr const char* kClear[] = {
        "delete from message_part_data where part_id in (select id from message_part where message_id=?1)",
        "delete from message_part where message_id=?1", "delete from message_address where message_id=?1",
        "delete from message_info where message_id=?1", "delete from reaction where message_id=?1"};
    for (int i = 0; i < 5; ++i) {
        if (!reactions && std::string_view(kClear[i]).starts_with("delete from reaction"))
            continue;
        Statement& s = prepared(m_clear[i], kClear[i], id);
        s.bindInt64(1, id);
        s.step();
    }
    Statement& update =
        keepDate ? prepared(m_update[0],
                            "update sms set address=?2,read=?5,status=?6,type=?7,body=?8 where _id=?1", id)
                 : prepared(m_update[1],
                            "update sms set address=?2,date=?3,date_text=?4,read=?5,status=?6,"
                            "type=?7,body=?8 where _id=?1",
                            id);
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
    WrittenAttachments attachments;
    writeBeside(source, message.row, id, &attachments, reactions);
    m_inFile = 0; // what was just written beside it waits in the writer
    Statement& saved = prepared(m_saved, "select exists(select 1 from temp.merge_details)", id);
    const bool hadDetails = saved.step() && saved.integer(0);
    saved.reset(); // no read left open on the temporary table it is about to change
    if (hadDetails) {
        m_infoRow.reset();
        m_infoRow.bindInt64(1, id);
        m_infoRow.step();
        Statement& fill = prepared(m_fillSaved, fillingDetails([](int, const char* column) {
                                       return "(select " + std::string(column) + " from temp.merge_details)";
                                   }),
                                   id);
        fill.bindInt64(1, id);
        fill.step();
    }
    if (reactions && !keptReactions)
        markReactions(id);
    Statement& index = keepDate ? prepared(m_reindex[0],
                                           "update temp.merge_index set type=?2,parties=?3,attachments=?4,"
                                           "details=?5,filled=?7,parts=?8 where message_id=?1",
                                           id)
                                : prepared(m_reindex[1],
                                           "update temp.merge_index set type=?2,parties=?3,attachments=?4,"
                                           "details=?5,filled=?7,parts=?8,date=?6 where message_id=?1",
                                           id);
    index.bindInt64(1, id);
    if (message.type)
        index.bindInt64(2, *message.type);
    else
        index.bindNull(2);
    const std::string parties = joined(facts.parties, kPartySeparator);
    const std::string prints = joined(attachments.prints, ',');
    const std::string parts = joinedNumbers(attachments.parts);
    index.bindText(3, parties);
    index.bindText(4, prints);
    index.bindText(8, parts);
    index.bindInt64(5, facts.detailsKnown);
    if (!keepDate) {
        if (message.date)
            index.bindInt64(6, *message.date);
        else
            index.bindNull(6);
    }
    index.bindInt64(7, kept.filled | source.filled);
    index.step();
}
