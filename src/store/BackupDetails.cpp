/*
 * Answers questions about a converted message backup through one SQLite connection, and the
 * lookups return empty answers when the constructor found no format version. Single lookups bind
 * an id to a statement prepared once through prepared(), step it, and reset it. The RowsInOrder
 * readers instead keep one read open, ordered by message, and walk it forward as ids rise;
 * PartsInOrder and FactsInOrder build on them. Part bytes come from message_part_data pieces in
 * seq order through readPieces(), which readPart(), appendPart() and partBytes() share. The
 * optional fact tables are probed for their columns once and the answer is cached.
 */
#include "store/BackupDetails.h"

#include "store/DatabaseError.h"
#include "text/Address.h"

#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace {

// The trailing space lets each caller append its own where and order clause. partAt() reads the
// columns by these positions.
constexpr const char* kPartColumns =
    "select id,message_id,seq,content_type,name,charset,size,has_data,note from message_part ";

MessagePartInfo partAt(const Statement& s) {
    MessagePartInfo part;
    part.id = s.int64(0);
    part.messageId = s.int64(1);
    part.seq = s.integer(2);
    part.contentType = s.text(3);
    part.name = s.text(4);
    part.charset = s.text(5);
    part.size = s.int64(6);
    part.hasData = s.integer(7) != 0;
    part.note = s.text(8);
    return part;
}

// Columns 1 and 2 are "is not null" tests, so they come back as 0 or 1. Column 0, the message id,
// is what the ordered readers follow.
constexpr const char* kInfoColumns =
    "select message_id,date_edited is not null,date_retracted is not null,note from message_info ";
// A left join keeps a reaction whose person row is missing. Column 0 is the message id the ordered
// reader follows.
constexpr const char* kReactionColumns =
    "select r.message_id,r.person_id,r.from_me,r.kind,r.removed,p.address,"
    "p.name from reaction r left join person p on p.id=r.person_id ";

void infoAt(const Statement& s, ShownFacts& facts) {
    facts.edited = s.integer(1) != 0;
    facts.unsent = s.integer(2) != 0;
    facts.note = s.text(3);
}

void reactionAt(const Statement& s, ShownFacts& facts) {
    MessageReaction reaction;
    reaction.fromMe = s.integer(2) != 0;
    reaction.kind = s.text(3);
    // A giver is recorded only for a reaction not from me whose person_id is set. The name is
    // preferred, and the address is used when the name is empty.
    if (!reaction.fromMe && !s.isNull(1)) {
        reaction.personId = s.int64(1);
        reaction.who = s.text(6);
        if (reaction.who.isEmpty())
            reaction.who = s.text(5);
    }
    // A row without a kind is dropped. Column 4 says whether the reaction was taken back.
    if (!reaction.kind.isEmpty())
        takeReaction(facts.reactions, std::move(reaction), s.integer(4) != 0);
}

} // namespace

bool MessagePartInfo::isText() const {
    return contentType.startsWith(QLatin1String("text/plain"), Qt::CaseInsensitive);
}

bool MessagePartInfo::isLayout() const {
    return contentType.startsWith(QLatin1String("application/smil"), Qt::CaseInsensitive);
}

bool MessagePartInfo::isPicture() const {
    return contentType.startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
}

bool MessagePartInfo::holdsSourceText() const {
    return hasData && note == QLatin1String(kSourceTextNote);
}

// m_available is set only when a version row exists and is above zero. Any DatabaseError, such as
// a missing backup_format table, leaves it false, so every lookup answers empty.
BackupDetails::BackupDetails(sqlite3* db) : m_db(db) {
    if (!db)
        return;
    try {
        Statement s(db, QStringLiteral("select value from backup_format where name='version'"));
        if (s.step()) {
            m_version = s.integer(0);
            m_available = m_version > 0;
        }
    } catch (const DatabaseError&) {
        // A backup from elsewhere: it has `sms` and nothing more.
    }
}

// The statement is prepared on first use. Later it is reset so it can be rebound and stepped from
// its first row again.
Statement& BackupDetails::prepared(Statement& statement, const char* sql) {
    if (!statement.isValid())
        statement = Statement(m_db, QString::fromUtf8(sql));
    else
        statement.reset();
    return statement;
}

