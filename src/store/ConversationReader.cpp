/*
 * Reads one conversation of a backup for the views. reload() collects each row's id and date,
 * sorted by date, and the caption address, which is the greatest address. Within a byte budget it
 * can also keep every row's texts in one compact buffer. message() reads one message by id through
 * `m_fetch` and caches it. Sequence walks the rows in index order, reading either the kept texts
 * or a statement ordered by rowid, and falls back to reading each message alone on an error.
 * `m_fetch` and `m_rows` are filled only by reload(), so reload() must run before message(),
 * holds() or a Sequence.
 */
#include "store/ConversationReader.h"

#include "store/DatabaseError.h"
#include "store/MessageCounts.h"
#include "store/RowidName.h"
#include "text/Address.h"
#include "text/CaseFold.h"

#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

// The cache's cost is in kilobytes of text.
constexpr int kCacheCostKb = 4 * 1024;

// `limit 0` returns no rows; the statement is prepared only to learn the table's column names.
bool hasColumn(sqlite3* db, const char* column) {
    Statement st(db, QStringLiteral("select * from sms limit 0"));
    return st.columnIndex(QLatin1String(column)) >= 0;
}

// The condition that picks the conversation's rows, with the key bound
// as ?1 when it has one.
QString threadCondition(const QVariant& key, bool hasThread) {
    // Without a thread_id column, the whole table is treated as one conversation.
    if (!hasThread)
        return QStringLiteral("1=1");
    // An invalid or null key picks the rows whose thread_id is NULL, with nothing bound; callers
    // bind ?1 only under the same test.
    return key.isValid() && !key.isNull() ? QStringLiteral("thread_id=?1")
                                          : QStringLiteral("thread_id is null");
}

} // namespace

std::vector<MessagePartInfo> ConversationMessage::attachments() const {
    std::vector<MessagePartInfo> shown;
    for (const MessagePartInfo& part : parts) {
        if (!part.isText() && !part.isLayout())
            shown.push_back(part);
    }
    return shown;
}

ConversationReader::ConversationReader(sqlite3* db, QVariant threadKey)
    : m_db(db), m_threadKey(std::move(threadKey)), m_details(db) {
    // The cost unit is kilobytes, so the cache holds about 4 MB of message text, measured as in
    // message().
    m_cache.setMaxCost(kCacheCostKb);
}

ConversationReader::~ConversationReader() = default;

std::optional<QVariant> ConversationReader::threadForAddress(sqlite3* db, const QString& address) {
    // A caption is the greatest address of its conversation, so only the
    // conversations with a message from exactly that address can have it:
    // two passes over the table rather than the tree's whole grouping. They
    // are tried in the tree's order.
    {
        Statement candidates(db, QStringLiteral("select distinct thread_id from sms where address=?1 "
                                                "order by thread_id"));
        candidates.bind(1, address);
        // `is ?1` also matches NULL, so a candidate whose thread_id is NULL is checked like any
        // other.
        Statement greatest(db, QStringLiteral("select max(address) from sms where thread_id is ?1"));
        while (candidates.step()) {
            const QVariant key = candidates.value(0);
            greatest.reset();
            greatest.bind(1, key); // NULL for an invalid key
            if (greatest.step() && greatest.text(0) == address)
                return key;
        }
    }
    // Written another way: the tree's own grouping, matched by number.
    Statement st(db, QLatin1String(MessageCounts::kConversations));
    // An address that normalises to nothing could match any number that also normalises to
    // nothing, so it finds no conversation.
    const std::string wanted = normaliseAddress(address.toStdString());
    if (wanted.empty())
        return std::nullopt;
    while (st.step()) {
        // Column 0 of the grouping is compared with the address, and column 2 is returned as the
        // conversation's key.
        if (normaliseAddress(st.utf8(0)) == wanted)
            return st.value(2);
    }
    return std::nullopt;
}

std::optional<QVariant> ConversationReader::threadOfMessage(sqlite3* db, std::int64_t id) {
    Statement st(db, QStringLiteral("select thread_id from sms where %1=?1").arg(rowidName(db)));
    st.bind(1, qint64(id));
    if (!st.step())
        return std::nullopt;
    return st.value(0);
}

