#include "output/PhoneXmlExport.h"

#include "output/ExportFile.h"
#include "output/WriteBehind.h"
#include "store/BackupDetails.h"
#include "store/BackupMessages.h"
#include "store/BackupSchema.h"
#include "store/DatabaseError.h"
#include "store/ExtraFields.h"
#include "store/MessagePipe.h"
#include "store/ReadSnapshot.h"
#include "text/Address.h"
#include "text/Base64Encoder.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kBlock = std::size_t(WriteBehind::kBlockSize);
constexpr std::size_t kKept = 100'000; // people's names
constexpr std::string_view kNull = "null";
// What the app writes for the phone's own address.
constexpr const char* kOwnAddress = "insert-address-token";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes an attribute's text holds as they are: ASCII but control
// characters and what XML gives a meaning to. Every byte is asked once, so
// one look-up rather than a row of comparisons.
constexpr std::array<bool, 256> kNeedsNothing = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[std::size_t(c)] = c != '&' && c != '<' && c != '>' && c != '"';
    return plain;
}();

// The first byte of `s` from `i` on that needs more than itself in an
// attribute; the size when none does. Texts are mostly plain: sixteen bytes
// are asked at once where the processor can.
std::size_t plainUntil(std::string_view s, std::size_t i) {
#ifdef __SSE2__
    for (; s.size() - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Below 0x20 as signed bytes: the control characters, and every byte
        // of a character beyond ASCII.
        __m128i special = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
        for (const char c : {'&', '<', '>', '"'})
            special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
        if (const int found = _mm_movemask_epi8(special); found != 0)
            return i + std::size_t(std::countr_zero(unsigned(found)));
    }
#endif
    while (i < s.size() && kNeedsNothing[static_cast<unsigned char>(s[i])])
        ++i;
    return i;
}

struct ExportFailure {
    QString reason;
};
struct ExportCancelled {};

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// The length of the UTF-8 character at the start of `s` that XML can hold,
// with its code point; 0 when the bytes there are not one.
std::size_t xmlCharacter(std::string_view s, std::uint32_t& code) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return length;
}

// The text being made. Its appends are inline, a check of room and a copy
// (of a known length, mostly), where a string's are calls: the text is made
// of many short pieces.
class Text {
public:
    Q_ALWAYS_INLINE void append(const char* data, std::size_t n) {
        if (n == 0) // an empty view may point nowhere
            return;
        if (n > m_room - m_size)
            grow(n);
        std::memcpy(m_data.get() + m_size, data, n);
        m_size += n;
    }
    Q_ALWAYS_INLINE Text& operator+=(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    Q_ALWAYS_INLINE Text& operator+=(char c) {
        if (m_size == m_room)
            grow(1);
        m_data[m_size++] = c;
        return *this;
    }
    const char* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    void clear() { m_size = 0; }
    void reserve(std::size_t room) {
        if (room > m_room) {
            auto larger = std::unique_ptr<char[]>(new char[room]);
            if (m_size > 0)
                std::memcpy(larger.get(), m_data.get(), m_size);
            m_data = std::move(larger);
            m_room = room;
        }
    }

private:
    void grow(std::size_t n) { reserve(std::max(m_size + n, 2 * m_room)); }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0, m_room = 0;
};

template <class Out> void appendEscaped(Out& out, std::string_view s);

// The text a backup's column keeps, or the field of `extra` of the same
// name: a value with no column of its own, or one that was no number.
class Attributes {
public:
    Attributes(Text& out, const ExtraFields& extra) : m_out(out), m_extra(extra), m_used(extra.size()) {}

    // From `extra` when it has the name, else `value`, else "null".
    void add(std::string_view name, std::optional<std::string_view> value) {
        if (const std::string* kept = takeExtra(name))
            value = *kept;
        write(name, value.value_or(kNull));
    }
    void add(std::string_view name, std::nullopt_t) { add(name, std::optional<std::string_view>()); }
    void add(std::string_view name, std::optional<std::int64_t> value) {
        if (const std::string* kept = takeExtra(name)) {
            write(name, *kept);
            return;
        }
        if (value)
            writeNumber(name, *value);
        else
            write(name, kNull);
    }
    // A date of the row, in milliseconds. `extra` keeps the file's own
    // where it gave seconds (or 0 for none): written as the file had it
    // while it is still the row's date; else `shown` (an edited date is
    // the row's alone).
    void addDate(std::string_view name, std::optional<std::int64_t> ms, std::optional<std::int64_t> shown) {
        if (const std::string* kept = takeExtra(name)) {
            if (!ms || (*ms % 1000 == 0 && *kept == std::to_string(*ms / 1000))) {
                write(name, *kept);
                return;
            }
        }
        if (shown)
            writeNumber(name, *shown);
        else
            write(name, kNull);
    }
    // Only when there is a value.
    void addGiven(std::string_view name, std::optional<std::int64_t> value) {
        if (value || hasExtra(name))
            add(name, value);
    }
    void addGiven(std::string_view name, const std::optional<std::string>& value) {
        if (value || hasExtra(name))
            add(name, value ? std::optional<std::string_view>(*value) : std::nullopt);
    }
    bool hasExtra(std::string_view name) const { return findExtraField(m_extra, name) != nullptr; }
    const std::string* takeExtra(std::string_view name) {
        for (std::size_t i = 0; i < m_extra.size(); ++i) {
            if (m_extra[i].first == name) {
                m_used[i] = true;
                return &m_extra[i].second;
            }
        }
        return nullptr;
    }
    // The fields of `extra` not written yet, in their order, but for those
    // named in `except`.
    void addRest(std::initializer_list<std::string_view> except = {}) {
        for (std::size_t i = 0; i < m_extra.size(); ++i) {
            const std::string& name = m_extra[i].first;
            if (m_used[i] || !isName(name) || std::find(except.begin(), except.end(), name) != except.end())
                continue;
            write(name, m_extra[i].second);
        }
    }
    void write(std::string_view name, std::string_view value) {
        m_out += ' ';
        m_out += name;
        m_out.append("=\"", 2); // no strlen for each of the many attributes
        appendEscaped(m_out, value);
        m_out += '"';
    }
    // Digits need no escaping: most attributes are numbers.
    void writeNumber(std::string_view name, std::int64_t value) {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out += ' ';
        m_out += name;
        m_out.append("=\"", 2);
        m_out.append(digits, std::size_t(end - digits));
        m_out += '"';
    }

private:
    // A field's name is an attribute's only when XML allows it as one.
    static bool isName(std::string_view name) {
        if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
            return false;
        return std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        });
    }

    Text& m_out;
    const ExtraFields& m_extra;
    std::vector<bool> m_used;
};