std::vector<MessagePartInfo> BackupDetails::parts(std::int64_t messageId) {
    std::vector<MessagePartInfo> parts;
    if (!m_available)
        return parts;
    Statement& s =
        prepared(m_parts, (std::string(kPartColumns) + "where message_id=?1 order by seq").c_str());
    s.bind(1, qint64(messageId));
    while (s.step())
        parts.push_back(partAt(s));
    return parts;
}

// The read is prepared once and rebound. Stepping once leaves m_messageOfRow on the first row at
// or after messageId, because the select asks for message_id >= ?1.
void BackupDetails::RowsInOrder::seek(std::int64_t messageId) {
    if (!m_read.isValid())
        m_read = Statement(m_db, QString::fromStdString(m_select));
    m_read.reset();
    m_read.bind(1, qint64(messageId));
    step();
}

void BackupDetails::RowsInOrder::step() {
    // At the end of the rows m_messageOfRow becomes empty. An empty value never equals an id,
    // which ends the loop in of().
    m_messageOfRow =
        m_read.step() ? std::optional<std::int64_t>(m_read.int64(m_messageColumn)) : std::nullopt;
}

void BackupDetails::RowsInOrder::of(std::int64_t messageId,
                                    const std::function<void(const Statement&)>& row) {
    // Messages near each other are reached by reading on; one further away
    // (the conversation's messages may lie far apart among others) by a search.
    constexpr int kReadOn = 16;
    // A search is needed on the first call, and when an id is not above the last one. The rows of
    // the last id were already handed out, so asking for it again must search again.
    if (!m_read.isValid() || messageId <= m_last)
        seek(messageId);
    m_last = messageId;
    // kReadOn counts rows, not messages. For example, if 10 was asked last and now 12 is asked,
    // the rows of 11 are stepped over one by one. Once 16 rows have been passed without reaching
    // 12, a fresh search takes over.
    for (int skipped = 0; m_messageOfRow && *m_messageOfRow < messageId; ++skipped) {
        if (skipped == kReadOn) {
            seek(messageId);
            break;
        }
        step();
    }
    // Every row of messageId is handed out, and the read is left on the first row of a later
    // message, ready for the next rising id.
    while (m_messageOfRow == messageId) {
        row(m_read);
        step();
    }
}

BackupDetails::PartsInOrder::PartsInOrder(BackupDetails& details)
    : m_available(details.m_available),
      m_rows(details.m_db, std::string(kPartColumns) + "where message_id>=?1 order by message_id,seq", 1) {}

void BackupDetails::PartsInOrder::of(std::int64_t messageId, std::vector<MessagePartInfo>& parts) {
    // The vector is cleared first, so a message without parts, or a backup without them, yields an
    // empty list.
    parts.clear();
    if (m_available)
        m_rows.of(messageId, [&](const Statement& row) { parts.push_back(partAt(row)); });
}

BackupDetails::FactsInOrder::FactsInOrder(BackupDetails& details) {
    if (!details.m_available)
        return;
    // Each reader exists only when its table has every column it selects. A missing reader leaves
    // the matching facts at their defaults.
    if (details.hasInfoFacts())
        m_info.emplace(details.m_db, std::string(kInfoColumns) + "where message_id>=?1 order by message_id",
                       0);
    if (details.hasReactions())
        m_reactions.emplace(
            details.m_db,
            std::string(kReactionColumns) + "where r.message_id>=?1 order by r.message_id,r.seq", 0);
}

void BackupDetails::FactsInOrder::of(std::int64_t messageId, ShownFacts& facts) {
    // The facts are reset first, so a message without rows reports nothing edited, no note and no
    // reactions, and nothing is left over from the previous message.
    facts = ShownFacts();
    if (m_info)
        m_info->of(messageId, [&](const Statement& row) { infoAt(row, facts); });
    if (m_reactions)
        m_reactions->of(messageId, [&](const Statement& row) { reactionAt(row, facts); });
}

// Whether `table` has every one of `columns` (a list in SQL, quoted):
// a reader of facts reads all of them or none.
bool BackupDetails::hasColumns(std::optional<bool>& known, const char* table, const char* columns,
                               int count) {
    if (!known) {
        Statement found(m_db,
                        QStringLiteral("select count(*) from pragma_table_info('%1') where name in (%2)")
                            .arg(QLatin1String(table), QLatin1String(columns)));
        known = found.step() && found.integer(0) == count;
    }
    return *known;
}