void ConversationReader::reload(std::size_t keepTextBytes) {
    // Everything is cleared first, so an exception below leaves an empty reader rather than old
    // rows with a stale fetch statement.
    m_rows.clear();
    m_kept.reset();
    m_cache.clear();
    m_fetch = Statement();
    m_address.clear();
    m_group = false;

    m_rowid = rowidName(m_db);
    m_hasDate = hasColumn(m_db, "date");
    m_hasThread = hasColumn(m_db, "thread_id");
    const bool hasDateText = hasColumn(m_db, "date_text");
    m_dateText = hasDateText ? QStringLiteral("date_text") : QStringLiteral("null");
    // This is computed before any select, because it decides whether the kept texts carry senders.
    const bool groupByDetails = isGroupByDetails();

    // The texts, when kept, come with the rows: the columns are read only
    // for the conversation's rows, the senders from the backup's own tables.
    const auto select = [&](bool texts, bool senders) {
        // The column order is 0 rowid, 1 date, 2 address, then 3 date_text, 4 type and 5 body when
        // texts are kept, then 6 to 8 the sender's id, address and name; KeptTexts::add() reads by
        // these positions.
        QString columns = QStringLiteral("s.%1,%2,s.address")
                              .arg(m_rowid, m_hasDate ? QStringLiteral("s.date") : QStringLiteral("null"));
        QString from = QStringLiteral("sms s");
        if (texts)
            columns += hasDateText ? QStringLiteral(",s.date_text,s.type,s.body")
                                   : QStringLiteral(",null,s.type,s.body");
        if (senders) {
            columns += QStringLiteral(",p.id,p.address,p.name");
            from += QStringLiteral(" left join message_info i on i.message_id=s.%1 "
                                   "left join person p on p.id=i.sender_id")
                        .arg(m_rowid);
        }
        return Statement(m_db, QStringLiteral("select %1 from %2 where %3")
                                   .arg(columns, from, threadCondition(m_threadKey, m_hasThread)));
    };
    std::optional<KeptTexts> kept;
    Statement st;
    if (keepTextBytes > 0) {
        kept.emplace();
        kept->withSenders = groupByDetails;
        // The kept offsets are 32-bit, so the buffer can never exceed the uint32 range, whatever
        // budget is asked for.
        keepTextBytes = std::min<std::size_t>(keepTextBytes, std::numeric_limits<std::uint32_t>::max());
        // The join with message_info and person can fail on a damaged backup; dropping `kept` then
        // selects the plain columns below.
        try {
            st = select(true, kept->withSenders);
        } catch (const DatabaseError&) {
            // The senders' tables are damaged: the Sequence reads each message as it can.
            kept.reset();
        }
    }
    if (!kept)
        st = select(false, false);
    if (m_hasThread && m_threadKey.isValid() && !m_threadKey.isNull())
        st.bind(1, m_threadKey);
    std::string greatest;
    bool anyAddress = false;
    std::vector<Row> rows;
    bool sorted = true;
    while (st.step()) {
        // The fields are id, date, hasDate and the index into the kept texts.
        Row row{st.int64(0), 0, false, 0};
        // The date's storage class is checked, so a text or NULL date counts as missing rather
        // than being read as 0.
        const int kind = sqlite3_column_type(st.handle(), 1);
        if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) {
            row.date = st.int64(1);
            row.hasDate = true;
        }
        if (!rows.empty()) {
            const Row& before = rows.back();
            // Undated rows must come before dated ones, and dates must not decrease; for example
            // dates 5 then NULL, or 9 then 4, mark the list unsorted.
            if (before.hasDate > row.hasDate || (row.hasDate && before.hasDate && before.date > row.date))
                sorted = false;
        }
        if (kept) {
            // This is the index the message will get in `kept->messages`, taken before add()
            // appends it.
            row.kept = std::uint32_t(kept->messages.size());
            // Past the budget, the texts are read again when asked for.
            if (!kept->add(st, keepTextBytes))
                kept.reset();
        }
        rows.push_back(row);
        // The caption is the greatest address, compared as UTF-8 bytes, just as max(address)
        // compares them in threadForAddress(); rows with a NULL address are skipped.
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 2))) {
            const std::string_view address(text, size_t(sqlite3_column_bytes(st.handle(), 2)));
            if (!anyAddress || address > greatest)
                greatest.assign(address);
            anyAddress = true;
        }
    }
    if (!sorted) {
        // Rows without a date first, as the engine orders NULL; ties keep table order.
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (a.hasDate != b.hasDate)
                return !a.hasDate;
            return a.date < b.date;
        });
    }
    m_rows = std::move(rows);
    m_kept = std::move(kept);
    m_address = QString::fromStdString(greatest);

    // The single-row fetch used by read() and holds(): column 0 address, 1 date text, 2 type, 3
    // body.
    m_fetch = Statement(
        m_db, QStringLiteral("select address,%1,type,body from sms where %2=?1").arg(m_dateText, m_rowid));
    // A `~` in the caption means several joined addresses, so the conversation counts as a group
    // even when the backup's tables say nothing.
    m_group = groupByDetails || m_address.contains(QLatin1Char('~'));
}