// The date as the app shows it, "Jul 16, 2024 13:29:24", in local time:
// from the row's own local time where it has one, as the list shows it.
std::string readableDate(const std::optional<std::string>& dateText, std::optional<std::int64_t> date) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (dateText && dateText->size() == 19 && (*dateText)[4] == '-' && (*dateText)[7] == '-' &&
        (*dateText)[10] == ' ') {
        const std::string_view t = *dateText;
        const int month = (t[5] - '0') * 10 + (t[6] - '0');
        if (month >= 1 && month <= 12) {
            std::string shown(kMonths[month - 1]);
            shown += ' ';
            shown += t.substr(8, 2).starts_with('0') ? t.substr(9, 1) : t.substr(8, 2);
            shown += ", ";
            shown += t.substr(0, 4);
            shown += ' ';
            shown += t.substr(11);
            return shown;
        }
    }
    if (!date)
        return std::string(kNull);
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(*date).toLocalTime(), QStringLiteral("MMM d, yyyy HH:mm:ss"))
        .toStdString();
}

// The parties of an address: a row's are joined by ", ", a file's by "~".
std::vector<std::string_view> partiesOf(std::string_view address, std::string_view separator) {
    std::vector<std::string_view> parties;
    for (;;) {
        const std::size_t at = address.find(separator);
        parties.push_back(address.substr(0, at));
        if (at == std::string_view::npos)
            return parties;
        address.remove_prefix(at + separator.size());
    }
}

// What is known of a conversation: it repeats from message to message. Never
// changed once a message holds it (the text of the messages before may still
// be being made from it): a new one takes its place when its address changes
// or its name is found.
struct Thread {
    // What the text is made from for each message, on one line: who() joined
    // by "~", as the app writes a group's address, and the name.
    std::string joined;
    std::string name; // of the parties, as the app writes it, when `named`
    bool named = false;
    std::vector<std::string> members; // of a group the backup lists, sorted
    // Else the parties of the address its last message had.
    std::optional<std::string> address;
    std::vector<std::string> parties;

    // Who the message is between, but the phone.
    const std::vector<std::string>& who() const { return members.empty() ? parties : members; }
    // Made whole: what it has for each message is worked out.
    void join() {
        joined.clear();
        for (const std::string& party : who()) {
            if (!joined.empty())
                joined += '~';
            joined += party;
        }
    }
    void setName(std::string names) {
        name = std::move(names);
        named = true;
    }
};

// A conversation as the reading finds it for each message, with what tells
// whether the message is still of it: the conversation's own lines are then
// read only where it changes (the text's thread reads them for each
// message). Messages on their way to the text point at it plainly: a count
// of holders would be a line both threads write for every message.
struct KnownThread {
    std::unique_ptr<const Thread> thread;
    enum class Match : std::uint8_t { AnyAddress, NoAddress, ShortAddress, LongAddress };
    Match match = Match::AnyAddress; // a group's members are its parties whatever its address
    bool named = false;
    std::uint8_t length = 0;
    char address[21]; // a short one's: a phone number fits

    KnownThread() = default;
    explicit KnownThread(std::unique_ptr<const Thread> known) : thread(std::move(known)) {
        const Thread* kept = thread.get();
        named = kept->named;
        if (!kept->members.empty()) {
            match = Match::AnyAddress;
        } else if (!kept->address) {
            match = Match::NoAddress;
        } else if (kept->address->size() <= sizeof address) {
            match = Match::ShortAddress;
            length = std::uint8_t(kept->address->size());
            std::memcpy(address, kept->address->data(), length);
        } else {
            match = Match::LongAddress;
        }
    }
    bool matches(const std::optional<std::string>& other) const {
        switch (match) {
        case Match::AnyAddress:
            return true;
        case Match::NoAddress:
            return !other;
        case Match::ShortAddress:
            return other && std::string_view(*other) == std::string_view(address, length);
        case Match::LongAddress:
            break;
        }
        return thread->address == other;
    }
};