bool BackupDetails::hasInfoFacts() {
    return hasColumns(m_hasInfoFacts, "message_info", "'message_id','date_edited','date_retracted','note'",
                      4);
}

bool BackupDetails::hasReactions() {
    return hasColumns(m_hasReactions, "reaction", "'message_id','seq','person_id','from_me','kind','removed'",
                      6);
}

ShownFacts BackupDetails::facts(std::int64_t messageId) {
    ShownFacts facts;
    if (!m_available)
        return facts;
    if (hasInfoFacts()) {
        Statement& s = prepared(m_info, (std::string(kInfoColumns) + "where message_id=?1").c_str());
        s.bind(1, qint64(messageId));
        // message_info has at most one row per message, so one step is taken and the statement is
        // reset so the read is not left open.
        if (s.step())
            infoAt(s, facts);
        s.reset();
    }
    if (hasReactions()) {
        Statement& s = prepared(
            m_reactions, (std::string(kReactionColumns) + "where r.message_id=?1 order by r.seq").c_str());
        s.bind(1, qint64(messageId));
        while (s.step())
            reactionAt(s, facts);
    }
    return facts;
}

void takeReaction(std::vector<MessageReaction>& shown, MessageReaction reaction, bool removed) {
    // A reaction from me replaces my earlier one. Anyone else's replaces the earlier one with the
    // same nonzero personId, so a personId of 0 never matches.
    const auto same = std::find_if(shown.begin(), shown.end(), [&](const MessageReaction& other) {
        // Reactions the backup knows no giver of are each someone else's.
        return reaction.fromMe
                   ? other.fromMe
                   : !other.fromMe && reaction.personId != 0 && other.personId == reaction.personId;
    });
    // A removal takes away the person's current reaction only when it is of the same kind. If they
    // have since changed to another kind, the removal leaves it. For example, person 5 likes, then
    // loves, then removes "liked": "loved" stays.
    if (removed) {
        if (same != shown.end() && same->kind == reaction.kind)
            shown.erase(same);
        return;
    }
    // A new reaction takes out the giver's earlier one and goes to the end, so the list is ordered
    // by each giver's latest reaction.
    if (same != shown.end())
        shown.erase(same);
    shown.push_back(std::move(reaction));
}

bool BackupDetails::hasAttachments(std::int64_t messageId) {
    if (!m_available)
        return false;
    // These are the same prefix tests as isText() and isLayout(), done in lower case. A null
    // content type becomes '' and so counts as an attachment.
    Statement& s =
        prepared(m_attachments, "select 1 from message_part where message_id=?1 and "
                                "lower(coalesce(content_type,'')) not like 'text/plain%' and "
                                "lower(coalesce(content_type,'')) not like 'application/smil%' limit 1");
    s.bind(1, qint64(messageId));
    const bool found = s.step();
    s.reset();
    return found;
}

std::optional<MessagePartInfo> BackupDetails::part(std::int64_t partId) {
    if (!m_available)
        return std::nullopt;
    Statement& s = prepared(m_part, (std::string(kPartColumns) + "where id=?1").c_str());
    s.bind(1, qint64(partId));
    if (!s.step())
        return std::nullopt;
    // The row is copied before the reset, which ends the read.
    const MessagePartInfo found = partAt(s);
    s.reset();
    return found;
}

bool BackupDetails::readPieces(std::int64_t partId, Statement& statement, const char* sql,
                               const std::function<bool(Statement&, QString&)>& piece, QString* error) {
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // This answer stays unavailable even when the backup holds data, because the part tables are
    // not read without a format version.
    if (!m_available)
        return fail(QStringLiteral("the backup keeps no attachments"));
    try {
        Statement& s = prepared(statement, sql);
        s.bind(1, qint64(partId));
        bool any = false;
        while (s.step()) {
            any = true;
            QString why;
            // A piece that stops with no reason is a sink that has had enough, which counts as
            // success. A piece that gives a reason turns into a failure with that reason in
            // `error`.
            if (!piece(s, why)) {
                s.reset();
                return why.isEmpty() || fail(why);
            }
        }
        // A part with no pieces fails when its row is missing or it has no data. A part marked as
        // having data but with no pieces reads as empty and succeeds.
        if (!any) {
            const std::optional<MessagePartInfo> info = part(partId);
            if (!info || !info->hasData)
                return fail(QStringLiteral("its data is not in the backup"));
        }
        return true;
    } catch (const DatabaseError& failure) {
        return fail(QString::fromUtf8(failure.what()));
    }
}