// Whether the backup's own tables say the conversation is a group: it lists
// more than one member, or marks it so.
bool ConversationReader::isGroupByDetails() {
    bool ok = false;
    const qint64 thread = m_threadKey.toLongLong(&ok);
    // Only an integer thread key can name one of the backup's conversations.
    if (!ok || !m_details.available())
        return false;
    if (m_details.members(thread).size() > 1)
        return true;
    try {
        Statement group(m_db, QStringLiteral("select is_group from conversation where thread_id=?1"));
        group.bind(1, thread);
        if (group.step() && group.integer(0) != 0)
            return true;
    } catch (const DatabaseError&) {
        // Without the table, the members and the address decide.
    }
    return false;
}

bool ConversationReader::KeptTexts::add(const Statement& row, std::size_t budget) {
    // The columns: rowid, date, address, date_text, type, body, and the sender's id, address, name.
    constexpr std::array<int, Fields> kColumn = {2, 3, 5, 7, 8};
    Message message{};
    message.type = row.integer(4);
    // A sender is recorded only when the sender join ran and the person's id is not NULL.
    message.hasSender = withSenders && !row.isNull(6);
    for (int field = 0; field < Fields; ++field) {
        // `bounds[f]` is where field f starts and `bounds[f+1]` where it ends, so a NULL field
        // takes no bytes and its length comes out as zero.
        message.bounds[size_t(field)] = std::uint32_t(utf8.size());
        // NULL has no data, where an empty text has.
        const std::string_view text =
            field >= SenderAddress && !withSenders ? std::string_view() : row.utf8(kColumn[size_t(field)]);
        if (!text.data()) {
            message.nulls |= std::uint8_t(1U << field);
            continue;
        }
        // `utf8.size()` never exceeds the budget, because text is appended only when it fits, so
        // the subtraction cannot wrap; with a budget of 10, 8 bytes used and a 3-byte text, 3 > 2
        // fails.
        if (text.size() > budget - utf8.size())
            return false;
        utf8.append(text);
    }
    message.bounds[Fields] = std::uint32_t(utf8.size());
    messages.push_back(message);
    return true;
}

std::string_view ConversationReader::KeptTexts::field(const Message& message, Field field) const {
    // A NULL field gives an empty view; its bit in `nulls` is the only thing that tells it apart
    // from an empty text.
    if (message.nulls & (1U << field))
        return {};
    return std::string_view(utf8).substr(message.bounds[size_t(field)],
                                         message.bounds[size_t(field) + 1] - message.bounds[size_t(field)]);
}

std::optional<std::int64_t> ConversationReader::dateAt(int index) const {
    const Row& row = m_rows.at(index);
    return row.hasDate ? std::optional<std::int64_t>(row.date) : std::nullopt;
}

std::shared_ptr<const ConversationMessage> ConversationReader::message(int index) {
    const std::int64_t id = m_rows.at(index).id;
    if (auto* cached = m_cache.object(id))
        return *cached;
    std::shared_ptr<const ConversationMessage> message = read(id);
    const std::optional<std::int64_t> date = dateAt(index);
    // The shared message is const, so a copy takes the date from the sorted row when the stored
    // row gave none.
    if (date && !message->date) {
        auto copy = std::make_shared<ConversationMessage>(*message);
        copy->date = date;
        message = copy;
    }
    // A message larger than the whole cache is handed out but not kept.
    const int cost = std::max<int>(1, int((message->body.size() * 2 + message->address.size() * 2) / 1024));
    if (cost <= m_cache.maxCost())
        m_cache.insert(id, new std::shared_ptr<const ConversationMessage>(message), cost);
    return message;
}