// The conversations by id: a backup numbers them from 1 up, so most are found
// in a table by their id, one memory access where a hash takes three (they
// come in no order: each is looked up far from the one before).
struct KnownThreads {
    std::vector<KnownThread> table;
    std::unordered_map<std::int64_t, KnownThread> others; // ids beyond the table
};

// A part of an MMS with the bytes its text needs.
struct ReadPart {
    WholePart part;
    ExtraFields extra;
    bool asText = false;     // written as its words, in `text`
    bool sourceText = false; // the source's own text of it, written as it is in `data`
    std::string bytes;       // all of them, where it has any
};

// Texts longer than this are not kept as room in a message read into again.
constexpr std::size_t kKeptRoom = 64 * 1024;

// A message with everything the text needs of the backup, read on the
// reading thread: the thread that makes the text asks the backup nothing.
struct ReadMessage {
    WholeMessage message;
    ExtraFields extra;
    bool mms = false;
    // Its conversation, with its name unless `extra` has one: one of the
    // reading's, or `own`. Set for each message read.
    const Thread* thread = nullptr;
    std::unique_ptr<Thread> own; // that of a message with no conversation id
    // What the reading let go of when it read this message, freed once it
    // is written, after every message before that may point at it: the
    // conversation it replaced, or every one kept.
    std::unique_ptr<const Thread> replaced;
    std::unique_ptr<KnownThreads> dropped;
    std::vector<WholeAddress> addresses;   // an MMS's, completed
    std::vector<ReadPart> parts;           // an MMS's
    std::optional<std::string> editedText; // an MMS's words, when edited in Quillet

    // Written: its attachments and long texts go now.
    void clear() {
        parts.clear();
        // Asked first: the message's lines are the reading's to write.
        if (own)
            own.reset();
        if (replaced)
            replaced.reset();
        if (dropped)
            dropped.reset();
        editedText.reset();
        for (std::optional<std::string>* text : {&message.body, &message.subject})
            if (*text && (*text)->capacity() > kKeptRoom)
                text->reset();
        if (message.extra.capacity() > kKeptRoom)
            std::string().swap(message.extra);
    }
    // What it holds beyond the room a message keeps.
    std::size_t bytes() const {
        std::size_t size = 0;
        for (const ReadPart& part : parts)
            size += part.bytes.size();
        for (const std::optional<std::string>* text : {&message.body, &message.subject})
            if (*text && (*text)->size() > kKeptRoom)
                size += (*text)->size();
        return size;
    }
};

bool startsWith(const std::optional<std::string>& text, std::string_view start) {
    return text && text->starts_with(start);
}

// The words of a message's body: its lines but those that name its
// attachments, "[attachment: TYPE NAME]".
std::string wordsOf(std::string_view body) {
    std::string text;
    bool kept = false;
    for (;;) {
        const std::size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        if (!(line.starts_with("[attachment: ") && line.ends_with("]"))) {
            if (kept)
                text += '\n';
            text += line;
            kept = true;
        }
        if (end == std::string_view::npos)
            break;
        body.remove_prefix(end + 1);
    }
    return text;
}

// Reads the messages from the backup, on a thread of its own while the text
// of those before is made: the rows, parties and names, and the parts'
// bytes. The backup's connection is this thread's alone while it runs.
class BackupReading {
public:
    BackupReading(BackupMessages& messages, bool fromXml, const PhoneXmlExportOptions& options)
        : m_messages(messages), m_fromXml(fromXml), m_cancel(options.cancel),
          m_keptThreads(std::max<std::size_t>(options.keptConversations, 1)) {}

    // False when there is none left.
    bool next(ReadMessage& r);

private:
    void findThread(ReadMessage& r, bool named);
    const Thread* keep(ReadMessage& r, std::int64_t id, Thread thread);
    std::string namesOf(const std::vector<std::string>& parties);
    void completeAddresses(ReadMessage& r);
    void readParts(ReadMessage& r);
    void findEditedText(ReadMessage& r);

    // The conversation of `id` as kept, null when it is not.
    KnownThread& threadSlot(std::int64_t id);

    BackupMessages& m_messages;
    const bool m_fromXml;
    const std::atomic<bool>* m_cancel;
    const std::size_t m_keptThreads;
    // Asked once for each conversation and person: they repeat from message
    // to message. Emptied when they grow large.
    std::unique_ptr<KnownThreads> m_threads = std::make_unique<KnownThreads>();
    std::size_t m_threadCount = 0;
    std::unordered_map<std::string, std::string> m_names; // by address; empty for none
    std::vector<WholePart> m_parts;
};