bool BackupDetails::readPart(std::int64_t partId, const std::function<bool(const char*, std::int64_t)>& sink,
                             QString* error) {
    return readPieces(
        partId, m_data, "select data from message_part_data where part_id=?1 order by seq",
        [&sink](Statement& s, QString&) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(s.handle(), 0));
            const int n = sqlite3_column_bytes(s.handle(), 0);
            // Empty pieces are skipped without calling the sink, and reading goes on.
            return n <= 0 || sink(data, n);
        },
        error);
}

bool BackupDetails::appendPart(std::int64_t partId, std::string& to, QString* error) {
    sqlite3_blob* blob = nullptr;
    // One blob handle is opened for the first piece and reopened on each later row. The guard
    // closes it whichever way the read ends.
    const auto close = qScopeGuard([&blob] { sqlite3_blob_close(blob); });
    // The length of a piece is read without its bytes.
    return readPieces(
        partId, m_pieces, "select rowid,length(data) from message_part_data where part_id=?1 order by seq",
        [&](Statement& s, QString& why) {
            const std::int64_t row = s.int64(0);
            const int n = s.integer(1);
            int rc = blob ? sqlite3_blob_reopen(blob, row)
                          : sqlite3_blob_open(m_db, "main", "message_part_data", "data", row, 0, &blob);
            if (rc == SQLITE_OK && n > 0) {
                const std::size_t at = to.size();
                // The string grows first and the piece is read straight into its tail. For
                // example, with 10 bytes already in `to` and a 4-byte piece, `to` grows to 14 and
                // bytes 10 to 13 are filled.
                to.resize(at + std::size_t(n));
                rc = sqlite3_blob_read(blob, to.data() + at, n, 0);
                // On a failed read the string is cut back to what it held before this piece, so it
                // keeps only whole pieces.
                if (rc != SQLITE_OK)
                    to.resize(at);
            }
            if (rc != SQLITE_OK)
                why = QString::fromUtf8(sqlite3_errmsg(m_db));
            return rc == SQLITE_OK;
        },
        error);
}

QByteArray BackupDetails::partBytes(std::int64_t partId, std::int64_t limit) {
    QByteArray bytes;
    readPart(partId, [&](const char* data, std::int64_t n) {
        // Each piece is cut to fit what is left of the limit. With a limit of 100 and pieces of 60
        // bytes, 60 then 40 are taken. The sink then returns false at 100, and reading stops.
        bytes.append(data, qsizetype(std::min(n, limit - std::int64_t(bytes.size()))));
        return std::int64_t(bytes.size()) < limit;
    });
    return bytes;
}

std::int64_t BackupDetails::attachmentBytes(const std::unordered_set<std::int64_t>& messages) {
    return attachmentTotals(messages).bytes;
}

BackupDetails::AttachmentTotals
BackupDetails::attachmentTotals(const std::unordered_set<std::int64_t>& messages) {
    // Every non-text, non-layout part in the whole backup is read and filtered here against the
    // set. count includes parts without data; bytes adds only parts whose has_data is set.
    AttachmentTotals totals;
    if (!m_available)
        return totals;
    Statement sizes(m_db, QStringLiteral("select message_id,size,has_data from message_part where "
                                         "lower(coalesce(content_type,'')) not like 'text/plain%' and "
                                         "lower(coalesce(content_type,'')) not like 'application/smil%'"));
    while (sizes.step()) {
        if (messages.count(sizes.int64(0))) {
            ++totals.count;
            if (sizes.integer(2) != 0)
                totals.bytes += sizes.int64(1);
        }
    }
    return totals;
}