std::shared_ptr<const ConversationMessage> ConversationReader::read(std::int64_t id) {
    auto message = std::make_shared<ConversationMessage>();
    message->id = id;
    try {
        m_fetch.reset();
        m_fetch.bind(1, qint64(id));
        // No row means the message was deleted since reload(); it is returned marked as gone.
        if (!m_fetch.step()) {
            message->gone = true;
            m_fetch.reset();
            return message;
        }
        message->address = m_fetch.text(0);
        message->dateText = m_fetch.text(1);
        message->type = m_fetch.integer(2);
        message->body = m_fetch.text(3);
        m_fetch.reset();
        if (m_details.available()) {
            message->parts = m_details.parts(id);
            message->hasAttachments = !message->attachments().empty();
            message->facts = m_details.facts(id);
        }
        // The sender is looked up only for received messages (type 1) in a group, and only when
        // the backup has its own tables.
        addSender(*message, m_group && message->type == 1 && m_details.available() ? m_details.sender(id)
                                                                                   : std::nullopt);
    } catch (const DatabaseError&) {
        // Unreadable just now (locked, damaged): shown empty, read again later.
        m_fetch.reset();
    }
    return message;
}

// Who sent a received message in a group: the person the backup names, or
// else the message's own address when it is one person's.
void ConversationReader::addSender(ConversationMessage& message,
                                   const std::optional<PersonInfo>& sender) const {
    // Only received messages in a group show a sender.
    if (!m_group || message.type != 1)
        return;
    if (sender) {
        message.senderAddress = sender->address;
        message.senderName = sender->name.isEmpty() ? sender->address : sender->name;
    }
    // Without a named sender, a single address, one with no `~`, is shown as both the sender's
    // name and address.
    if (message.senderName.isEmpty() && !message.address.contains(QLatin1Char('~')))
        message.senderName = message.senderAddress = message.address;
}

ConversationReader::Sequence::Sequence(ConversationReader& reader) : m_reader(reader) {
    try {
        // If open() throws, `m_inOrder` stays false and at() reads each message alone through the
        // reader.
        m_inOrder = open();
    } catch (const DatabaseError&) {
        m_inOrder = false;
    }
}

ConversationReader::Sequence::~Sequence() = default;

bool ConversationReader::Sequence::open() {
    // The parts and facts walkers exist only when the backup has its tables; readRow() and
    // readKept() test for them.
    if (m_reader.m_details.available()) {
        m_parts = std::make_unique<BackupDetails::PartsInOrder>(m_reader.m_details);
        m_facts = std::make_unique<BackupDetails::FactsInOrder>(m_reader.m_details);
    }
    // Kept texts need no statement: readKept() reads them by index.
    if (m_reader.m_kept)
        return true;
    // The table keeps a converted backup's rows in date order, so its order
    // is the conversation's; a file from elsewhere may not.
    const std::vector<Row>& rows = m_reader.m_rows;
    // The statement below is ordered by rowid, while the Sequence is asked in date order; walking
    // both together works only when ids strictly ascend along the rows.
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i - 1].id >= rows[i].id)
            return false;
    }
    const QString& rowid = m_reader.m_rowid;
    const bool senders = m_reader.m_group && m_reader.m_details.available();
    const QString join = senders ? QStringLiteral(" left join message_info i on i.message_id=s.%1 "
                                                  "left join person p on p.id=i.sender_id")
                                       .arg(rowid)
                                 : QString();
    // The columns are 0 rowid, 1 address, 2 date text, 3 type, 4 body, then 5 to 7 the sender's
    // id, address and name in a group.
    m_rows = Statement(
        m_reader.m_db,
        QStringLiteral("select s.%1,s.address,%2,s.type,s.body%3 from sms s%4 where %5 order by s.%1")
            .arg(rowid, m_reader.m_dateText, senders ? QStringLiteral(",p.id,p.address,p.name") : QString(),
                 join, threadCondition(m_reader.m_threadKey, m_reader.m_hasThread)));
    if (m_reader.m_hasThread && m_reader.m_threadKey.isValid() && !m_reader.m_threadKey.isNull())
        m_rows.bind(1, m_reader.m_threadKey);
    // This reads the first row, so readRow() finds `m_rowId` ready.
    step();
    return true;
}