bool BackupReading::next(ReadMessage& r) {
    if (cancelled(m_cancel))
        throw ExportCancelled{};
    WholeMessage& m = r.message;
    if (!m_messages.next(m))
        return false;
    // Conversations come in no order: the line that finds this one is
    // asked for now, to come while the row's fields and parts are read.
    if (m.threadId && *m.threadId >= 0 && std::uint64_t(*m.threadId) < m_threads->table.size())
        __builtin_prefetch(&m_threads->table[std::size_t(*m.threadId)]);
    if (m.extra.empty()) // as most rows' is: no call, and the list keeps its room
        r.extra.clear();
    else
        r.extra = readExtraFields(m.extra);
    m_messages.parts(m_parts);
    findThread(r, !findExtraField(r.extra, "contact_name"));
    r.mms = m.sourceTable == "mms" || m.sourceTable == "pdu";
    if (m.sourceTable == "message") {
        // An iPhone's message: one with attachments or to a group is an MMS.
        const bool group = r.thread->who().size() > 1;
        const bool attachments = std::any_of(m_parts.begin(), m_parts.end(), [](const WholePart& part) {
            return !startsWith(part.contentType, "text/plain");
        });
        r.mms = group || attachments;
    }
    if (r.mms) {
        m_messages.addresses(r.addresses);
        if (!m_fromXml)
            completeAddresses(r);
        readParts(r);
    }
    return true;
}

// Who a message is between, but the phone: a group's members where the
// backup lists them, sorted (one order for each of its messages, so that
// the phone puts them in one thread, and the order the readers show a
// group's address in), else the parties of its address. Worked out once for
// each conversation, and again only when its address changes: one look-up
// for each message rather than one for it and one for each of its parties.
// With its name when `named`: the app writes the contact's name, several
// joined by ", ", or "(Unknown)" when one of them has none, found once for
// each of a conversation's addresses.
void BackupReading::findThread(ReadMessage& r, bool named) {
    const WholeMessage& m = r.message;
    const auto addParties = [&](Thread& thread) {
        thread.address = m.address;
        if (m.address) {
            for (const std::string_view party : partiesOf(*m.address, ", "))
                thread.parties.emplace_back(party);
        }
    };
    if (!m.threadId) {
        r.own = std::make_unique<Thread>();
        addParties(*r.own);
        r.own->join();
        if (named)
            r.own->setName(namesOf(r.own->who()));
        r.thread = r.own.get();
        return;
    }
    const KnownThread& known = threadSlot(*m.threadId);
    const bool same = known.thread && known.matches(m.address);
    if (same && (!named || known.named)) { // as for most messages
        r.thread = known.thread.get();
        return;
    }
    Thread thread;
    if (same) {
        thread = *known.thread;
    } else {
        if (!known.thread && !m_fromXml) {
            std::vector<std::string>& members = thread.members;
            for (const PersonInfo& member : m_messages.details().members(*m.threadId))
                members.push_back(member.address.toStdString());
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
        }
        if (thread.members.empty())
            addParties(thread);
        thread.join();
    }
    if (named)
        thread.setName(namesOf(thread.who()));
    r.thread = keep(r, *m.threadId, std::move(thread));
}

// Keeps `thread` as the conversation of `id`, in place of the one before,
// which goes with `r`. When many are kept, all go with `r`.
const Thread* BackupReading::keep(ReadMessage& r, std::int64_t id, Thread thread) {
    if (!threadSlot(id).thread) {
        if (m_threadCount >= m_keptThreads && !r.dropped) {
            r.dropped = std::exchange(m_threads, std::make_unique<KnownThreads>());
            m_threadCount = 0;
        }
        ++m_threadCount;
    }
    KnownThread& slot = threadSlot(id);
    auto kept = std::make_unique<const Thread>(std::move(thread));
    const Thread* held = kept.get();
    r.replaced = std::move(slot.thread);
    slot = KnownThread(std::move(kept));
    return held;
}

KnownThread& BackupReading::threadSlot(std::int64_t id) {
    constexpr std::int64_t kTableIds = std::int64_t(1) << 18;
    if (id < 0 || id >= kTableIds)
        return m_threads->others[id];
    std::vector<KnownThread>& table = m_threads->table;
    if (std::size_t(id) >= table.size())
        table.resize(std::size_t(id) + 1);
    return table[std::size_t(id)];
}

std::string BackupReading::namesOf(const std::vector<std::string>& parties) {
    std::string names;
    for (const std::string& party : parties) {
        auto known = m_names.find(party);
        if (known == m_names.end()) {
            if (m_names.size() >= kKept)
                m_names.clear();
            const std::optional<PersonInfo> person =
                m_messages.details().person(QString::fromStdString(party));
            known = m_names.emplace(party, person ? person->name.toStdString() : std::string()).first;
        }
        if (known->second.empty())
            return "(Unknown)";
        if (!names.empty())
            names += ", ";
        names += known->second;
    }
    return names.empty() ? std::string("(Unknown)") : names;
}