std::vector<BackupDetails::Source> BackupDetails::sources() {
    std::vector<Source> found;
    if (!m_available)
        return found;
    // Each read has its own try, so one missing table skips only that table's rows and leaves the
    // others.
    const auto read = [&](const char* sql) {
        try {
            Statement s(m_db, QString::fromUtf8(sql));
            while (s.step())
                found.push_back({s.text(0), s.text(1), s.text(2)});
        } catch (const DatabaseError&) {
            // A backup made before the table was kept.
        }
    };
    // "is not" keeps rows whose source_kind is null, which "<>" would drop. Merge conversions are
    // left out here, and their inputs come from merge_source next.
    read("select source_kind,source_name,source_sha256 from conversion where source_kind is not 'merge' "
         "order by id");
    read("select source_kind,source_name,source_sha256 from merge_source order by id");
    read("select role,name,sha256 from conversion_file order by rowid");
    return found;
}

BackupDetails::MessagesWithParts::MessagesWithParts(BackupDetails& details,
                                                    std::optional<std::int64_t> only) {
    // The fragment follows "_id": with `only` it matches that one message, otherwise every message
    // with a part row. The count and the read share the same filter.
    const QString which =
        only ? QStringLiteral("=?1") : QStringLiteral(" in (select message_id from message_part)");
    Statement count(details.m_db, QStringLiteral("select count(*) from sms where _id") + which);
    m_read = Statement(details.m_db, QStringLiteral("select _id,date,address from sms where _id") + which +
                                         QStringLiteral(" order by _id"));
    if (only) {
        count.bind(1, qint64(*only));
        m_read.bind(1, qint64(*only));
    }
    // The count is taken once, at construction, and is 0 when the count query returns no row.
    m_count = count.step() ? count.integer(0) : 0;
}

bool BackupDetails::MessagesWithParts::next(Message& message) {
    if (!m_read.step())
        return false;
    message.id = m_read.int64(0);
    // A null date becomes an empty optional rather than 0.
    message.date = m_read.isNull(1) ? std::nullopt : std::optional<std::int64_t>(m_read.int64(1));
    message.address = m_read.text(2);
    return true;
}

// `first` is the column of the id; the address and name follow in the next two columns.
PersonInfo BackupDetails::personAt(Statement& s, int first) const {
    PersonInfo person;
    person.id = s.int64(first);
    person.address = s.text(first + 1);
    person.name = s.text(first + 2);
    return person;
}

std::optional<PersonInfo> BackupDetails::person(const QString& address) {
    if (!m_available)
        return std::nullopt;
    // A backup made before e-mail addresses were kept whole has them as
    // normaliseAddressAsBefore() wrote them.
    // One look-up through the index for each form, the present one first:
    // asking for both at once made SQLite sort them, at many times the cost.
    Statement& s = prepared(m_person, "select id,address,name from person where normalized=?1");
    const std::string text = address.toStdString();
    const std::string now = normaliseAddress(text);
    const std::string before = normaliseAddressAsBefore(text);
    // The current normalised form is tried first. The older form is tried only when it differs,
    // and the statement is reset after each look-up, hit or miss, before it is rebound.
    for (const std::string* normalized : {&now, &before}) {
        if (normalized == &before && before == now)
            break;
        s.bindText(1, *normalized);
        if (s.step()) {
            const PersonInfo found = personAt(s, 0);
            s.reset();
            return found;
        }
        s.reset();
    }
    return std::nullopt;
}

std::optional<PersonInfo> BackupDetails::sender(std::int64_t messageId) {
    if (!m_available)
        return std::nullopt;
    Statement& s = prepared(m_sender, "select p.id,p.address,p.name from message_info i "
                                      "join person p on p.id=i.sender_id where i.message_id=?1");
    s.bind(1, qint64(messageId));
    if (!s.step())
        return std::nullopt;
    const PersonInfo found = personAt(s, 0);
    s.reset();
    return found;
}

std::vector<PersonInfo> BackupDetails::members(std::int64_t threadId) {
    std::vector<PersonInfo> members;
    if (!m_available)
        return members;
    Statement& s =
        prepared(m_members, "select p.id,p.address,p.name from conversation_member m "
                            "join person p on p.id=m.person_id where m.thread_id=?1 order by m.seq");
    s.bind(1, qint64(threadId));
    while (s.step())
        members.push_back(personAt(s, 0));
    return members;
}

QString BackupDetails::conversationName(std::int64_t threadId) {
    if (!m_available)
        return {};
    Statement& s = prepared(m_name, "select name from conversation where thread_id=?1");
    s.bind(1, qint64(threadId));
    // A conversation without a row, or with a null name, gives an empty string.
    const QString name = s.step() ? s.text(0) : QString();
    s.reset();
    return name;
}
