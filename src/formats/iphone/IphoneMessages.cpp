#include "formats/iphone/IphoneMessages.h"

#include "backup/BackupFile.h"
#include "backup/Conversations.h"
#include "backup/ConversionError.h"
#include "formats/iphone/IphoneBackup.h"
#include "formats/iphone/TypedStream.h"
#include "formats/reading/LocalDateText.h"
#include "formats/reading/SourceDatabase.h"
#include "platform/LocalPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::int64_t kAppleEpochMs = 978307200000; // 2001-01-01 00:00:00 UTC
// Seconds since 2001 reach this only in the year 33700; nanoseconds passed it
// a few minutes into 2001.
constexpr std::int64_t kNanosecondsFrom = 1000000000000;
// The messages read while the reactions are being sorted: always as many,
// so that the same source gives the same backup (its people are numbered as
// they come).
std::atomic<std::size_t> g_earlyMessages{kEarlyMessages};

// A statement on the source; a failure is the source's.
class Query {
public:
    Query(const SourceDatabase& source, const std::string& sql) : Query(source.handle(), sql) {}
    Query(sqlite3* db, const std::string& sql) : m_db(db) {
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK)
            fail();
    }
    ~Query() { sqlite3_finalize(m_statement); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool next() {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    void bind(int index, std::int64_t value) {
        sqlite3_reset(m_statement);
        sqlite3_bind_int64(m_statement, index, value);
    }
    void bind(int index, sqlite3_value* value) {
        sqlite3_reset(m_statement);
        sqlite3_bind_value(m_statement, index, value);
    }
    void bindNull(int index) {
        sqlite3_reset(m_statement);
        sqlite3_bind_null(m_statement, index);
    }
    void bind(int index, const std::string& value) {
        sqlite3_reset(m_statement);
        sqlite3_bind_text(m_statement, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }

    int type(int column) const { return sqlite3_column_type(m_statement, column); }
    bool isNull(int column) const { return type(column) == SQLITE_NULL; }
    // Valid until the next row.
    sqlite3_value* value(int column) const { return sqlite3_column_value(m_statement, column); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<std::int64_t> optional(int column) const {
        return isNull(column) ? std::nullopt : std::optional(integer(column));
    }
    std::string text(int column) const { return std::string(view(column)); }
    // The text of `column` into `out`, whose room is used again.
    void textInto(int column, std::string& out) const { out.assign(view(column)); }
    // Valid until the next row.
    std::string_view view(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return bytes ? std::string_view(bytes, std::size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string_view();
    }
    // Valid until the next row.
    std::string_view blob(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return bytes ? std::string_view(bytes, std::size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string_view();
    }

private:
    [[noreturn]] void fail() const {
        throw ConversionError(std::string("the source cannot be read: ") + sqlite3_errmsg(m_db));
    }

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// A column of a table if the source's generation has it, else what stands in.
class Columns {
public:
    Columns(const SourceDatabase& source, const char* table, std::string alias)
        : m_names(source.columns(table)), m_alias(std::move(alias)) {}
    bool has(const char* name) const { return m_names.contains(QLatin1String(name), Qt::CaseInsensitive); }
    std::string operator()(const char* name, const char* otherwise = "NULL") const {
        return has(name) ? m_alias + "." + name : otherwise;
    }

private:
    QStringList m_names;
    std::string m_alias;
};

std::int64_t rowCount(const SourceDatabase& source, const std::string& sql) {
    Query count(source, sql);
    return count.next() ? count.integer(0) : 0;
}

void appendJson(std::string& out, std::string_view text) {
    static constexpr std::array<bool, 256> kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 256; ++c)
            plain[std::size_t(c)] = c != '"' && c != '\\';
        return plain;
    }();
    out += '"';
    // Runs of characters that need no escape go in whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (kPlain[byte])
            continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        if (byte >= 0x20) {
            out += '\\';
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

// {"name": value, ...} of the fields that are there.
class JsonObject {
public:
    void add(const char* name, std::string_view value) {
        if (value.empty())
            return;
        open(name);
        appendJson(m_text, value);
    }
    void add(const char* name, std::optional<std::int64_t> value) {
        if (!value)
            return;
        open(name);
        m_text += std::to_string(*value);
    }
    // The object; it is taken, leaving this empty.
    std::string text() {
        if (!m_text.empty())
            m_text += '}';
        return std::move(m_text);
    }
    // The same into `out`, whose room this takes for its next object.
    void moveTo(std::string& out) {
        if (!m_text.empty())
            m_text += '}';
        out.swap(m_text);
        m_text.clear();
    }

private:
    void open(const char* name) {
        if (m_text.empty())
            m_text.reserve(64); // most are a guid and a number or two
        m_text += m_text.empty() ? "{" : ",";
        appendJson(m_text, name);
        m_text += ':';
    }
    std::string m_text;
};

// The conversation of each message, asked for in the order of the messages:
// the least chat_id it is joined to, as SQLite's min() has it, for a
// message_id that is an integer. The rows are read in that order and the
// least is found here, which costs SQLite much less than grouping them.
class ChatsOfMessages {
public:
    explicit ChatsOfMessages(const SourceDatabase& source)
        : m_rows(source, "select j.message_id, j.chat_id from chat_message_join j order by j.message_id") {
        m_more = m_rows.next();
    }
    ~ChatsOfMessages() { sqlite3_value_free(m_least); }
    ChatsOfMessages(const ChatsOfMessages&) = delete;
    ChatsOfMessages& operator=(const ChatsOfMessages&) = delete;

    // The chat_id of message `rowid`, read as an integer; none when it has
    // none. Each call asks for a greater `rowid` than the one before.
    std::optional<std::int64_t> of(std::int64_t rowid) {
        bool found = false;
        bool leastIsInteger = true;
        std::int64_t least = 0;
        for (; m_more; m_more = m_rows.next()) {
            const int idType = m_rows.type(0);
            // NULL sorts first, then the numbers, then text and blobs, which
            // are no message's; a real number is none either.
            if (idType == SQLITE_NULL || idType == SQLITE_FLOAT)
                continue;
            if (idType != SQLITE_INTEGER) {
                m_more = false;
                break;
            }
            if (m_rows.integer(0) < rowid)
                continue;
            if (m_rows.integer(0) > rowid)
                break;
            const int type = m_rows.type(1);
            if (type == SQLITE_NULL || (found && !beforeLeast(type, leastIsInteger, least)))
                continue;
            found = true;
            leastIsInteger = type == SQLITE_INTEGER;
            if (leastIsInteger) {
                least = m_rows.integer(1);
            } else {
                sqlite3_value_free(m_least);
                m_least = sqlite3_value_dup(m_rows.value(1));
                if (!m_least)
                    throw ConversionError("out of memory");
            }
        }
        if (!found)
            return std::nullopt;
        return leastIsInteger ? least : sqlite3_value_int64(m_least);
    }

private:
    // Whether the chat_id of the current row, of `type`, sorts before the
    // least so far: numbers first, then text, then blobs, as in SQLite.
    bool beforeLeast(int type, bool leastIsInteger, std::int64_t least) const {
        const auto rank = [](int t) { return t == SQLITE_TEXT ? 1 : t == SQLITE_BLOB ? 2 : 0; };
        const int leastType = leastIsInteger ? SQLITE_INTEGER : sqlite3_value_type(m_least);
        if (rank(type) != rank(leastType))
            return rank(type) < rank(leastType);
        sqlite3_value* value = m_rows.value(1);
        if (rank(type) == 0) {
            if (type == SQLITE_INTEGER && leastIsInteger)
                return m_rows.integer(1) < least;
            // A long double holds every 64-bit integer exactly.
            const long double number = type == SQLITE_INTEGER
                                           ? static_cast<long double>(m_rows.integer(1))
                                           : static_cast<long double>(sqlite3_value_double(value));
            const long double leastNumber = leastIsInteger
                                                ? static_cast<long double>(least)
                                                : static_cast<long double>(sqlite3_value_double(m_least));
            return number < leastNumber;
        }
        const auto bytesOf = [type](sqlite3_value* v) {
            const void* bytes = type == SQLITE_TEXT ? sqlite3_value_text(v) : sqlite3_value_blob(v);
            return std::string_view(static_cast<const char*>(bytes), std::size_t(sqlite3_value_bytes(v)));
        };
        // std::string_view compares as memcmp does, the shorter first on a tie.
        return bytesOf(value) < bytesOf(m_least);
    }

    Query m_rows;
    bool m_more = false;
    sqlite3_value* m_least = nullptr; // the least so far when it is no integer
};

// Values by ROWID. A phone's ROWIDs of handles and chats are small numbers,
// kept in a plain array: looked up for every message, that is much quicker
// than a hash table. Any others go to one.
template <typename T> class ByRowid {
public:
    // The value for `row`, made (T{}) when new.
    T& operator[](std::int64_t row) {
        if (row < 0 || row >= kLow)
            return m_high[row];
        if (std::size_t(row) >= m_low.size())
            m_low.resize(std::size_t(row) + 1);
        return m_low[std::size_t(row)];
    }
    // T{} for one never made.
    T find(std::int64_t row) const {
        if (row < 0 || row >= kLow) {
            const auto found = m_high.find(row);
            return found == m_high.end() ? T{} : found->second;
        }
        return std::size_t(row) < m_low.size() ? m_low[std::size_t(row)] : T{};
    }

private:
    static constexpr std::int64_t kLow = 1 << 16;
    std::vector<T> m_low;
    std::unordered_map<std::int64_t, T> m_high;
};

std::string phoneFileName(const std::string& phonePath) {
    const std::size_t slash = phonePath.find_last_of('/');
    return slash == std::string::npos ? phonePath : phonePath.substr(slash + 1);
}

// Where the bytes of an attachment are: in the backup, or in an Attachments
// folder beside a database copied from the phone or a computer's Messages.
// Only a file inside that folder is read, whatever its links say.
class AttachmentFiles {
public:
    AttachmentFiles(const IphoneBackup* backup, const QString& databasePath) : m_backup(backup) {
        const QDir folder = QFileInfo(databasePath).absoluteDir();
        if (backup)
            m_folder = backup->folder();
        else if (folder.exists(QStringLiteral("Attachments")))
            m_folder = folder.filePath(QStringLiteral("Attachments"));
    }

    QString find(const std::string& phonePath) const {
        if (m_backup)
            return m_backup->attachmentFile(phonePath);
        const std::size_t at = phonePath.find("/Attachments/");
        if (m_folder.isEmpty() || at == std::string::npos)
            return {};
        const QString relative = QString::fromStdString(phonePath.substr(at + 13));
        // Only a path that stays inside the folder is looked at.
        if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) ||
            relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return {};
        const QString file = QDir(m_folder).filePath(relative);
        return QFileInfo(file).isFile() ? file : QString();
    }

    // Opens a file find() gave; false with `why` said when it is not one to read.
    bool open(QFile& file, const QString& path, QString& why) const {
        return openRegularFileInside(file, path, m_folder, QIODevice::ReadOnly, &why);
    }

    const char* missingReason() const {
        return m_backup ? "the attachment was not in the backup" : "its data was not in the source";
    }

private:
    const IphoneBackup* m_backup;
    QString m_folder; // the backup, or the Attachments folder
};

// Writes what the readers find into the backup.
class Writer {
public:
    Writer(BackupFile& out, const std::atomic<bool>& cancel, const AttachmentFiles& files)
        : m_out(out), m_cancel(cancel), m_files(files) {}

    IphoneCounts counts;
    std::unordered_map<std::string, IphoneChat> chats;

    const std::atomic<bool>& cancel() const { return m_cancel; }

    void write(IphoneMessage& message) {
        if (m_cancel.load(std::memory_order_relaxed))
            throw ConversionError("cancelled");
        if (message.lateTo >= 0) {
            writeReactions(m_early.at(std::size_t(message.lateTo)), message.reactions);
            return;
        }
        if (!message.reactionsLater && !m_early.empty())
            m_early = {}; // the reactions to them have all come
        IphoneChat* chat = message.chat;
        if (!chat && !message.chatKey.empty()) {
            if (const auto found = chats.find(message.chatKey); found != chats.end())
                chat = &found->second;
        }
        std::int64_t thread = 0;
        if (chat) {
            if (!chat->thread)
                chat->thread = m_threads.numberFor("chat " + chat->key);
            thread = chat->thread;
        } else {
            thread = m_threads.numberFor(conversationKey(message.handle));
        }
        if (thread > m_announced)
            announce(thread, chat, message.handle);

        BackupRow row;
        if (thread)
            row.threadId = thread;
        std::string_view address;
        if (chat && chat->group) {
            if (chat->address.empty()) {
                for (const std::string& member : chat->members)
                    chat->address += (chat->address.empty() ? "" : ", ") + member;
            }
            address = chat->address;
        } else {
            address = !message.handle.empty()          ? std::string_view(message.handle)
                      : chat && !chat->members.empty() ? std::string_view(chat->members.front())
                                                       : std::string_view();
        }
        if (!address.empty())
            row.address = address;
        row.date = message.dateMs;
        if (message.dateMs && (message.dateText[0] || m_dates.format(*message.dateMs, message.dateText)))
            row.dateText = std::string_view(message.dateText, 19);
        else
            ++counts.undated;
        row.read = message.fromMe ? std::optional<std::int64_t>(1) : message.read;
        row.type = message.fromMe ? (message.failed ? 5 : 2) : 1;
        // Most messages have no attachment: their text is the body as it is.
        const std::string withAttachments = message.attachments.empty() ? std::string() : bodyOf(message);
        if (!message.attachments.empty())
            row.body = withAttachments;
        else if (message.text)
            row.body = *message.text;
        const std::int64_t id = m_out.append(row);
        ++counts.messages;

        MessageDetails details;
        details.sourceTable = "message";
        details.sourceId = message.rowid;
        details.dateRead = message.dateReadMs;
        details.dateDelivered = message.dateDeliveredMs;
        details.dateEdited = message.dateEditedMs;
        details.dateRetracted = message.dateRetractedMs;
        details.errorCode = message.error;
        if (!message.service.empty())
            details.service = message.service;
        if (!message.subject.empty())
            details.subject = message.subject;
        if (chat && chat->group && !message.fromMe && !message.handle.empty())
            details.senderId = person(message.handle, message.handleRow);
        std::string note;
        for (const std::string& line : message.notes)
            note += (note.empty() ? "" : "\n") + line;
        if (!note.empty())
            details.note = note;
        if (!message.extra.empty())
            details.extra = message.extra;
        m_out.addDetails(id, details);

        int seq = 0;
        if (!message.fromMe && !message.handle.empty())
            m_out.addAddress(id, seq++, person(message.handle, message.handleRow), AddressKind::From);
        if (message.fromMe) {
            if (chat && !chat->members.empty()) {
                for (const std::int64_t member : peopleOf(*chat))
                    m_out.addAddress(id, seq++, member, AddressKind::To);
            } else if (!message.handle.empty()) {
                m_out.addAddress(id, seq++, person(message.handle, message.handleRow), AddressKind::To);
            }
        }
        writeReactions(id, message.reactions);
        if (message.reactionsLater)
            m_early.push_back(id);
        int part = 0;
        for (const IphoneAttachment& attachment : message.attachments)
            writePart(id, part++, attachment);
    }

private:
    void writeReactions(std::int64_t id, const std::vector<IphoneReaction>& reactions) {
        int seq = 0;
        for (const IphoneReaction& reaction : reactions) {
            ReactionDetails r;
            r.fromMe = reaction.fromMe;
            if (!reaction.fromMe && !reaction.from.empty())
                r.personId = person(reaction.from, reaction.fromRow);
            r.kind = reaction.kind;
            r.removed = reaction.removed;
            r.date = reaction.dateMs;
            if (!reaction.text.empty())
                r.text = reaction.text;
            m_out.addReaction(id, ++seq, r);
            ++counts.reactions;
        }
    }

    // The text with a line "[attachment: TYPE NAME]" for each attachment, as
    // in every other backup. The text marks where each stood with an object
    // replacement character: the attachments take those places in turn, each
    // on a line of its own, so the text on either side stays apart; any left
    // over follow the text.
    static std::string bodyOf(const IphoneMessage& message) {
        const std::string_view text = message.text ? std::string_view(*message.text) : std::string_view();
        std::string body;
        const auto addLine = [&body](std::string_view line) {
            if (!body.empty())
                body += '\n';
            body += line;
        };
        auto attachment = message.attachments.begin();
        const auto addAttachment = [&] {
            addLine("[attachment: ");
            body += attachment->contentType;
            body += ' ';
            body += attachment->name;
            body += ']';
            ++attachment;
        };
        constexpr std::string_view kMark = "\xEF\xBF\xBC";
        for (std::size_t from = 0;;) {
            const std::size_t mark = text.find(kMark, from);
            if (const std::string_view piece = text.substr(from, mark - from); !piece.empty())
                addLine(piece);
            if (mark == std::string_view::npos)
                break;
            if (attachment != message.attachments.end())
                addAttachment();
            from = mark + kMark.size();
        }
        while (attachment != message.attachments.end())
            addAttachment();
        return body;
    }

    std::int64_t person(const std::string& address) {
        if (const auto found = m_people.find(address); found != m_people.end())
            return found->second;
        return m_people[address] = m_out.person(address);
    }

    // The same for a handle whose ROWID is known (not 0), kept by that.
    std::int64_t person(const std::string& address, std::int64_t handleRow) {
        if (!handleRow)
            return person(address);
        std::int64_t& id = m_handlePeople[handleRow];
        if (!id)
            id = person(address);
        return id;
    }

    // The people of the members of `chat`, in its order.
    const std::vector<std::int64_t>& peopleOf(IphoneChat& chat) {
        if (chat.people.size() != chat.members.size()) {
            chat.people.clear();
            for (const std::string& member : chat.members)
                chat.people.push_back(person(member));
        }
        return chat.people;
    }

    void announce(std::int64_t thread, IphoneChat* chat, const std::string& handle) {
        m_announced = thread;
        ++counts.conversations;
        if (!chat) {
            m_out.setConversation(thread, std::nullopt, false);
            if (!handle.empty())
                m_out.addMember(thread, 0, person(handle));
            return;
        }
        m_out.setConversation(
            thread, chat->name.empty() ? std::nullopt : std::optional<std::string_view>(chat->name),
            chat->group,
            chat->sourceId.empty() ? std::nullopt : std::optional<std::string_view>(chat->sourceId));
        int seq = 0;
        for (const std::int64_t member : peopleOf(*chat))
            m_out.addMember(thread, seq++, member);
    }

    void writePart(std::int64_t id, int seq, const IphoneAttachment& attachment) {
        ++counts.attachments;
        PartDetails details;
        if (!attachment.contentType.empty())
            details.contentType = attachment.contentType;
        if (!attachment.name.empty())
            details.name = attachment.name;
        if (!attachment.phonePath.empty())
            details.contentLocation = attachment.phonePath;
        JsonObject extra;
        extra.add("uti", attachment.uti);
        const std::string extraText = extra.text();
        if (!extraText.empty())
            details.extra = extraText;
        BackupFile::Part part = m_out.beginPart(id, seq, details);
        if (attachment.data) {
            part.write(attachment.data->data(), std::int64_t(attachment.data->size()));
            part.finish();
            return;
        }
        QFile file;
        QString why;
        if (attachment.file.isEmpty() || !m_files.open(file, attachment.file, why)) {
            ++counts.missingAttachments;
            const std::string note = attachment.file.isEmpty()
                                         ? std::string(m_files.missingReason())
                                         : "its file in the source was not read: " + why.toStdString();
            part.finish(note, attachment.declaredSize);
            return;
        }
        std::string buffer(std::size_t(kPartPiece), '\0');
        for (qint64 read; (read = file.read(buffer.data(), qint64(buffer.size()))) > 0;) {
            if (m_cancel.load(std::memory_order_relaxed))
                throw ConversionError("cancelled");
            part.write(buffer.data(), read);
        }
        if (file.error() != QFileDevice::NoError)
            throw ConversionError(QStringLiteral("the attachment %1 cannot be read: %2")
                                      .arg(QDir::toNativeSeparators(attachment.file), file.errorString())
                                      .toStdString());
        part.finish();
    }

    BackupFile& m_out;
    const std::atomic<bool>& m_cancel;
    const AttachmentFiles& m_files;
    ConversationNumbers m_threads;
    std::int64_t m_announced = 0;
    std::unordered_map<std::string, std::int64_t> m_people;
    ByRowid<std::int64_t> m_handlePeople; // 0 for not yet
    std::vector<std::int64_t> m_early;    // the ids of the messages whose reactions come later
    LocalDateText m_dates;
};

// The whole number in `column`: an integer, or the whole part of a real
// number or of text that holds one, as SQLite reads a number. None for NULL,
// for anything else ("yesterday", bytes) and for a number beyond 64 bits.
std::optional<std::int64_t> wholeNumber(const Query& row, int column) {
    int type = row.type(column);
    sqlite3_value* value = row.value(column);
    // SQLite turns a copy into a number, leaving the row's value as it is.
    std::unique_ptr<sqlite3_value, void (*)(sqlite3_value*)> copy(nullptr, &sqlite3_value_free);
    if (type == SQLITE_TEXT) {
        copy.reset(sqlite3_value_dup(value));
        if (!copy)
            throw ConversionError("out of memory");
        value = copy.get();
        type = sqlite3_value_numeric_type(value);
    }
    if (type == SQLITE_INTEGER)
        return sqlite3_value_int64(value);
    if (type != SQLITE_FLOAT)
        return std::nullopt;
    const double real = std::floor(sqlite3_value_double(value));
    if (!(real >= -9223372036854774784.0 && real <= 9223372036854774784.0))
        return std::nullopt;
    return static_cast<std::int64_t>(real);
}

// A date of the iPhone's in `column`; none when there is none that can be
// read, or with `zeroIsNone` when it is 0.
std::optional<std::int64_t> appleDate(const Query& row, int column, bool zeroIsNone) {
    const std::optional<std::int64_t> value = wholeNumber(row, column);
    if (!value || (*value == 0 && zeroIsNone))
        return std::nullopt;
    return iphoneDateMs(*value);
}

// The text of a row: `text`, else what its archive holds. An archive that
// cannot be read is kept whole as a part, with a note saying why.
void readText(IphoneMessage& message, std::string_view text, std::string_view archive, IphoneCounts& counts,
              const std::atomic<bool>& cancel) {
    if (!text.empty() || archive.empty()) {
        if (!text.empty())
            message.text.assign(text);
        return;
    }
    typedstream::Text decoded = typedstream::readAttributedString(archive, &cancel);
    if (decoded.stopped)
        throw ConversionError("cancelled");
    if (decoded.ok) {
        message.text.assign(decoded.text);
        ++counts.fromArchive;
        return;
    }
    ++counts.unreadableTexts;
    message.notes.push_back("its text could not be read (" + decoded.error +
                            "); the archive it was kept in is its part \"attributedBody\"");
    IphoneAttachment raw;
    raw.name = "attributedBody";
    raw.contentType = "application/x-typedstream";
    raw.data = std::string(archive);
    message.attachments.insert(message.attachments.begin(), std::move(raw));
}

struct PendingReaction {
    IphoneReaction reaction;
    IphoneMessage orphan; // what is written when the message it reacts to is not there
};

// The rows that react to another message rather than say something.
std::string tapbackCondition(const char* alias) {
    const std::string column = std::string(alias) + ".associated_message_type";
    return "(" + column + " between 2000 and 2006 or " + column + " between 3000 and 3006)";
}

// quillet_tapback_target(associated_message_guid)
void tapbackTargetFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    if (!text)
        return;
    const std::string target =
        tapbackTarget(std::string(text, std::size_t(sqlite3_value_bytes(arguments[0]))));
    sqlite3_result_text(context, target.data(), int(target.size()), SQLITE_TRANSIENT);
}

bool registerTapbackTarget(sqlite3* db) {
    return sqlite3_create_function(db, "quillet_tapback_target", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, &tapbackTargetFunction, nullptr, nullptr) == SQLITE_OK;
}

// The reactions in the order a statement of two columns gives them: the
// ROWID of the row each names (NULL for none) and its own. That statement
// sorts all of them before its first row, which takes a while: it runs on a
// connection and a thread of its own meanwhile, and is then stepped by the
// thread that asks. The row of each, of the columns readTapback() wants, is
// read from a statement on one ROWID (?1, and as ?2 the ROWID of the message
// it is to, NULL for none).
class Reactions {
public:
    Reactions(const SourceDatabase& source, const std::string& order, const std::string& row)
        : m_row(source, row) {
        std::string why;
        m_db = source.openAnother(&why);
        if (!m_db)
            throw ConversionError("the source cannot be read: " + why);
        if (!registerTapbackTarget(m_db)) {
            why = sqlite3_errmsg(m_db);
            sqlite3_close(m_db);
            throw ConversionError("the source cannot be read: " + why);
        }
        m_sorting = std::thread([this, order] {
            try {
                m_order.emplace(m_db, order);
                m_more = m_order->next();
            } catch (...) {
                m_error = std::current_exception();
            }
        });
    }
    ~Reactions() {
        if (m_sorting.joinable()) {
            sqlite3_interrupt(m_db);
            m_sorting.join();
        }
        m_order.reset();
        sqlite3_close(m_db);
    }
    Reactions(const Reactions&) = delete;
    Reactions& operator=(const Reactions&) = delete;

    // Waits for the sort; false when there are no reactions. Once.
    bool first() {
        m_sorting.join();
        if (m_error)
            std::rethrow_exception(m_error);
        return m_more;
    }
    bool next() { return m_order->next(); }
    std::optional<std::int64_t> target() const { return m_order->optional(0); }
    std::int64_t own() const { return m_order->integer(1); }
    // The row of the current reaction, to the row it names.
    const Query& row() {
        m_row.bind(2, m_order->value(0));
        return rowOf(own());
    }
    // The row of reaction `own`, to no message.
    const Query& row(std::int64_t own) {
        m_row.bindNull(2);
        return rowOf(own);
    }

private:
    const Query& rowOf(std::int64_t own) {
        m_row.bind(1, own);
        if (!m_row.next())
            throw ConversionError("the source cannot be read: a reaction's row went away while it was read");
        return m_row;
    }

    Query m_row;
    sqlite3* m_db = nullptr;
    std::optional<Query> m_order;
    bool m_more = false;
    std::exception_ptr m_error;
    std::thread m_sorting;
};

// The phone's handles (the other parties) by ROWID, read once: a few
// thousand at most, looked up for every message, which costs much less than
// SQLite joining them to every row.
class Handles {
public:
    explicit Handles(const SourceDatabase& source) {
        Query handle(source, "select ROWID, id from handle");
        while (handle.next()) {
            m_ids.push_back(handle.text(1));
            m_index[handle.integer(0)] = m_ids.size();
        }
    }

    // What a statement gives for m.handle_id: the ROWID of its handle, or NULL.
    static std::string column() {
        // A number, as the column holds it, is looked up here; anything else
        // is left to SQLite, which compares it as a join would.
        return "case when typeof(m.handle_id) = 'integer' then m.handle_id else (select h.ROWID from handle "
               "h where h.ROWID = m.handle_id) end";
    }

    // The handle of the ROWID in `column` of `row`, into `message`.
    void read(const Query& row, int column, IphoneMessage& message) const {
        const std::size_t index = row.isNull(column) ? 0 : m_index.find(row.integer(column));
        if (index) {
            message.handle = m_ids[index - 1];
            message.handleRow = row.integer(column);
        }
    }

private:
    std::vector<std::string> m_ids;
    ByRowid<std::size_t> m_index; // its place in m_ids, plus one; 0 for none
};

// The columns every statement on message reads first (all but the chat,
// column 7).
void readCommon(const Query& row, const Handles& handles, IphoneMessage& message, IphoneCounts& counts,
                const std::atomic<bool>& cancel) {
    message.rowid = row.integer(0);
    row.textInto(1, message.guid);
    readText(message, row.view(2), row.blob(3), counts, cancel);
    message.dateMs = appleDate(row, 4, false);
    message.fromMe = row.integer(5) != 0;
    handles.read(row, 6, message);
    row.textInto(8, message.service);
}

// A row of the reactions' statement: common columns, then
// associated_message_type, associated_message_guid and associated_message_emoji.
PendingReaction readTapback(const Query& tapback, const Handles& handles, IphoneCounts& counts,
                            const std::atomic<bool>& cancel) {
    PendingReaction pending;
    IphoneMessage& orphan = pending.orphan;
    readCommon(tapback, handles, orphan, counts, cancel);
    orphan.chatKey = tapback.isNull(7) ? std::string() : std::to_string(tapback.integer(7));
    const std::int64_t type = tapback.integer(9);
    pending.reaction.kind = tapbackKind(type);
    // A reaction with any emoji (iOS 17) says which in a column of its own.
    if (const std::string emoji = tapback.text(11); !emoji.empty() && (type == 2006 || type == 3006))
        pending.reaction.kind = emoji;
    pending.reaction.removed = type >= 3000;
    pending.reaction.fromMe = orphan.fromMe;
    pending.reaction.from = orphan.handle;
    pending.reaction.fromRow = orphan.handleRow;
    pending.reaction.dateMs = orphan.dateMs;
    pending.reaction.text = orphan.text.value_or(std::string());
    JsonObject extra;
    extra.add("guid", orphan.guid);
    extra.add("associated_message_type", type);
    extra.add("associated_message_guid", tapback.text(10));
    orphan.extra = extra.text();
    const std::string target = tapbackTarget(tapback.text(10));
    orphan.notes.push_back("a reaction (" + pending.reaction.kind +
                           (pending.reaction.removed ? ", taken back" : "") +
                           (target.empty() ? ") that does not say which message it is to"
                                           : ") to a message that is not in the source"));
    return pending;
}

// Rows of the source read, of `total`, reported every 1024 or so.
class RowProgress {
public:
    RowProgress(std::int64_t total, const std::function<void(double)>& progress)
        : m_total(total), m_progress(progress) {}
    void add() { at(++m_done); }
    // `done` rows read in all.
    void at(std::int64_t done) {
        if (done < m_next)
            return;
        m_next = done + 1024;
        if (m_progress && m_total > 0)
            m_progress(0.99 * std::min(1.0, double(done) / double(m_total)));
    }

private:
    std::int64_t m_total;
    const std::function<void(double)>& m_progress;
    std::int64_t m_done = 0;
    std::int64_t m_next = 1024;
};

// Messages handed from the thread that reads the source to the one that
// writes the backup, in their order, a few batches at most in between: the
// two take about as long, and on two cores take it together.
class MessagePipe {
public:
    // The reader's side: an empty message to read the next one into, which
    // put() then hands on. Messages the writer is done with come back to be
    // read into again, so that their room is used once more.
    IphoneMessage& slot() {
        if (m_used == m_filling.size())
            m_filling.emplace_back();
        else
            m_filling[m_used].clear();
        return m_filling[m_used];
    }
    // False when the writer has stopped: reading ends.
    bool put() {
        ++m_used;
        return m_used < kBatch || send();
    }
    // The reader is done, or failed with `error`.
    void close(std::exception_ptr error = nullptr) {
        if (!error && m_used > 0)
            send();
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_error = error;
        m_changed.notify_all();
    }

    // The writer's side: the next batch in place of `batch`, which goes back
    // to the reader; false when there is none.
    bool take(std::vector<IphoneMessage>& batch) {
        std::unique_lock lock(m_mutex);
        if (!batch.empty())
            m_spent.push_back(std::move(batch));
        m_changed.wait(lock, [this] { return !m_batches.empty() || m_closed; });
        if (m_batches.empty())
            return false;
        batch = std::move(m_batches.front());
        m_batches.pop_front();
        m_changed.notify_all();
        return true;
    }
    // The writer has stopped (it failed, or was cancelled).
    void stop() {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    std::exception_ptr error() {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kBatches = 8;

    bool send() {
        m_filling.resize(m_used);
        std::vector<IphoneMessage> spent;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_batches.size() < kBatches || m_stopped; });
            if (m_stopped)
                return false;
            m_batches.push_back(std::move(m_filling));
            if (!m_spent.empty()) {
                spent = std::move(m_spent.front());
                m_spent.pop_front();
            }
            m_changed.notify_all();
        }
        // The messages the writer is done with are read into again here.
        m_filling = std::move(spent);
        m_used = 0;
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<IphoneMessage>> m_batches;
    std::deque<std::vector<IphoneMessage>> m_spent; // written, back for the reader to read into again
    std::vector<IphoneMessage> m_filling;
    std::size_t m_used = 0; // messages of m_filling read; the rest wait to be read into again
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
};

// iOS 8 and later: message, handle, chat and the tables that join them.
void readCurrent(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
                 const std::function<void(double)>& progress) {
    const std::atomic<bool>& cancel = writer.cancel();
    const Columns m(source, "message", "m");
    const Columns c(source, "chat", "c");
    const Columns a(source, "attachment", "a");
    const QStringList tables = source.tables();
    const bool hasChats = tables.contains(QLatin1String("chat")) &&
                          tables.contains(QLatin1String("chat_message_join")) &&
                          tables.contains(QLatin1String("chat_handle_join"));
    const bool hasAttachments = tables.contains(QLatin1String("attachment")) &&
                                tables.contains(QLatin1String("message_attachment_join"));

    ByRowid<IphoneChat*> chatsById;
    if (hasChats) {
        Query chat(source, "select c.ROWID, " + c("guid") + ", " + c("display_name") + ", " + c("style") +
                               ", " + c("chat_identifier") + " from chat c");
        while (chat.next()) {
            IphoneChat& entry = writer.chats[std::to_string(chat.integer(0))];
            chatsById[chat.integer(0)] = &entry;
            entry.key = std::to_string(chat.integer(0));
            entry.sourceId = chat.text(1);
            entry.name = chat.text(2);
            entry.group = chat.optional(3) == 43;
            if (entry.sourceId.empty())
                entry.sourceId = chat.text(4);
        }
        Query member(source,
                     "select j.chat_id, h.id from chat_handle_join j join handle h on h.ROWID = j.handle_id "
                     "order by j.chat_id, j.rowid");
        while (member.next()) {
            if (const auto found = writer.chats.find(std::to_string(member.integer(0)));
                found != writer.chats.end())
                found->second.members.push_back(member.text(1));
        }
        for (auto& [key, chat] : writer.chats)
            chat.group = chat.group || chat.members.size() > 1;
    }

    const bool hasTapbacks = m.has("associated_message_type") && m.has("associated_message_guid");
    // The columns every statement on message reads, its conversation as `chat`.
    const auto common = [&](const char* chat) {
        return "m.ROWID, " + m("guid") + ", m.text, " + m("attributedBody") + ", m.date, " +
               m("is_from_me", "0") + ", " + Handles::column() + ", " + chat + ", " + m("service") + ", ";
    };
    const char* const chatOfMessage =
        hasChats ? "(select min(j.chat_id) from chat_message_join j where j.message_id = m.ROWID)" : "NULL";
    const std::string from = " from message m";
    const Handles handles(source);

    // Every reaction, beside the row its guid names, in the order of the
    // messages, to be read along with them; then, that being NULL, those to a
    // message the source does not hold. Only the two ROWIDs are sorted, which
    // SQLite's sorter keeps on disk beyond a few pages, so none waits in
    // memory however many there are; each reaction's row is read when its
    // turn comes. The row named may itself be a reaction, which the messages
    // skip: the reaction is then to no message. An empty guid names none
    // (rows without one may have it), and of rows that share a guid the
    // first is the one named, so that every reaction is read once.
    std::unique_ptr<Reactions> reactions;
    if (hasTapbacks) {
        const std::string orphanChat = std::string("case when ?2 is null then ") + chatOfMessage + " end";
        reactions = std::make_unique<Reactions>(
            source,
            "select min(x.ROWID) as target, m.ROWID" + from +
                " left join message x on x.guid = quillet_tapback_target(m.associated_message_guid) and "
                "x.guid <> '' where " +
                tapbackCondition("m") + " group by m.ROWID order by target is null, target, m.ROWID",
            "select " + common(orphanChat.c_str()) +
                "m.associated_message_type, m.associated_message_guid, " + m("associated_message_emoji") +
                from + " where m.ROWID = ?1");
    }
    std::unique_ptr<ChatsOfMessages> chatOf;
    if (hasChats)
        chatOf = std::make_unique<ChatsOfMessages>(source);

    std::unique_ptr<Query> attachments;
    if (hasAttachments)
        attachments = std::make_unique<Query>(
            source, "select a.filename, " + a("mime_type") + ", " + a("transfer_name") + ", " +
                        a("total_bytes") + ", " + a("uti") +
                        " from message_attachment_join j join attachment a on a.ROWID = j.attachment_id "
                        "where j.message_id = ?1 order by j.rowid");

    const std::string notTapback =
        hasTapbacks ? " where m.associated_message_type is null or not " + tapbackCondition("m") : "";
    // Every row of message is read once, as a message or a reaction.
    RowProgress done(rowCount(source, "select count(*) from message"), progress);
    Query row(source, "select " + common("NULL") + m("date_read") + ", " + m("date_delivered") + ", " +
                          m("error") + ", " + m("is_read") + ", " + m("subject") + ", " + m("date_edited") +
                          ", " + m("date_retracted") + ", " + m("item_type") + ", " +
                          m("cache_has_attachments", "1") + from + notTapback + " order by m.ROWID");
    // The source is read on a thread of its own, which touches nothing of
    // the writer's: its counts are its own, added in at the end.
    IphoneCounts counts;
    LocalDateText dates;
    std::atomic<std::int64_t> rowsRead = 0;
    MessagePipe pipe;

    // Reactions to a row that is itself a reaction, by their own ROWID.
    std::vector<std::int64_t> toReactions;
    // The messages read before the reactions were sorted, by ROWID: their
    // reactions follow them, as messages of their own that say which they
    // are to.
    std::vector<std::int64_t> early;
    bool reaction = false;
    bool sorted = !reactions;
    // The reactions to message `to`, which come next, into `into`.
    const auto takeReactionsTo = [&](std::int64_t to, std::vector<IphoneReaction>& into) {
        for (; reaction && reactions->target() == to; reaction = reactions->next()) {
            into.push_back(readTapback(reactions->row(), handles, counts, cancel).reaction);
            rowsRead.fetch_add(1, std::memory_order_relaxed);
        }
    };
    const auto sendLate = [&] {
        sorted = true;
        reaction = reactions->first();
        if (early.empty())
            return true;
        const std::int64_t last = early.back();
        while (reaction && reactions->target() && *reactions->target() <= last) {
            const std::int64_t to = *reactions->target();
            const auto found = std::lower_bound(early.begin(), early.end(), to);
            if (found == early.end() || *found != to) {
                toReactions.push_back(reactions->own());
                reaction = reactions->next();
                continue;
            }
            IphoneMessage& late = pipe.slot();
            late.lateTo = found - early.begin();
            takeReactionsTo(to, late.reactions);
            if (!pipe.put())
                return false;
        }
        early = {};
        return true;
    };
    const std::size_t earlyMessages = g_earlyMessages.load();
    const auto read = [&] {
        JsonObject extra;
        while (row.next()) {
            if (!sorted && early.size() >= earlyMessages && !sendLate())
                return;
            IphoneMessage& message = pipe.slot();
            readCommon(row, handles, message, counts, cancel);
            // Here rather than in the writer, which has more to do.
            if (message.dateMs && !dates.format(*message.dateMs, message.dateText))
                message.dateText[0] = '\0';
            if (const std::optional<std::int64_t> chat = chatOf ? chatOf->of(message.rowid) : std::nullopt) {
                if (IphoneChat* found = chatsById.find(*chat))
                    message.chat = found;
                else
                    message.chatKey = std::to_string(*chat);
            }
            message.dateReadMs = appleDate(row, 9, true);
            message.dateDeliveredMs = appleDate(row, 10, true);
            message.error = row.optional(11);
            if (message.error == 0)
                message.error.reset();
            message.failed = message.fromMe && message.error;
            message.read = row.optional(12);
            row.textInto(13, message.subject);
            message.dateEditedMs = appleDate(row, 14, true);
            message.dateRetractedMs = appleDate(row, 15, true);
            const std::optional<std::int64_t> itemType = row.optional(16);
            const bool edited = message.dateEditedMs.has_value();
            const bool unsent = message.dateRetractedMs.has_value();
            if (unsent)
                message.notes.push_back(message.text
                                            ? "part of it was unsent by its sender; this is what was left"
                                            : "it was unsent by its sender");
            else if (edited)
                message.notes.push_back("it was edited; this is its last text");
            if (itemType && *itemType != 0 && !message.text)
                message.notes.push_back("a notice of the conversation, not a message (item type " +
                                        std::to_string(*itemType) + ")");
            extra.add("guid", message.guid);
            if (itemType != 0)
                extra.add("item_type", itemType);
            extra.moveTo(message.extra);
            if (attachments && row.integer(17) != 0) {
                attachments->bind(1, message.rowid);
                while (attachments->next()) {
                    IphoneAttachment attachment;
                    attachment.phonePath = attachments->text(0);
                    attachment.contentType = attachments->text(1);
                    attachment.name = attachments->text(2);
                    if (attachment.name.empty())
                        attachment.name = phoneFileName(attachment.phonePath);
                    attachment.declaredSize = attachments->optional(3);
                    attachment.uti = attachments->text(4);
                    if (attachment.contentType.empty())
                        attachment.contentType = "application/octet-stream";
                    attachment.file = files.find(attachment.phonePath);
                    message.attachments.push_back(std::move(attachment));
                }
            }
            if (!sorted) {
                early.push_back(message.rowid);
                message.reactionsLater = true;
            }
            // Those to a row before this one, which was no message, are to a reaction.
            for (; reaction && reactions->target() && *reactions->target() < message.rowid;
                 reaction = reactions->next())
                toReactions.push_back(reactions->own());
            takeReactionsTo(message.rowid, message.reactions);
            rowsRead.fetch_add(1, std::memory_order_relaxed);
            if (!pipe.put())
                return;
        }

        if (!sorted && !sendLate())
            return;
        // A reaction to a message the source no longer holds is kept as a
        // message, in the order of their ROWIDs.
        for (; reaction && reactions->target(); reaction = reactions->next())
            toReactions.push_back(reactions->own());
        std::sort(toReactions.begin(), toReactions.end());
        auto toReaction = toReactions.begin();
        while (reaction || toReaction != toReactions.end()) {
            const bool listed =
                toReaction != toReactions.end() && (!reaction || *toReaction < reactions->own());
            const std::int64_t own = listed ? *toReaction++ : reactions->own();
            PendingReaction pending = readTapback(reactions->row(own), handles, counts, cancel);
            if (!listed)
                reaction = reactions->next();
            ++counts.orphanReactions;
            rowsRead.fetch_add(1, std::memory_order_relaxed);
            pipe.slot() = std::move(pending.orphan);
            if (!pipe.put())
                return;
        }
    };
    std::thread reader([&] {
        try {
            read();
            pipe.close();
        } catch (...) {
            pipe.close(std::current_exception());
        }
    });
    try {
        std::vector<IphoneMessage> batch;
        while (pipe.take(batch)) {
            for (IphoneMessage& message : batch)
                writer.write(message);
            done.at(rowsRead.load(std::memory_order_relaxed));
        }
    } catch (...) {
        pipe.stop();
        reader.join();
        throw;
    }
    reader.join();
    if (const std::exception_ptr error = pipe.error())
        std::rethrow_exception(error);
    writer.counts.fromArchive += counts.fromArchive;
    writer.counts.unreadableTexts += counts.unreadableTexts;
    writer.counts.orphanReactions += counts.orphanReactions;
}

// iOS 5 to 7: one table message for SMS, MMS (with msg_pieces) and iMessage
// (the madrid_* columns), groups in msg_group and group_member.
void readOld(const SourceDatabase& source, const AttachmentFiles& files, Writer& writer,
             const std::function<void(double)>& progress) {
    const Columns m(source, "message", "m");
    const QStringList tables = source.tables();
    if (tables.contains(QLatin1String("group_member"))) {
        Query member(source, "select group_id, address from group_member order by group_id, ROWID");
        while (member.next()) {
            IphoneChat& chat = writer.chats["group " + std::to_string(member.integer(0))];
            chat.key = "group " + std::to_string(member.integer(0));
            chat.members.push_back(member.text(1));
        }
        for (auto& [key, chat] : writer.chats)
            chat.group = chat.members.size() > 1;
    }
    std::unique_ptr<Query> pieces;
    if (tables.contains(QLatin1String("msg_pieces")))
        pieces = std::make_unique<Query>(source, "select data, content_type, content_loc from msg_pieces "
                                                 "where message_id = ?1 order by part_id, ROWID");
    std::unique_ptr<Query> madridFiles;
    if (tables.contains(QLatin1String("madrid_attachment")))
        madridFiles =
            std::make_unique<Query>(source, "select filename, mime_type, uti_type from madrid_attachment "
                                            "where message_id = ?1 order by ROWID");

    RowProgress done(rowCount(source, "select count(*) from message"), progress);
    Query row(source, "select m.ROWID, m.address, m.date, m.text, " + m("flags", "0") + ", " + m("group_id") +
                          ", " + m("subject") + ", " + m("read") + ", " + m("is_madrid", "0") + ", " +
                          m("madrid_handle") + ", " + m("madrid_flags") + ", " + m("madrid_error") + ", " +
                          m("madrid_date_read") + ", " + m("madrid_date_delivered") + ", " +
                          m("madrid_service") + ", " + m("madrid_attributedBody") + ", " +
                          m("madrid_roomname") + ", " + m("madrid_guid") + ", " + m("svc_center") + ", " +
                          m("country") + " from message m order by m.ROWID");
    while (row.next()) {
        IphoneMessage message;
        message.rowid = row.integer(0);
        const bool madrid = row.integer(8) != 0;
        message.handle = madrid ? row.text(9) : row.text(1);
        readText(message, row.view(3), madrid ? row.blob(15) : std::string_view(), writer.counts,
                 writer.cancel());
        // SMS and MMS kept seconds since 1970; iMessage since 2001.
        if (madrid)
            message.dateMs = appleDate(row, 2, false);
        else if (const std::optional<std::int64_t> seconds = wholeNumber(row, 2);
                 seconds && *seconds <= INT64_MAX / 1000 && *seconds >= INT64_MIN / 1000)
            message.dateMs = *seconds * 1000;
        const std::int64_t flags = row.integer(4);
        JsonObject extra;
        if (madrid) {
            const std::int64_t madridFlags = row.integer(10);
            message.fromMe = (madridFlags & 0x4) != 0;
            message.error = row.optional(11);
            if (message.error == 0)
                message.error.reset();
            message.failed = message.fromMe && message.error;
            message.dateReadMs = appleDate(row, 12, true);
            message.dateDeliveredMs = appleDate(row, 13, true);
            message.service = row.text(14).empty() ? "iMessage" : row.text(14);
            const std::string room = row.text(16);
            message.chatKey = room.empty() ? std::string() : "room " + room;
            if (!room.empty() && !writer.chats.contains(message.chatKey))
                writer.chats[message.chatKey] = IphoneChat{message.chatKey, room, {}, true, {}};
            message.guid = row.text(17);
            extra.add("guid", message.guid);
            extra.add("madrid_flags", madridFlags);
        } else {
            // flags: 2 received, 3 sent; 32 marks one that could not be sent.
            message.fromMe = (flags & 1) != 0;
            message.failed = (flags & 32) != 0;
            message.service = "SMS";
            if (!row.isNull(5))
                message.chatKey = "group " + std::to_string(row.integer(5));
            extra.add("flags", flags);
            extra.add("svc_center", row.text(18));
            extra.add("country", row.text(19));
        }
        message.read = row.optional(7);
        message.subject = row.text(6);
        message.extra = extra.text();
        if (pieces && !madrid) {
            pieces->bind(1, message.rowid);
            std::string pieceText;
            while (pieces->next()) {
                const std::string type = pieces->text(1);
                std::string data(pieces->blob(0));
                if (type.starts_with("text/plain")) {
                    pieceText += (pieceText.empty() ? "" : "\n") + data;
                    continue;
                }
                if (type.empty() && data.empty() && pieces->text(2).empty())
                    continue; // the header piece of an MMS: nothing of the message
                IphoneAttachment attachment;
                attachment.contentType = type.empty() ? "application/octet-stream" : type;
                attachment.name = pieces->text(2);
                if (!data.empty())
                    attachment.data = std::move(data);
                message.attachments.push_back(std::move(attachment));
            }
            if (!message.text && !pieceText.empty()) {
                message.text.assign(pieceText);
                message.service = "MMS";
            } else if (!message.attachments.empty()) {
                message.service = "MMS";
            }
        }
        if (madridFiles && madrid) {
            madridFiles->bind(1, message.rowid);
            while (madridFiles->next()) {
                IphoneAttachment attachment;
                attachment.phonePath = madridFiles->text(0);
                attachment.name = phoneFileName(attachment.phonePath);
                attachment.contentType =
                    madridFiles->text(1).empty() ? "application/octet-stream" : madridFiles->text(1);
                attachment.uti = madridFiles->text(2);
                attachment.file = files.find(attachment.phonePath);
                message.attachments.push_back(std::move(attachment));
            }
        }
        writer.write(message);
        done.add();
    }
}

} // namespace

std::int64_t iphoneDateMs(std::int64_t value) {
    if (value >= kNanosecondsFrom || value <= -kNanosecondsFrom)
        return kAppleEpochMs + value / 1000000;
    return kAppleEpochMs + value * 1000;
}

void IphoneMessage::clear() {
    rowid = 0;
    guid.clear();
    text.reset();
    dateMs.reset();
    std::fill(std::begin(dateText), std::end(dateText), '\0');
    dateReadMs.reset();
    dateDeliveredMs.reset();
    dateEditedMs.reset();
    dateRetractedMs.reset();
    fromMe = false;
    failed = false;
    read.reset();
    error.reset();
    service.clear();
    subject.clear();
    handle.clear();
    handleRow = 0;
    chatKey.clear();
    chat = nullptr;
    notes.clear();
    attachments.clear();
    reactions.clear();
    extra.clear();
    reactionsLater = false;
    lateTo = -1;
}

void setEarlyMessages(std::size_t count) {
    g_earlyMessages = count;
}

std::string tapbackKind(std::int64_t type) {
    static const char* const kKinds[] = {"loved",      "liked",      "disliked", "laughed",
                                         "emphasized", "questioned", "emoji"};
    const std::int64_t index = type >= 3000 ? type - 3000 : type - 2000;
    if (type < 2000 || type > 3006 || index < 0 || index > 6)
        return {};
    return kKinds[index];
}

std::string tapbackTarget(const std::string& guid) {
    if (guid.starts_with("bp:"))
        return guid.substr(3);
    if (guid.starts_with("p:")) {
        const std::size_t slash = guid.find('/');
        return slash == std::string::npos ? guid.substr(2) : guid.substr(slash + 1);
    }
    return guid;
}

IphoneCounts convertIphoneMessages(const SourceDatabase& source, const QString& databasePath,
                                   const IphoneBackup* backup, BackupFile& out,
                                   const std::atomic<bool>& cancel,
                                   const std::function<void(double)>& progress) {
    const AttachmentFiles files(backup, databasePath);
    Writer writer(out, cancel, files);
    if (source.tables().contains(QLatin1String("handle")))
        readCurrent(source, files, writer, progress);
    else
        readOld(source, files, writer, progress);
    return writer.counts;
}