// The restore app finds an MMS's direction and thread from its <addrs>: a
// sent one is from the phone to each party; a received one from its sender
// to the phone and the others in the group. The phone's own number is not
// known; it is written as the app writes it for a sent message,
// "insert-address-token", which names this phone wherever the file is
// restored. A received group message names the phone too: with only one
// other recipient it would read as received from one person, that
// recipient being the phone. Sources that list addresses keep theirs.
void BackupReading::completeAddresses(ReadMessage& r) {
    const WholeMessage& m = r.message;
    const std::vector<std::string>& parties = r.thread->who();
    std::vector<WholeAddress>& addresses = r.addresses;
    const bool hasFrom = std::any_of(addresses.begin(), addresses.end(),
                                     [](const WholeAddress& a) { return a.kind == int(AddressKind::From); });
    const bool hasTo = std::any_of(addresses.begin(), addresses.end(), [](const WholeAddress& a) {
        return a.kind == int(AddressKind::To) || a.kind == int(AddressKind::Cc) ||
               a.kind == int(AddressKind::Bcc);
    });
    std::string sender;
    if (m.type == 1) {
        for (const WholeAddress& a : addresses) {
            if (a.kind == int(AddressKind::From)) {
                sender = a.address;
                break;
            }
        }
        if (!hasFrom) {
            if (const std::optional<PersonInfo> from = m_messages.details().sender(m.id))
                sender = from->address.toStdString();
            else if (!parties.empty())
                sender = parties.front();
            if (!sender.empty())
                addresses.insert(addresses.begin(), {sender, int(AddressKind::From)});
        }
    } else if (!hasFrom) {
        addresses.insert(addresses.begin(), {kOwnAddress, int(AddressKind::From)});
    }
    if (hasTo)
        return;
    if (m.type == 1 && parties.size() > 1)
        addresses.push_back({kOwnAddress, int(AddressKind::To)});
    const std::string from = normaliseAddress(sender);
    for (const std::string& party : parties) {
        if (sender.empty() || normaliseAddress(party) != from)
            addresses.push_back({party, int(AddressKind::To)});
    }
}

// Each part with its bytes, and the words an MMS was edited to.
void BackupReading::readParts(ReadMessage& r) {
    bool hasTextParts = false;
    for (WholePart& whole : m_parts) {
        ReadPart& read = r.parts.emplace_back();
        read.part = std::move(whole);
        const WholePart& part = read.part;
        read.extra = readExtraFields(part.extra);
        hasTextParts = hasTextParts || startsWith(part.contentType, "text/plain");
        if (!part.hasData)
            continue;
        read.sourceText = part.note == kSourceTextNote;
        read.asText =
            !read.sourceText && !findExtraField(read.extra, "text") &&
            (startsWith(part.contentType, "text/") || startsWith(part.contentType, "application/smil"));
        // Read once at its size, where the backup's size is not absurd.
        read.bytes.reserve(std::size_t(std::clamp<std::int64_t>(part.size, 0, std::int64_t(64) << 20)));
        QString error;
        if (!m_messages.details().appendPart(part.id, read.bytes, &error))
            throw ExportFailure{error};
        if (cancelled(m_cancel))
            throw ExportCancelled{};
    }
    if (m_fromXml || hasTextParts)
        findEditedText(r);
}

// An MMS whose text was edited in Quillet has its new words in the body
// only: its text parts still hold the old. Then the first text part is
// written with the new words and the others are left out.
void BackupReading::findEditedText(ReadMessage& r) {
    if (!r.message.body)
        return;
    std::string parts;
    bool any = false;
    for (const ReadPart& read : r.parts) {
        if (!read.part.hasData || !startsWith(read.part.contentType, "text/plain"))
            continue;
        if (any)
            parts += '\n';
        any = true;
        parts += read.bytes;
    }
    if (!any)
        return;
    std::string words = wordsOf(*r.message.body);
    if (words != parts)
        r.editedText = std::move(words);
}

// Makes the text from the messages read, on the thread that called the
// export, and hands it in blocks to a thread that writes the file.
class Writer {
public:
    Writer(QIODevice& device, const PhoneXmlExportOptions& options, bool fromXml, bool fromPhone)
        : m_device(device), m_options(options), m_fromXml(fromXml), m_fromPhone(fromPhone) {}

