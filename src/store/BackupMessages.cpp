#include "store/BackupMessages.h"

namespace {

// Into the string the message had before, where it had one: its memory is
// used again rather than made anew for every message.
void readText(std::optional<std::string>& to, const Statement& s, int column) {
    if (s.isNull(column))
        to.reset();
    else if (to)
        to->assign(s.utf8(column));
    else
        to.emplace(s.utf8(column));
}

} // namespace

BackupMessages::BackupMessages(sqlite3* db) : m_db(db), m_details(db) {
    // The rowid is `_id` in a backup Quillet made, and a row's own number in
    // any other that has a table `sms`. `message_info` is read beside it,
    // both in message order, rather than joined: a join searches it once for
    // each message.
    m_messages = Statement(db, QStringLiteral("select rowid,thread_id,address,date,read,status,type,body,"
                                              "date_text from sms order by rowid"));
    if (m_details.available()) {
        m_info = Walk(db, QStringLiteral("select message_id,source_table,date_sent,seen,sub_id,"
                                         "service_center,subject,locked,error_code,service,extra "
                                         "from message_info order by message_id"));
        m_addresses =
            Walk(db, QStringLiteral("select a.message_id,a.kind,p.address from message_address a "
                                    "join person p on p.id=a.person_id order by a.message_id,a.seq"));
        m_parts = Walk(db, QStringLiteral("select message_id,id,seq,content_type,name,charset,content_id,"
                                          "content_location,size,has_data,note,extra from message_part "
                                          "order by message_id,seq"));
    }
}

std::int64_t BackupMessages::count() {
    if (!m_only) {
        Statement s(m_db, QStringLiteral("select count(*) from sms"));
        return s.step() ? s.int64(0) : 0;
    }
    // The ids still there: one read along the rowids beside the list.
    Statement s(m_db, QStringLiteral("select rowid from sms order by rowid"));
    std::int64_t found = 0;
    auto wanted = m_only->begin();
    while (wanted != m_only->end() && s.step()) {
        const std::int64_t id = s.int64(0);
        while (wanted != m_only->end() && *wanted < id)
            ++wanted;
        if (wanted != m_only->end() && *wanted == id)
            ++found;
    }
    return found;
}

std::string BackupMessages::sourceKind() {
    if (!m_details.available())
        return {};
    Statement s(m_db, QStringLiteral("select source_kind from conversion order by id limit 1"));
    return s.step() ? std::string(s.utf8(0)) : std::string();
}

bool BackupMessages::next(WholeMessage& m) {
    for (;;) {
        if (!m_messages.step())
            return false;
        if (!m_only)
            break;
        const std::int64_t id = m_messages.int64(0);
        while (m_nextOnly < m_only->size() && (*m_only)[m_nextOnly] < id)
            ++m_nextOnly;
        if (m_nextOnly == m_only->size())
            return false;
        if ((*m_only)[m_nextOnly] == id)
            break;
    }
    const Statement& s = m_messages;
    m.id = m_current = s.int64(0);
    m.threadId = s.optionalInt64(1);
    readText(m.address, s, 2);
    m.date = s.optionalInt64(3);
    m.read = s.optionalInt64(4);
    m.status = s.optionalInt64(5);
    m.type = s.optionalInt64(6);
    readText(m.body, s, 7);
    readText(m.dateText, s, 8);
    m.hasInfo = m_info.at(m_current);
    if (!m.hasInfo) {
        m.sourceTable = m.serviceCenter = m.subject = m.service = std::nullopt;
        m.dateSent = m.seen = m.subId = m.locked = m.errorCode = std::nullopt;
        m.extra.clear();
        return true;
    }
    const Statement& i = m_info.row();
    readText(m.sourceTable, i, 1);
    m.dateSent = i.optionalInt64(2);
    m.seen = i.optionalInt64(3);
    m.subId = i.optionalInt64(4);
    readText(m.serviceCenter, i, 5);
    readText(m.subject, i, 6);
    m.locked = i.optionalInt64(7);
    m.errorCode = i.optionalInt64(8);
    readText(m.service, i, 9);
    m.extra.assign(i.utf8(10));
    m_info.taken();
    return true;
}

// Rows of messages no longer in `sms` (none, while the trigger that deletes
// them is there) are passed over.
bool BackupMessages::Walk::at(std::int64_t id) {
    while (!m_done) {
        if (!m_row) {
            if (!m_rows.step()) {
                m_done = true;
                break;
            }
            m_row = true;
        }
        const std::int64_t of = m_rows.int64(0);
        if (of >= id)
            return of == id;
        m_row = false;
    }
    return false;
}

void BackupMessages::addresses(std::vector<WholeAddress>& addresses) {
    addresses.clear();
    for (; m_addresses.at(m_current); m_addresses.taken()) {
        const Statement& s = m_addresses.row();
        addresses.push_back({std::string(s.utf8(2)), s.integer(1)});
    }
}

void BackupMessages::parts(std::vector<WholePart>& parts) {
    parts.clear();
    for (; m_parts.at(m_current); m_parts.taken()) {
        const Statement& s = m_parts.row();
        WholePart& part = parts.emplace_back();
        part.id = s.int64(1);
        part.seq = s.integer(2);
        readText(part.contentType, s, 3);
        readText(part.name, s, 4);
        readText(part.charset, s, 5);
        readText(part.contentId, s, 6);
        readText(part.contentLocation, s, 7);
        part.size = s.int64(8);
        part.hasData = s.integer(9) != 0;
        part.note.assign(s.utf8(10));
        part.extra.assign(s.utf8(11));
    }
}