void ConversationReader::Sequence::step() {
    // `m_rowId` is empty once the statement has no more rows.
    m_rowId = m_rows.step() ? std::optional<std::int64_t>(m_rows.int64(0)) : std::nullopt;
}

void ConversationReader::Sequence::readRow(std::int64_t id) {
    // The statement only moves forward, so ids must be asked for in ascending order, which index
    // order gives once open() has checked that ids ascend.
    while (m_rowId && *m_rowId < id)
        step();
    ConversationMessage& message = m_message;
    message.id = id;
    message.senderName.clear();
    message.senderAddress.clear();
    message.parts.clear();
    message.hasAttachments = false;
    message.facts = ShownFacts();
    // The asked-for id is missing from the statement when its row was deleted since reload();
    // every text is then cleared.
    message.gone = m_rowId != id;
    if (message.gone) {
        message.address.clear();
        message.dateText.clear();
        message.type = 0;
        message.body.clear();
        return;
    }
    setAddress(m_rows.utf8(1));
    message.dateText = m_rows.text(2);
    message.type = m_rows.integer(3);
    message.body = m_rows.text(4);
    if (m_parts) {
        m_parts->of(id, message.parts);
        message.hasAttachments = !message.attachments().empty();
    }
    if (m_facts)
        m_facts->of(id, message.facts);
    std::optional<PersonInfo> sender;
    // The sender columns exist only when the group join was selected; a NULL person id means the
    // backup names no sender.
    if (m_rows.columnCount() > 5 && !m_rows.isNull(5))
        sender = PersonInfo{m_rows.int64(5), m_rows.text(6), m_rows.text(7)};
    m_reader.addSender(message, sender);
}

// Most messages of a conversation have the same address: it is made once.
void ConversationReader::Sequence::setAddress(std::string_view utf8) {
    // The QString is rebuilt only when the bytes change, or when the address is empty, as it is at
    // first and after a gone row.
    if (utf8 != m_addressUtf8 || m_message.address.isEmpty()) {
        m_message.address = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        m_addressUtf8.assign(utf8);
    }
}

void ConversationReader::Sequence::readKept(int index) {
    const Row& row = m_reader.m_rows.at(size_t(index));
    const KeptTexts& kept = *m_reader.m_kept;
    const KeptTexts::Message& texts = kept.messages.at(row.kept);
    const auto text = [&](KeptTexts::Field field) {
        const std::string_view utf8 = kept.field(texts, field);
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    };
    ConversationMessage& message = m_message;
    message.id = row.id;
    message.gone = false;
    message.senderName.clear();
    message.senderAddress.clear();
    setAddress(kept.field(texts, KeptTexts::Address));
    message.dateText = text(KeptTexts::DateText);
    message.type = texts.type;
    message.body = text(KeptTexts::Body);
    message.hasAttachments = false;
    message.parts.clear();
    if (m_parts) {
        m_parts->of(row.id, message.parts);
        message.hasAttachments = !message.attachments().empty();
    }
    message.facts = ShownFacts();
    if (m_facts)
        m_facts->of(row.id, message.facts);
    std::optional<PersonInfo> sender;
    // With kept senders, the sender came with the row and carries no person id; otherwise it is
    // looked up per message, as read() does.
    if (kept.withSenders) {
        if (texts.hasSender)
            sender = PersonInfo{0, text(KeptTexts::SenderAddress), text(KeptTexts::SenderName)};
    } else if (m_reader.m_group && message.type == 1 && m_reader.m_details.available()) {
        sender = m_reader.m_details.sender(row.id);
    }
    m_reader.addSender(message, sender);
}