    void start(std::int64_t count);
    void write(const ReadMessage& r);
    void finish();

private:
    // The text made so far goes into the block being filled, which goes to
    // the thread that writes when full; the text waits for more while it is
    // short.
    void flushIfFull() {
        if (m_out.size() >= kBlock)
            moveText();
    }
    void moveText() {
        copy(m_out.data(), m_out.size());
        m_out.clear();
    }
    void copy(const char* data, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
            if (m_filled == kBlock)
                handBlock();
            const std::size_t now = std::min(size - at, kBlock - m_filled);
            std::memcpy(m_block.data.get() + m_filled, data + at, now);
            m_filled += now;
            at += now;
        }
    }
    // An attachment's bytes as base64, written straight into the blocks:
    // they are most of the file, and every copy of them counts.
    void encode(std::string_view bytes) {
        m_encoder = Base64Encoder();
        const char* data = bytes.data();
        for (std::size_t n = bytes.size(); n > 0;) {
            std::size_t take = Base64Encoder::fitting(kBlock - m_filled);
            if (take == 0) {
                handBlock();
                continue;
            }
            take = std::min(take, n);
            char* at = m_block.data.get() + m_filled;
            m_filled += std::size_t(m_encoder.encode(data, take, at) - at);
            data += take;
            n -= take;
        }
        if (kBlock - m_filled < 4)
            handBlock();
        char* at = m_block.data.get() + m_filled;
        m_filled += std::size_t(m_encoder.finish(at) - at);
    }
    void handBlock() {
        if (m_filled > 0) {
            m_block.size = qsizetype(m_filled);
            m_writer.write(m_device, std::move(m_block));
            m_block = m_writer.block();
            m_filled = 0;
        }
        if (const QString failure = m_writer.failure(); !failure.isEmpty())
            throw ExportFailure{failure};
    }
    void writeSms(const ReadMessage& r);
    void writeMms(const ReadMessage& r);
    void writePart(const ReadMessage& r, const ReadPart& read);
    void writeCommon(Attributes& attributes, const ReadMessage& r);
    std::string_view address(Attributes& a, const ReadMessage& r) const;
    // What the app writes when nothing says otherwise; for a message from
    // the app's own file, whatever it did not say stays unsaid.
    template <class T> std::optional<T> orDefault(const std::optional<T>& value, T fallback) const {
        return value || m_fromXml ? value : std::optional<T>(fallback);
    }
    void writePartsAlongBody(const ReadMessage& r);
    // The attributes the backup keeps in `extra`: all of those an XML backup
    // had; the columns of the phone's database but those that name its own
    // rows (the phone gives a restored message ids of its own).
    void writeRest(Attributes& a) {
        if (m_fromXml)
            a.addRest();
        else if (m_fromPhone)
            a.addRest({"_id", "thread_id", "person"});
    }

    QIODevice& m_device;
    // The file is written on a thread of its own while this one makes the
    // text. Gone with the writer: what it holds then is dropped, before the
    // file is.
    WriteBehind m_writer;
    WriteBehind::Block m_block = m_writer.block(); // being filled
    std::size_t m_filled = 0;                      // bytes of it
    const PhoneXmlExportOptions& m_options;
    Text m_out;               // text not in the block yet
    bool m_fromXml = false;   // converted from the app's own file: its attributes are kept
    bool m_fromPhone = false; // converted from the phone's database: its columns are the app's attributes
    Base64Encoder m_encoder;
};

// A group's parties joined by "~", as the app writes them; the file's own
// address where the backup kept it (one naming the phone's own number), while
// it still holds each of the row's parties.
std::string_view Writer::address(Attributes& a, const ReadMessage& r) const {
    const Thread& thread = *r.thread;
    if (const std::string* kept = a.takeExtra("address")) {
        const std::vector<std::string>& parties = thread.who();
        const std::vector<std::string_view> given = partiesOf(*kept, "~");
        if (std::all_of(parties.begin(), parties.end(), [&](const std::string& party) {
                return std::find(given.begin(), given.end(), party) != given.end();
            }))
            return *kept;
    }
    // A party may be an empty address: nobody is known by who() alone.
    if (!r.message.address && thread.joined.empty() && thread.who().empty())
        return kNull;
    return thread.joined;
}

// A message from elsewhere than a phone keeps its words in its body only,
// between the lines that name its attachments ("[attachment: TYPE NAME]",
// one for each part in order): its parts are written in the body's order,
// each run of words as a text part.
void Writer::writePartsAlongBody(const ReadMessage& r) {
    const WholeMessage& m = r.message;
    std::size_t next = 0; // the next part to write
    std::string words;
    int texts = 0;
    const auto writeWords = [&] {
        if (words.empty())
            return;
        const std::string id = "text_" + std::to_string(texts++);
        m_out +=
            "      <part seq=\"0\" ct=\"text/plain\" name=\"null\" chset=\"106\" cd=\"null\" fn=\"null\" "
            "cid=\"&lt;";
        m_out += id;
        m_out += "&gt;\" cl=\"";
        m_out += id;
        m_out += ".txt\" ctt_s=\"null\" ctt_t=\"null\" text=\"";
        appendEscaped(m_out, words);
        m_out += "\" />\n";
        words.clear();
    };
    std::string_view rest = m.body ? std::string_view(*m.body) : std::string_view();
    while (m.body) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with("[attachment: ") && line.ends_with("]") && next < r.parts.size()) {
            writeWords();
            writePart(r, r.parts[next++]);
        } else {
            if (!words.empty())
                words += '\n';
            words += line;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    writeWords();
    while (next < r.parts.size())
        writePart(r, r.parts[next++]);
}

void Writer::writeCommon(Attributes& a, const ReadMessage& r) {
    a.add("readable_date",
          m_fromXml ? std::nullopt
                    : std::optional<std::string>(readableDate(r.message.dateText, r.message.date)));
    if (a.hasExtra("contact_name")) {
        a.add("contact_name", std::nullopt);
        return;
    }
    const std::string& name = r.thread->name;
    a.add("contact_name",
          m_fromXml && name == "(Unknown)" ? std::nullopt : std::optional<std::string_view>(name));
}

