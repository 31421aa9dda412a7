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
#include <span>

namespace {

constexpr const char* kMissing = "its data was not in the source";
// Parts whose files may wait to be read ahead before the rows wait for them.
constexpr std::size_t kPartsAhead = 2048;
// The most of an MMS's text that table `sms` is given; beyond it, a note.
constexpr std::size_t kBodyBytes = std::size_t(8) << 20;
constexpr const char* kBodyCut = "its text is longer than 8 MB: the message shows the first 8 MB, and its "
                                 "text parts keep all of it";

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
    m_pduOthers = m_pdu.others(MmsQueries::kPduTaken);
    m_partOthers = m_part.others(MmsQueries::kPartTaken);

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

MmsQueries AndroidMms::queries(const std::string& schema) const {
    MmsQueries q;
    q.pduOthers = m_pduOthers;
    q.partOthers = m_partOthers;
    q.pdu = "select " + selectList(m_pdu, "p", MmsQueries::kPduTaken, m_pduOthers) + " from " + schema +
            ".pdu as p" + m_kept + " order by " + m_pduId;
    if (m_part.has("mid")) {
        const std::string id = m_part.select("t", "_id");
        const std::string keys = "t.mid," + m_part.select("t", "seq") + "," + id;
        const std::string parts = "select " + selectList(m_part, "t", MmsQueries::kPartTaken, m_partOthers) +
                                  " from " + schema + ".part as t where t.mid is not null order by ";
        q.partKeys =
            "select " + keys + " from " + schema + ".part as t where t.mid is not null order by " + id;
        q.partsById = parts + id;
        q.partsSorted = parts + keys;
    }
    if (m_addr.has("msg_id") && m_addr.has("address"))
        q.addresses = "select a.msg_id," + m_addr.select("a", "type") + "," + m_addr.select("a", "address") +
                      " from " + schema + ".addr as a where a.msg_id is not null order by a.msg_id," +
                      m_addr.select("a", "_id");
    return q;
}

// Reading the rows is about a fifth of the MMS's time on the thread that
// writes them: on a connection of its own it overlaps the writing.
void AndroidMms::readAhead(const SourceDatabase& database, const std::function<int(sqlite3*)>& addFunctions,
                           Statement::Failure failure) {
    if (m_count == 0)
        return;
    std::string why;
    sqlite3* db = database.openAnother(&why);
    if (!db)
        return;
    if (addFunctions(db) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    m_ahead = std::make_unique<MmsReadAhead>(db, queries("main"), std::move(failure), m_cancel);
}

void AndroidMms::stage(const char* places, const std::function<void(std::int64_t)>& progress) {
    if (m_count == 0)
        return;
    m_progress = &progress;
    if (readsOwnNumbers())
        takeOwnNumbers();
    m_insert =
        m_source.prepare("insert into temp.phone_mms(k,source_id,thread_id,address,date,read,type,body,"
                         "date_sent,seen,sub_id,subject,locked,sender_id,extra,note) "
                         "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

    // Read here when not ahead on a thread of their own.
    const MmsQueries attached = m_ahead ? MmsQueries() : queries("source");
    std::optional<MmsReader> reader;
    if (!m_ahead)
        reader.emplace(attached, [this](std::string_view sql) { return m_source.prepare(sql); });
    MmsRow own;
    const auto next = [&]() -> const MmsRow* {
        try {
            if (m_ahead)
                return m_ahead->next();
            return reader->read(own) ? &own : nullptr;
        } catch (...) {
            checkCancel();
            throw;
        }
    };
    Statement ids = m_source.prepare(std::string("select k from ") + places + " where kind=1 order by id");
    std::int64_t k = 0;
    while (const MmsRow* row = next()) {
        checkCancel();
        if (!ids.step())
            throw ConversionError("the source changed while it was read");
        stageOne(*row, ++k, ids.int64(0));
        progress(++m_done);
    }
    if (k != m_count)
        throw ConversionError("the source changed while it was read");
    writeFilesRead(0);
    // Nothing is left reading the source, which is then detached.
    reader.reset();
    m_ahead.reset();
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

void AndroidMms::stageOne(const MmsRow& row, std::int64_t k, std::int64_t messageId) {
    const bool received = row.box == 1;
    const std::span<const std::pair<int, std::string>> addresses(row.addresses.data(), row.addressCount);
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
    const std::optional<std::int64_t>& thread = row.thread;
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
    writeParts(messageId, row, body);
    m_cutBodies += body.cut ? 1 : 0;
    const std::string& extra = row.extra;

    sqlite3_stmt* s = m_insert.handle();
    sqlite3_bind_int64(s, 1, k);
    row.taken[0].bind(s, 2); // _id
    row.taken[1].bind(s, 3); // thread_id
    if (address.empty())
        sqlite3_bind_null(s, 4);
    else
        sqlite3_bind_text(s, 4, address.data(), int(address.size()), SQLITE_STATIC);
    row.taken[2].bind(s, 5); // date, in ms
    row.taken[5].bind(s, 6); // read
    row.taken[4].bind(s, 7); // msg_box
    if (body.text)
        sqlite3_bind_text(s, 8, body.text->data(), int(body.text->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(s, 8);
    row.taken[3].bind(s, 9);  // date_sent, in ms
    row.taken[7].bind(s, 10); // seen
    row.taken[8].bind(s, 11); // sub_id
    row.taken[6].bind(s, 12); // sub
    row.taken[9].bind(s, 13); // locked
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

// Writes the parts of the MMS, in their order, and makes its body.
void AndroidMms::writeParts(std::int64_t messageId, const MmsRow& row, Body& body) {
    int seq = 0;
    for (const MmsPartRow& source : std::span(row.parts.data(), row.partCount)) {
        checkCancel();
        const std::optional<std::string_view> type = source.type.view();
        const std::optional<std::string_view> name = source.name.view();
        PartDetails details;
        details.contentType = type;
        details.name = name;
        details.charset = source.charset.view();
        details.contentId = source.contentId.view();
        details.contentLocation = source.contentLocation.view();
        if (!source.extra.empty())
            details.extra = source.extra;
        BackupFile::Part part = m_out.beginPart(messageId, seq++, details);

        const std::string contentType(type.value_or("application/octet-stream"));
        const bool isText = contentType.starts_with("text/plain");
        std::string collected;
        bool haveText = false;
        std::string note;
        const std::optional<std::string_view> data = source.data.view();
        const std::optional<std::string_view> text = source.text.view();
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