const ConversationMessage& ConversationReader::Sequence::at(int index) {
    const std::int64_t id = m_reader.idAt(index);
    if (m_inOrder) {
        try {
            if (m_reader.m_kept)
                readKept(index);
            else
                readRow(id);
            m_message.date = m_reader.dateAt(index);
            return m_message;
        } catch (const DatabaseError&) {
            // Read alone from here on.
            m_inOrder = false;
            m_rows = Statement();
            m_parts.reset();
            m_facts.reset();
        }
    }
    // This is a copy, because `m_message` is reused and handed out by reference.
    m_message = *m_reader.read(id);
    if (!m_message.date)
        m_message.date = m_reader.dateAt(index);
    return m_message;
}

int ConversationReader::indexOfDate(std::int64_t ms) const {
    // Undated rows compare as less than any date, so the result is the first dated row at or after
    // `ms`; with dates [NULL, 5, 9] and ms 6 it is 2. This relies on the order reload() sorted.
    const auto it =
        std::lower_bound(m_rows.begin(), m_rows.end(), ms,
                         [](const Row& row, std::int64_t value) { return !row.hasDate || row.date < value; });
    return int(it - m_rows.begin());
}

int ConversationReader::indexOfId(std::int64_t id) const {
    // A linear search: ids are not sorted once the rows are sorted by date.
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [id](const Row& row) { return row.id == id; });
    return it == m_rows.end() ? -1 : int(it - m_rows.begin());
}

bool ConversationReader::holds(int index, const QString& needle) {
    if (needle.isEmpty())
        return false;
    const std::int64_t id = m_rows.at(size_t(index)).id;
    QString body;
    // Only the body is needed, so a cached message saves the fetch; otherwise column 3 of
    // `m_fetch` is read.
    if (const auto* cached = m_cache.object(id)) {
        body = (*cached)->body;
    } else {
        try {
            m_fetch.reset();
            m_fetch.bind(1, qint64(id));
            if (m_fetch.step())
                body = m_fetch.text(3);
            m_fetch.reset();
        } catch (const DatabaseError&) {
            // Unreadable just now: it holds nothing that can be shown.
            m_fetch.reset();
            return false;
        }
    }
    qsizetype length = 0;
    return CaseFold::indexOf(body, needle, 0, &length) >= 0;
}

int ConversationReader::messageChanged(std::int64_t id) {
    // Dropping the cached copy makes the next message() read the row again; the returned index is
    // -1 when the row is not in this conversation.
    m_cache.remove(id);
    return indexOfId(id);
}

int ConversationReader::messageRemoved(std::int64_t id) {
    m_cache.remove(id);
    const int index = indexOfId(id);
    // Erasing the row leaves the other rows' `kept` indexes valid, because the kept texts are
    // addressed by those indexes, not by position.
    if (index >= 0)
        m_rows.erase(m_rows.begin() + index);
    return index;
}

// A group's members, by name where `named` and the backup names them, else
// by number; joined with ", ".
QString ConversationReader::groupMembers(bool named) {
    bool ok = false;
    const qint64 thread = m_threadKey.toLongLong(&ok);
    QStringList people;
    if (ok)
        for (const PersonInfo& member : m_details.members(thread))
            people << (named && !member.name.isEmpty() ? member.name : member.address);
    // Without members in the backup, the caption's `~`-joined addresses stand for them.
    if (people.isEmpty())
        people = m_address.split(QLatin1Char('~'), Qt::SkipEmptyParts);
    return people.join(QStringLiteral(", "));
}

QString ConversationReader::numbers() {
    return m_group ? groupMembers(false) : m_address;
}

QString ConversationReader::title() {
    bool ok = false;
    const qint64 thread = m_threadKey.toLongLong(&ok);
    // The title is tried in order: the backup's own conversation name, then for a group its
    // members' names, then the contact's name with the number, as in "Ann (+123)", and last the
    // bare caption.
    if (ok && m_details.available()) {
        const QString name = m_details.conversationName(thread);
        if (!name.isEmpty())
            return name;
    }
    if (m_group)
        return groupMembers(true);
    if (const std::optional<PersonInfo> person = m_details.person(m_address)) {
        if (!person->name.isEmpty())
            return person->name + QStringLiteral(" (") + m_address + QLatin1Char(')');
    }
    return m_address;
}