void Writer::writeSms(const ReadMessage& r) {
    const WholeMessage& m = r.message;
    m_out += "  <sms";
    Attributes a(m_out, r.extra);
    a.add("protocol", orDefault<std::int64_t>(std::nullopt, 0));
    a.write("address", address(a, r));
    a.addDate("date", m.date, m.date);
    a.add("type", m.type);
    a.add("subject", m.subject ? std::optional<std::string_view>(*m.subject) : std::nullopt);
    a.add("body", m.body ? std::optional<std::string_view>(*m.body) : std::nullopt);
    a.add("toa", std::nullopt);
    a.add("sc_toa", std::nullopt);
    a.add("service_center",
          m.serviceCenter ? std::optional<std::string_view>(*m.serviceCenter) : std::nullopt);
    a.add("read", orDefault<std::int64_t>(m.read, 1));
    a.add("status", orDefault<std::int64_t>(m.status, -1));
    a.add("locked", orDefault<std::int64_t>(m.locked, 0));
    a.addDate("date_sent", m.dateSent, orDefault<std::int64_t>(m.dateSent, 0));
    // A SIM id names a SIM of the phone that wrote it; on another phone it
    // may name none, and the messages app hides what it cannot place. Only
    // the app's own file keeps what it had; everything else is "no SIM".
    a.add("sub_id", m_fromXml ? m.subId : std::optional<std::int64_t>(-1));
    writeCommon(a, r);
    a.addGiven("seen", m.seen);
    a.addGiven("error_code", m.errorCode);
    writeRest(a);
    m_out += " />\n";
}

void Writer::writeMms(const ReadMessage& r) {
    const WholeMessage& m = r.message;
    const bool received = m.type == 1;
    bool textOnly = true;
    bool hasTextParts = false;
    for (const ReadPart& read : r.parts) {
        const std::optional<std::string>& type = read.part.contentType;
        textOnly = textOnly && (startsWith(type, "text/plain") || startsWith(type, "application/smil"));
        hasTextParts = hasTextParts || startsWith(type, "text/plain");
    }
    m_out += "  <mms";
    Attributes a(m_out, r.extra);
    a.addDate("date", m.date, m.date);
    a.add("msg_box", m.type);
    a.write("address", address(a, r));
    a.add("read", orDefault<std::int64_t>(m.read, 1));
    // An MMS's date_sent is in seconds (the backup keeps milliseconds; one
    // with a part of a second is written as it is).
    std::optional<std::int64_t> sent = m.dateSent;
    if (sent && *sent % 1000 == 0)
        *sent /= 1000;
    a.addDate("date_sent", m.dateSent, orDefault<std::int64_t>(sent, 0));
    a.add("seen", orDefault<std::int64_t>(m.seen, 1));
    a.add("sub_id", m_fromXml ? m.subId : std::optional<std::int64_t>(-1));
    a.add("sub", m.subject ? std::optional<std::string_view>(*m.subject) : std::nullopt);
    a.add("locked", orDefault<std::int64_t>(m.locked, 0));
    const bool invent = !m_fromXml; // the app's file says these itself
    a.add("ct_t",
          invent ? std::optional<std::string_view>("application/vnd.wap.multipart.related") : std::nullopt);
    a.add("m_type", invent ? std::optional<std::int64_t>(received ? 132 : 128) : std::nullopt);
    a.add("text_only", invent ? std::optional<std::int64_t>(textOnly ? 1 : 0) : std::nullopt);
    writeCommon(a, r);
    a.addGiven("service_center", m.serviceCenter);
    a.addGiven("error_code", m.errorCode);
    writeRest(a);
    m_out += ">\n    <parts>\n";
    if (!m_fromXml && !hasTextParts) {
        writePartsAlongBody(r);
    } else {
        bool editedWritten = false;
        for (const ReadPart& read : r.parts) {
            const bool textPart = read.part.hasData && startsWith(read.part.contentType, "text/plain");
            if (r.editedText && textPart) {
                if (editedWritten)
                    continue;
                editedWritten = true;
            }
            writePart(r, read);
        }
    }
    m_out += "    </parts>\n    <addrs>\n";
    for (const WholeAddress& addr : r.addresses) {
        m_out += "      <addr address=\"";
        appendEscaped(m_out, addr.address);
        m_out += "\" type=\"";
        m_out += std::to_string(addr.kind);
        m_out += "\" charset=\"106\" />\n";
    }
    m_out += "    </addrs>\n  </mms>\n";
}

void Writer::writePart(const ReadMessage& r, const ReadPart& read) {
    const WholePart& part = read.part;
    const auto text = [](const std::optional<std::string>& value) {
        return value ? std::optional<std::string_view>(*value) : std::nullopt;
    };
    m_out += "      <part";
    Attributes a(m_out, read.extra);
    // The app numbers every part but the layout 0.
    a.add("seq", std::optional<std::int64_t>(m_fromXml ? part.seq : 0));
    a.add("ct", text(part.contentType));
    // The name a part shows is the first of its name, fn and cl; they are
    // its extra's when the backup keeps them apart.
    std::optional<std::string_view> name;
    if (!a.hasExtra("name") && !a.hasExtra("fn") && part.name && part.name != part.contentLocation)
        name = *part.name;
    a.add("name", name);
    a.add("chset", text(part.charset));
    a.add("cd", std::nullopt);
    a.add("fn", std::nullopt);
    a.add("cid", text(part.contentId));
    a.add("cl", text(part.contentLocation));
    a.add("ctt_s", std::nullopt);
    a.add("ctt_t", std::nullopt);
    if (m_fromXml || m_fromPhone)
        a.addRest({"text", "data", "_id", "mid"});

    if (read.asText) {
        const bool edited = r.editedText && startsWith(part.contentType, "text/plain");
        a.write("text", edited ? *r.editedText : read.bytes);
        m_out += " />\n";
        return;
    }
    a.add("text", std::nullopt);
    if (read.sourceText) {
        a.write("data", read.bytes);
    } else if (part.hasData) {
        m_out += " data=\"";
        moveText();
        encode(read.bytes);
        m_out += '"';
    } else if (part.note == kEmptyDataNote) {
        a.write("data", {});
    }
    m_out += " />\n";
}

