#include "formats/android/AndroidMms.h"

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "formats/android/SourceFields.h"
#include "platform/LocalPath.h"
#include "text/Address.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

constexpr const char* kMissing = "its data was not in the source";
// Parts whose files may wait to be read ahead before the rows wait for them.
constexpr std::size_t kPartsAhead = 2048;
// The most of an MMS's text that table `sms` is given; beyond it, a note.
constexpr std::size_t kBodyBytes = std::size_t(8) << 20;
constexpr const char* kBodyCut = "its text is longer than 8 MB: the message shows the first 8 MB, and its "
                                 "text parts keep all of it";

// The columns of table pdu that have a place of their own; the rest go to
// `extra`. The order is that of the statement reading them.
const std::vector<std::string_view> kPduTaken = {"_id",  "thread_id", "date", "date_sent", "msg_box",
                                                 "read", "sub",       "seen", "sub_id",    "locked"};
const std::vector<std::string_view> kPartTaken = {"mid", "ct", "name",  "chset", "cid",
                                                  "cl",  "fn", "_data", "text"};
constexpr int kPduFirstOther = 10;
constexpr int kPartFirstOther = 9;

// A row's key to match parts and addresses with their MMS: an integer, or
// nothing for any other value.
std::optional<std::int64_t> keyOf(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(s, column);
    case SQLITE_FLOAT: {
        const double real = sqlite3_column_double(s, column);
        if (real >= -9e18 && real <= 9e18 && std::floor(real) == real)
            return static_cast<std::int64_t>(real);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Where a row of parts or addresses, sorted by its key, stands against the
// MMS with key `key`: before it, at it, or after it (text and BLOB keys sort
// after every number, and belong to no MMS).
enum class Place { Before, At, After };

Place placeOf(sqlite3_stmt* s, int column, std::int64_t key) {
    const int type = sqlite3_column_type(s, column);
    if (type == SQLITE_INTEGER) {
        const std::int64_t value = sqlite3_column_int64(s, column);
        return value < key ? Place::Before : value == key ? Place::At : Place::After;
    }
    if (type == SQLITE_FLOAT) {
        const double value = sqlite3_column_double(s, column);
        if (const std::optional<std::int64_t> whole = keyOf(s, column))
            return *whole < key ? Place::Before : *whole == key ? Place::At : Place::After;
        return value < double(key) ? Place::Before : Place::After;
    }
    return type == SQLITE_NULL ? Place::Before : Place::After;
}

std::optional<std::string_view> textOf(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return std::string_view(text ? text : "", std::size_t(sqlite3_column_bytes(s, column)));
}

// The columns `taken` (NULL for those it lacks), the dates among them as
// quillet_pdu_date() reads them, then the `others`.
std::string selectList(const SourceColumns& columns, std::string_view alias,
                       const std::vector<std::string_view>& taken, const std::vector<std::string>& others) {
    std::string list;
    for (const std::string_view name : taken) {
        if (!list.empty())
            list += ',';
        const std::string column = columns.select(alias, name);
        const bool date = (name == "date" || name == "date_sent") && column != "NULL";
        list += date ? "quillet_pdu_date(" + column + ")" : column;
    }
    for (const std::string& name : others)
        list += ',' + std::string(alias) + '.' + quotedName(name);
    return list;
}

} // namespace

// The text of an MMS as table `sms` shows it, at most kBodyBytes of it: a
// text part of a gigabyte would otherwise be held two or three times over.
// Its parts keep every byte.
struct AndroidMms::Body {
    std::optional<std::string> text;
    bool cut = false;

    void addLine(std::string_view line) {
        if (cut)
            return;
        if (text && text->size() >= kBodyBytes) {
            cut = true;
            return;
        }
        if (text)
            *text += '\n';
        else
            text.emplace();
        const std::size_t room = kBodyBytes > text->size() ? kBodyBytes - text->size() : 0;
        if (line.size() > room) {
            // Between whole characters.
            std::size_t at = room;
            while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
                --at;
            line = line.substr(0, at);
            cut = true;
        }
        *text += line;
    }
};

AndroidMms::AndroidMms(BackupFile& out, AttachedSource& source, const QString& databasePath,
                       const std::atomic<bool>* cancel)
    : m_out(out), m_source(source), m_files(databasePath), m_cancel(cancel), m_people(out) {}

AndroidMms::~AndroidMms() {
    if (m_ownLook.joinable()) {
        sqlite3_interrupt(m_ownDb);
        m_ownLook.join();
    }
    sqlite3_close(m_ownDb);
}

void AndroidMms::check(int rc) const {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        m_source.fail(rc);
}

void AndroidMms::checkCancel() const {
    if (m_cancel && m_cancel->load(std::memory_order_relaxed))
        throw ConversionError("cancelled");
}

void AndroidMms::open() {
    m_pdu.read(m_source, "pdu");
    m_part.read(m_source, "part");
    m_addr.read(m_source, "addr");
    check(
        m_source.run("create temp table phone_mms(k INTEGER PRIMARY KEY, source_id, thread_id, address TEXT, "
                     "date INTEGER, read, type, body TEXT, date_sent INTEGER, seen, sub_id, subject, locked, "
                     "sender_id INTEGER, extra TEXT, note TEXT)"));
    if (m_pdu.empty())
        return;

    // Delivery and read reports live in table pdu too; they are not messages.
    m_kept = m_pdu.has("m_type") ? " where p.m_type is null or p.m_type in (128,130,132)" : "";
    m_pduId = m_pdu.select("p", "_id");
    m_pduDate = m_pdu.has("date") ? "quillet_pdu_date(" + m_pdu.select("p", "date") + ")" : "NULL";
    m_pduOthers = m_pdu.others(kPduTaken);
    m_rows = "select " + selectList(m_pdu, "p", kPduTaken, m_pduOthers) + " from source.pdu as p" + m_kept +
             " order by " + m_pduId;

    const std::string countSql =
        "select (select count(*) from source.pdu as p" + m_kept + ")," +
        (m_part.has("mid") ? std::string("(select count(*) from source.part)") : std::string("0"));
    Statement counting = m_source.prepare(countSql);
    if (counting.step()) {
        m_count = counting.int64(0);
        m_units = m_count + counting.int64(1);
    }
}

std::string AndroidMms::orderRows() const {
    if (m_count == 0)
        return {};
    return "select " + m_pduDate + " as date,1 as kind," + m_pduId + " as sid,row_number() over (order by " +
           m_pduId + ") as id from source.pdu as p" + m_kept;
}

// A phone stores the parts of a message one after another, in their order,
// and reading them as the table holds them costs a fifth of sorting them:
// a look at their keys alone (message, place and id, in the order of id)
// says whether both orders are the same.
bool AndroidMms::partsInOrder(const std::string& keys, const std::string& id) {
    Statement look =
        m_source.prepare("select " + keys + " from source.part as t where t.mid is not null order by " + id);
    std::optional<std::array<std::int64_t, 3>> last;
    while (look.step()) {
        std::array<std::int64_t, 3> key{};
        for (int column = 0; column < 3; ++column) {
            if (sqlite3_column_type(look.handle(), column) != SQLITE_INTEGER)
                return false;
            key[column] = sqlite3_column_int64(look.handle(), column);
        }
        if (last && !(*last < key))
            return false;
        last = key;
    }
    return true;
}

void AndroidMms::stage(const char* places, const std::function<void(std::int64_t)>& progress) {
    if (m_count == 0)
        return;
    m_progress = &progress;
    if (m_part.has("mid")) {
        m_partOthers = m_part.others(kPartTaken);
        const std::string id = m_part.select("t", "_id");
        const std::string keys = "t.mid," + m_part.select("t", "seq") + "," + id;
        const std::string partSql = "select " + selectList(m_part, "t", kPartTaken, m_partOthers) +
                                    " from source.part as t where t.mid is not null order by " +
                                    (partsInOrder(keys, id) ? id : keys);
        m_parts = m_source.prepare(partSql);
        m_partRow = m_parts.step();
    }
    if (m_addr.has("msg_id") && m_addr.has("address")) {
        const std::string addrSql = "select a.msg_id," + m_addr.select("a", "type") + "," +
                                    m_addr.select("a", "address") +
                                    " from source.addr as a where a.msg_id is not null order by a.msg_id," +
                                    m_addr.select("a", "_id");
        m_addrs = m_source.prepare(addrSql);
        m_addrRow = m_addrs.step();
        if (readsOwnNumbers())
            takeOwnNumbers();
    }
    m_insert =
        m_source.prepare("insert into temp.phone_mms(k,source_id,thread_id,address,date,read,type,body,"
                         "date_sent,seen,sub_id,subject,locked,sender_id,extra,note) "
                         "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

    Statement rows = m_source.prepare(m_rows);
    Statement ids = m_source.prepare(std::string("select k from ") + places + " where kind=1 order by id");
    std::int64_t k = 0;
    while (rows.step()) {
        checkCancel();
        if (!ids.step())
            throw ConversionError("the source changed while it was read");
        stageOne(rows.handle(), ++k, ids.int64(0));
        progress(++m_done);
    }
    if (k != m_count)
        throw ConversionError("the source changed while it was read");
    writeFilesRead(0);
    // Nothing is left reading the source, which is then detached.
    m_parts = {};
    m_addrs = {};
    m_insert = {};
}

// The phone writes its own number as the recipient of a received MMS: the
// one recipient of a message received from one person, and on some phones
// the sender of a sent one. Those are left out of a received group's parties.
std::string AndroidMms::ownNumbersSql(const char* schema) {
    return QStringLiteral(
               "select a.address from %5.addr as a join %5.pdu as p on p._id = a.msg_id "
               "where p.msg_box = 1 and a.type = %1 and a.msg_id in "
               "(select msg_id from %5.addr where type in (%1,%2,%3) group by msg_id having count(*) = 1) "
               "union select a.address from %5.addr as a join %5.pdu as p on p._id = a.msg_id "
               "where p.msg_box <> 1 and a.type = %4")
        .arg(int(AddressKind::To))
        .arg(int(AddressKind::Cc))
        .arg(int(AddressKind::Bcc))
        .arg(int(AddressKind::From))
        .arg(QLatin1String(schema))
        .toStdString();
}

void AndroidMms::addOwnNumbers(Statement& found, std::unordered_set<std::string>& own) {
    while (found.step()) {
        if (const auto address = textOf(found.handle(), 0); address && *address != kOwnAddress)
            own.insert(normaliseAddress(*address));
    }
}

bool AndroidMms::readsOwnNumbers() const {
    return m_count > 0 && m_addr.has("msg_id") && m_addr.has("address") && m_pdu.has("_id") &&
           m_pdu.has("msg_box") && m_addr.has("type");
}

// The look scans every address twice, about a tenth of the MMS's time: on a
// connection of its own it overlaps the sort of the places. Should it fail,
// takeOwnNumbers() looks again on the attached source, whose failures say
// what went wrong as every other statement's do.
void AndroidMms::findOwnNumbers(const SourceDatabase& database) {
    if (!readsOwnNumbers())
        return;
    std::string why;
    m_ownDb = database.openAnother(&why);
    if (!m_ownDb)
        return;
    sqlite3_progress_handler(
        m_ownDb, 10000,
        [](void* cancel) -> int {
            return cancel && static_cast<const std::atomic<bool>*>(cancel)->load(std::memory_order_relaxed);
        },
        const_cast<std::atomic<bool>*>(m_cancel));
    m_ownLook = std::thread([this] {
        try {
            Statement found(m_ownDb, ownNumbersSql("main"), [](sqlite3*, int code) {
                throw ConversionError("own numbers: " + std::to_string(code));
            });
            addOwnNumbers(found, m_ownFound);
        } catch (...) {
            m_ownError = std::current_exception();
        }
    });
}

void AndroidMms::takeOwnNumbers() {
    if (m_ownLook.joinable())
        m_ownLook.join();
    if (m_ownDb) {
        sqlite3_close(m_ownDb);
        m_ownDb = nullptr;
        checkCancel();
        if (!m_ownError) {
            m_own = std::move(m_ownFound);
            return;
        }
    }
    m_own.clear();
    Statement found = m_source.prepare(ownNumbersSql("source"));
    addOwnNumbers(found, m_own);
}

void AndroidMms::stageOne(sqlite3_stmt* pdu, std::int64_t k, std::int64_t messageId) {
    const std::optional<std::int64_t> key = keyOf(pdu, 0);
    const std::optional<std::int64_t> box = keyOf(pdu, 4);
    const bool received = box == 1;

    // Its addresses, in the source's order; the phone's own word for itself is no one's.
    std::vector<std::pair<int, std::string>> addresses;
    while (key && m_addrRow) {
        const Place place = placeOf(m_addrs.handle(), 0, *key);
        if (place == Place::After)
            break;
        if (place == Place::At) {
            const std::optional<std::string_view> address = textOf(m_addrs.handle(), 2);
            if (address && !address->empty() && *address != kOwnAddress)
                addresses.emplace_back(sqlite3_column_int(m_addrs.handle(), 1), std::string(*address));
        }
        m_addrRow = m_addrs.step();
    }
    std::optional<std::string_view> sender;
    std::vector<std::string_view> parties;
    for (const auto& [type, address] : addresses) {
        if (type == int(AddressKind::From)) {
            if (!sender)
                sender = address;
        } else if (type == int(AddressKind::To) || type == int(AddressKind::Cc) ||
                   type == int(AddressKind::Bcc)) {
            if (!received || !m_own.contains(normaliseAddress(address)))
                parties.push_back(address);
        }
    }
    if (received && sender)
        parties.insert(parties.begin(), *sender);

    MessageParties& message = m_parties;
    message.clear();
    for (const auto& [type, party] : addresses)
        message.addresses.emplace_back(party, AddressKind(type));
    // A group's members are those its first message names, in its order; its
    // key is as an XML backup's group MMS has it, and its parties are shown in
    // that key's order.
    const std::vector<std::string_view> shown = sortedParties(parties);
    const bool group = shown.size() > 1;
    const std::optional<std::int64_t> thread = keyOf(pdu, 1);
    std::string groupKey;
    if (group && thread) {
        groupKey = conversationKey(shown);
        message.thread = thread;
        message.group = true;
        message.conversationSourceId = groupKey;
        if (!m_people.knows(*thread))
            message.members = parties;
    }
    if (group && received && sender)
        message.sender = *sender;
    const std::optional<std::int64_t> senderId = m_people.write(messageId, message);
    const std::string address = shownAddress(shown);

    Body body;
    if (key)
        readParts(messageId, *key, body);
    m_cutBodies += body.cut ? 1 : 0;

    std::vector<sqlite3_value*> others;
    for (int i = 0; i < int(m_pduOthers.size()); ++i)
        others.push_back(sqlite3_column_value(pdu, kPduFirstOther + i));
    const std::string extra = fieldsAsJson(m_pduOthers, others.data(), int(others.size()));

    sqlite3_stmt* s = m_insert.handle();
    sqlite3_bind_int64(s, 1, k);
    sqlite3_bind_value(s, 2, sqlite3_column_value(pdu, 0)); // _id
    sqlite3_bind_value(s, 3, sqlite3_column_value(pdu, 1)); // thread_id
    if (address.empty())
        sqlite3_bind_null(s, 4);
    else
        sqlite3_bind_text(s, 4, address.data(), int(address.size()), SQLITE_STATIC);
    sqlite3_bind_value(s, 5, sqlite3_column_value(pdu, 2)); // date, in ms
    sqlite3_bind_value(s, 6, sqlite3_column_value(pdu, 5)); // read
    sqlite3_bind_value(s, 7, sqlite3_column_value(pdu, 4)); // msg_box
    if (body.text)
        sqlite3_bind_text(s, 8, body.text->data(), int(body.text->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(s, 8);
    sqlite3_bind_value(s, 9, sqlite3_column_value(pdu, 3));  // date_sent, in ms
    sqlite3_bind_value(s, 10, sqlite3_column_value(pdu, 7)); // seen
    sqlite3_bind_value(s, 11, sqlite3_column_value(pdu, 8)); // sub_id
    sqlite3_bind_value(s, 12, sqlite3_column_value(pdu, 6)); // sub
    sqlite3_bind_value(s, 13, sqlite3_column_value(pdu, 9)); // locked
    if (senderId)
        sqlite3_bind_int64(s, 14, *senderId);
    else
        sqlite3_bind_null(s, 14);
    if (extra.empty())
        sqlite3_bind_null(s, 15);
    else
        sqlite3_bind_text(s, 15, extra.data(), int(extra.size()), SQLITE_STATIC);
    if (body.cut)
        sqlite3_bind_text(s, 16, kBodyCut, -1, SQLITE_STATIC);
    else
        sqlite3_bind_null(s, 16);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    check(rc);
}

// Writes the parts of the MMS with this key, in their order, and makes its body.
void AndroidMms::readParts(std::int64_t messageId, std::int64_t key, Body& body) {
    int seq = 0;
    std::vector<sqlite3_value*> others;
    while (m_partRow) {
        const Place place = placeOf(m_parts.handle(), 0, key);
        if (place == Place::After)
            break;
        if (place == Place::At) {
            checkCancel();
            const std::optional<std::string_view> type = textOf(m_parts.handle(), 1);
            std::optional<std::string_view> name;
            for (const int column : {2, 6, 5}) { // name, fn, cl: the first there
                if (const auto value = textOf(m_parts.handle(), column); value && !value->empty()) {
                    name = value;
                    break;
                }
            }
            others.clear();
            for (int i = 0; i < int(m_partOthers.size()); ++i)
                others.push_back(sqlite3_column_value(m_parts.handle(), kPartFirstOther + i));
            const std::string extra = fieldsAsJson(m_partOthers, others.data(), int(others.size()));
            PartDetails details;
            details.contentType = type;
            details.name = name;
            details.charset = textOf(m_parts.handle(), 3);
            details.contentId = textOf(m_parts.handle(), 4);
            details.contentLocation = textOf(m_parts.handle(), 5);
            if (!extra.empty())
                details.extra = extra;
            BackupFile::Part part = m_out.beginPart(messageId, seq++, details);

            const std::string contentType(type.value_or("application/octet-stream"));
            const bool isText = contentType.starts_with("text/plain");
            std::string collected;
            bool haveText = false;
            std::string note;
            const std::optional<std::string_view> data = textOf(m_parts.handle(), 7);
            const std::optional<std::string_view> text = textOf(m_parts.handle(), 8);
            if (data && !data->empty() && !text && !isText && m_files.any()) {
                // Only the file can give its bytes, and the body needs none of
                // them: it is read ahead while the rows go on.
                if (!m_reader)
                    m_reader.emplace(m_files);
                m_reader->ask(std::string(*data));
                m_waiting.push_back(std::move(part));
            } else {
                const QString file = data && !data->empty() ? m_files.find(*data) : QString();
                if (!file.isEmpty() && copyFile(file, part, isText ? &collected : nullptr, note)) {
                    haveText = true;
                    part.finish(note.empty() ? std::nullopt : std::optional<std::string_view>(note));
                } else if (text) {
                    collected.assign(text->substr(0, kBodyBytes + 1));
                    haveText = true;
                    part.finishWith(*text);
                } else {
                    part.finish(kMissing);
                }
            }

            if (contentType == "application/smil") {
                // only lays the others out
            } else if (isText) {
                if (haveText)
                    body.addLine(collected);
            } else {
                std::string line = "[attachment: " + contentType;
                if (name) {
                    line += ' ';
                    line += *name;
                }
                line += ']';
                body.addLine(line);
            }
            if (*m_progress)
                (*m_progress)(++m_done);
        }
        m_partRow = m_parts.step();
    }
    writeFilesRead(kPartsAhead);
}

void AndroidMms::writeFilesRead(std::size_t keep) {
    while (!m_waiting.empty()) {
        checkCancel();
        const bool wait = m_waiting.size() > keep;
        std::optional<PartFileReader::Piece> piece = m_reader->next(wait);
        if (!piece) {
            if (wait)
                continue;
            return;
        }
        BackupFile::Part& part = m_waiting.front();
        if (!piece->last) {
            part.write(piece->bytes.data(), std::int64_t(piece->bytes.size()));
            continue;
        }
        if (!piece->found)
            part.finish(kMissing);
        else
            part.finishWith(piece->bytes, piece->note.empty() ? std::nullopt
                                                              : std::optional<std::string_view>(piece->note));
        m_waiting.pop_front();
    }
}

bool AndroidMms::copyFile(const QString& path, BackupFile::Part& part, std::string* collected,
                          std::string& note) {
    QFile file;
    QString error;
    if (!openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered, &error))
        return false;
    // A cancel waits for one piece at most.
    m_buffer.resize(std::size_t(PartFileReader::kPiece));
    for (;;) {
        checkCancel();
        const qint64 n = file.read(m_buffer.data(), PartFileReader::kPiece);
        if (n < 0) {
            note = PartFileReader::unreadNote(file);
            return true;
        }
        if (n == 0)
            return true;
        part.write(m_buffer.data(), n);
        // Only what the body can show is kept of a text.
        if (collected && collected->size() <= kBodyBytes)
            collected->append(m_buffer.data(), std::min(std::size_t(n), kBodyBytes + 1 - collected->size()));
    }
}
