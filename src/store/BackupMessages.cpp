#include "store/BackupMessages.h"

#include <sqlite3.h>

namespace {

// A row's columns are read through their values: one call each, where the
// statement's own accessors make two (its type, then its value), each
// finding the column anew. The connection is the reading thread's alone.
class Row {
public:
    explicit Row(const Statement& s) : m_s(s) {}

    std::optional<std::int64_t> optionalInt64(int column) const {
        sqlite3_value* v = m_s.sqliteValue(column);
        if (sqlite3_value_type(v) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_value_int64(v);
    }
    std::int64_t int64(int column) const { return sqlite3_value_int64(m_s.sqliteValue(column)); }
    std::string_view utf8(int column) const { return utf8Of(m_s.sqliteValue(column)); }
    // Into the string the message had before, where it had one: its memory is
    // used again rather than made anew for every message.
    void readText(std::optional<std::string>& to, int column) const {
        sqlite3_value* v = m_s.sqliteValue(column);
        if (sqlite3_value_type(v) == SQLITE_NULL)
            to.reset();
        else if (to)
            to->assign(utf8Of(v));
        else
            to.emplace(utf8Of(v));
    }

private:
    static std::string_view utf8Of(sqlite3_value* v) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(v));
        if (!data)
            return {};
        return std::string_view(data, std::size_t(sqlite3_value_bytes(v)));
    }

    const Statement& m_s;
};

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
    const Row s(m_messages);
    m.id = m_current = s.int64(0);
    m.threadId = s.optionalInt64(1);
    s.readText(m.address, 2);
    m.date = s.optionalInt64(3);
    m.read = s.optionalInt64(4);
    m.status = s.optionalInt64(5);
    m.type = s.optionalInt64(6);
    s.readText(m.body, 7);
    s.readText(m.dateText, 8);
    m.hasInfo = m_info.at(m_current);
    if (!m.hasInfo) {
        m.sourceTable = m.serviceCenter = m.subject = m.service = std::nullopt;
        m.dateSent = m.seen = m.subId = m.locked = m.errorCode = std::nullopt;
        m.extra.clear();
        return true;
    }
    const Row i(m_info.row());
    i.readText(m.sourceTable, 1);
    m.dateSent = i.optionalInt64(2);
    m.seen = i.optionalInt64(3);
    m.subId = i.optionalInt64(4);
    i.readText(m.serviceCenter, 5);
    i.readText(m.subject, 6);
    m.locked = i.optionalInt64(7);
    m.errorCode = i.optionalInt64(8);
    i.readText(m.service, 9);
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
        const std::int64_t of = Row(m_rows).int64(0);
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
        const Row s(m_parts.row());
        WholePart& part = parts.emplace_back();
        part.id = s.int64(1);
        part.seq = int(s.int64(2));
        s.readText(part.contentType, 3);
        s.readText(part.name, 4);
        s.readText(part.charset, 5);
        s.readText(part.contentId, 6);
        s.readText(part.contentLocation, 7);
        part.size = s.int64(8);
        part.hasData = s.int64(9) != 0;
        part.note.assign(s.utf8(10));
        part.extra.assign(s.utf8(11));
    }
}