void Writer::start(std::int64_t count) {
    m_out.reserve(kBlock + 64 * 1024);
    m_out += "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"";
    m_out += std::to_string(count);
    m_out += "\">\n";
}

void Writer::write(const ReadMessage& r) {
    if (r.mms)
        writeMms(r);
    else
        writeSms(r);
    flushIfFull();
}

void Writer::finish() {
    m_out += "</smses>\n";
    moveText();
    handBlock();
    if (const QString failure = m_writer.finish(); !failure.isEmpty())
        throw ExportFailure{failure};
}

// The backup is read on one thread, the text made on this one and the file
// written on a third: on two cores the three take about as long as the
// slowest.
void exportMessages(sqlite3* db, QIODevice& device, const PhoneXmlExportOptions& options,
                    PhoneXmlExportResult& result) {
    BackupMessages messages(db);
    std::vector<std::int64_t> only;
    if (options.only) {
        only = *options.only;
        std::sort(only.begin(), only.end());
        only.erase(std::unique(only.begin(), only.end()), only.end());
        messages.restrictTo(&only);
    }
    const std::int64_t count = messages.count();
    const std::string kind = messages.sourceKind();
    const bool fromXml = kind == "XML backup";
    Writer writer(device, options, fromXml, kind == "phone database");
    writer.start(count);
    BackupReading reading(messages, fromXml, options);
    MessagePipe<ReadMessage> pipe;
    pipe.run(
        [&] {
            for (;;) {
                ReadMessage& r = pipe.slot();
                if (!reading.next(r) || !pipe.put(r.bytes()))
                    return;
            }
        },
        [&](const std::vector<ReadMessage>& batch) {
            for (const ReadMessage& r : batch) {
                if (cancelled(options.cancel))
                    throw ExportCancelled{};
                writer.write(r);
                if (r.mms)
                    ++result.mms;
                ++result.messages;
                if ((result.messages & 255) == 0 && options.progress && count > 0)
                    options.progress(double(result.messages) / double(count));
            }
        });
    if (result.messages != count)
        throw ExportFailure{QStringLiteral("the backup changed while it was written")};
    writer.finish();
}

// Appends `s` to `out` escaped, as appendXmlAttributeText() says.
template <class Out> void appendEscaped(Out& out, std::string_view s) {
    std::size_t plain = 0; // the start of the run of bytes that need nothing
    for (std::size_t i = 0;;) {
        i = plainUntil(s, i);
        if (i == s.size())
            break;
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t code = 0;
        std::size_t length = 1;
        if (c >= 0x80) {
            // A character XML holds as it is stays in the run.
            length = xmlCharacter(s.substr(i), code);
            if (length != 0 && code <= 0xFFFF) {
                i += length;
                continue;
            }
        }
        out.append(s.data() + plain, i - plain);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            if (c < 0x80) {
                out += kReplacement; // a control character XML has no place for
                break;
            }
            if (length == 0) {
                out += kReplacement;
                length = 1;
            } else {
                out += "&#";
                out += std::to_string(code);
                out += ';';
            }
        }
        i += length;
        plain = i;
    }
    out.append(s.data() + plain, s.size() - plain);
}

} // namespace

void appendXmlAttributeText(std::string& out, std::string_view utf8) {
    appendEscaped(out, utf8);
}

PhoneXmlExportResult exportPhoneXml(sqlite3* db, const QString& path, const PhoneXmlExportOptions& options) {
    PhoneXmlExportResult result;
    try {
        ReadSnapshot snapshot(db);
        ExportFile file(path, options.replace);
        if (!file.isOpen())
            throw ExportFailure{file.error()};
        exportMessages(db, file.device(), options, result);
        if (cancelled(options.cancel))
            throw ExportCancelled{};
        QString error;
        if (!file.commit(&error))
            throw ExportFailure{error};
    } catch (const ExportFailure& failure) {
        result.status = PhoneXmlExportResult::Status::Failed;
        result.error = QStringLiteral("Cannot write the XML backup \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), failure.reason);
    } catch (const ExportCancelled&) {
        result.status = PhoneXmlExportResult::Status::Cancelled;
    } catch (const DatabaseError& error) {
        result.status = PhoneXmlExportResult::Status::Failed;
        result.error = QStringLiteral("Cannot read the backup: %1").arg(QString::fromUtf8(error.what()));
    }
    return result;
}
