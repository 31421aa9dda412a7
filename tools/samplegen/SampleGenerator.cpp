/*
 * Generates sample message data in several forms from one seeded row stream. generateRows draws
 * the contacts, the thread of each row and the rows holding planted rare cases, then builds each
 * Row in date order and hands it to a sink. The sinks write a backup-style sms table, the phone's
 * own sms table (with its threads trigger and WAL mode), or XML <sms> elements; the XML writers
 * then add MMS elements drawn from Random streams of their own. Each public writer checks its
 * counts, then builds the output at path plus ".tmp" and renames it over `path` only when it is
 * complete; the monthly backups are written straight into their folder. Every draw comes from
 * Random in a fixed order, so the same options give the same bytes, and any extra draw inside
 * generateRows shifts every later row.
 */
#include "samplegen/SampleGenerator.h"

#include "samplegen/Random.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace samplegen {

namespace {

// Rare cases appear about this often in a big backup; each one is also
// planted once on its own row so that even the default sample has it.
constexpr std::uint64_t kHugeBodyOneIn = 20000;
// Used separately for a NULL address, a NULL date and a NULL body, each drawn on its own.
constexpr std::uint64_t kNullFieldOneIn = 4000;
constexpr std::uint64_t kNullThreadOneIn = 5000;
constexpr std::uint64_t kOddTypeOneIn = 6000;
constexpr std::uint64_t kEmptyBodyOneIn = 1500;

// 2021-01-01 08:00:00 UTC; the backup covers about three years from there.
constexpr std::int64_t kFirstSecond = 1609488000;
constexpr std::int64_t kSpanSeconds = 3 * 365 * 86400;

// ShortCode and Alphanumeric senders count as services: they get service bodies and types 1 or 2
// only.
enum class SenderKind { UkMobile, UsMobile, DeLandline, ShortCode, Alphanumeric };

// The first seven values are single cases; from Types on, planted index 7 + k sets the row's type
// to kPlantedTypes[k].
enum class Planted { HugeBody, NullBody, NullAddress, NullDate, NullType, Percent, Dont, Types };

// Planted after the cases above, in this order, as far as the rows go.
constexpr int kPlantedTypes[] = {0, 7, 99, 3, 4, 5, 6, 1, 2};
// 7 single cases plus 9 types gives 16 planted rows when there are at least 16 messages.
constexpr int kPlantedCount = static_cast<int>(Planted::Types) + static_cast<int>(std::size(kPlantedTypes));

struct Contact {
    SenderKind kind;
    std::string primary;
    std::string alternate; // the same number written another way; empty when the phone never did
};

// generateRows reuses one Row for all rows and reassigns every field each time; a sink gets it by
// reference and must copy whatever it keeps.
struct Row {
    std::int64_t id = 0;
    // Stored as thread + 1, so thread 0 is thread_id 1.
    int thread = -1; // -1: NULL
    // Points into the generator's contacts, so it is only valid while generateRows runs; null
    // writes NULL.
    const std::string* address = nullptr;
    std::string body;
    bool nullBody = false;
    // Blanks only date_text in the backup table; date itself and the XML date are always written.
    bool nullDate = false;
    std::int64_t dateMs = 0;
    std::string dateText;
    int type = 1;
    bool nullType = false;
    int read = 1;
    int status = -1;
};

const char* const kAlphaSenders[] = {"BANK-ALERT", "Quillet",   "ParcelTrak", "CityCab",  "GP-Surgery",
                                     "VERIFY",     "TrainInfo", "PowerCo",    "Pharmacy", "SchoolMsg"};

// Fragments people send each other; together they cover the awkward
// characters: quotes, apostrophes, commas, semicolons, percent signs,
// emoji (with skin tones, ZWJ sequences and flags), CJK and right-to-left text.
const char* const kChat[] = {
    "ok",
    "OK \U0001F44D",
    "\U0001F44D\U0001F3FD",
    "Yes",
    "No worries",
    "lol",
    "Thanks!",
    "On my way",
    "Running 10 min late, sorry",
    "Call me when you can",
    "Where are you?",
    "Happy birthday!! \U0001F389\U0001F382",
    "I don't know yet",
    "Can't make it tonight, sorry",
    "She said \"maybe\" - so who knows",
    "He's \"busy\" again; typical.",
    "Bring: bread, milk, eggs; and coffee",
    "It's 50% done, I'd say",
    "Meet at Joe's at 7?",
    "Family dinner on Sunday \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
    "Back in London \U0001F1EC\U0001F1E7 tomorrow",
    "Photos from the trip \U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EE\U0001F1F9",
    "Parade on Saturday? \U0001F3F3\uFE0F\u200D\U0001F308",
    "\U0001F602\U0001F602\U0001F602",
    "\u2764\uFE0F",
    "\u4F60\u597D\uFF01\u4ECA\u665A\u4E00\u8D77\u5403\u996D\u5417\uFF1F",
    "\u597D\u7684\uFF0C\u660E\u5929\u89C1\u3002",
    "\u0645\u0631\u062D\u0628\u0627\u060C \u0643\u064A\u0641 \u062D\u0627\u0644\u0643\u061F",
    "\u0634\u0643\u0631\u0627\u064B \u062C\u0632\u064A\u0644\u0627\u064B",
    "\u05E9\u05DC\u05D5\u05DD, \u05DE\u05D4 \u05E9\u05DC\u05D5\u05DE\u05DA?",
    "\u05EA\u05D5\u05D3\u05D4 \u05E8\u05D1\u05D4!",
    "Gr\u00FC\u00DFe aus K\u00F6ln - sch\u00F6n hier",
    "\u00C7a va? On se voit \u00E0 20h",
    "Total was \u00A342.80, so \u20AC48,20 each; fine?",
    "Address: 12 High St, Flat 3; buzzer \"B\"",
    "'Quoted' with single quotes, and \"double\" ones",
    "100% sure it's Tuesday",
    "Did you get my email?",
    "Don't forget the keys!",
    "See you there :)",
    "Price went up 5.5% again...",
    "C:\\Users\\me\\Desktop is full",
    "<b>not html</b> & not a tag",
    "tab\there",
};

// printf templates; "%%" is a literal percent sign, and templates without a conversion simply
// ignore the number passed to them.
const char* const kService[] = {
    "Your verification code is %06u. Don't share it with anyone.",
    "Card ending %04u used for \u00A323.50 at CORNER SHOP; not you? Call 0800 000 0000.",
    "Sale now on: 50%% off selected lines, this weekend only! Reply STOP to opt out",
    "Your parcel %u will arrive today between 10:00 and 12:00.",
    "Reminder: appointment on Tuesday at 09:40, reply \"C\" to cancel",
    "Your driver is outside (ref %u).",
    "Balance: \u00A3%u.00, available; pending: \u00A30.00",
    "Delays of up to 30 min expected on your route; we're sorry.",
};

std::string digits(Random& random, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>('0' + random.below(10));
    return out;
}

// The kinds of the first eight conversations are fixed and later ones are drawn; the draws below
// depend on the kind, so the number of draws per contact varies.
Contact makeContact(Random& random, int index) {
    // The first few conversations are fixed kinds so that every form shows
    // up in a small sample; the rest are drawn.
    static const SenderKind kLeading[] = {
        SenderKind::UkMobile,     SenderKind::UkMobile,     SenderKind::UkMobile, SenderKind::ShortCode,
        SenderKind::Alphanumeric, SenderKind::Alphanumeric, SenderKind::UsMobile, SenderKind::DeLandline};
    SenderKind kind;
    if (index < static_cast<int>(std::size(kLeading))) {
        kind = kLeading[index];
    } else {
        // 45% UK mobile, 15% US, 10% German landline, 10% short code, 20% alphanumeric.
        const auto roll = random.below(100);
        kind = roll < 45   ? SenderKind::UkMobile
               : roll < 60 ? SenderKind::UsMobile
               : roll < 70 ? SenderKind::DeLandline
               : roll < 80 ? SenderKind::ShortCode
                           : SenderKind::Alphanumeric;
    }

    Contact contact{kind, {}, {}};
    switch (kind) {
    case SenderKind::UkMobile: {
        const std::string block = "7" + digits(random, 3);
        const std::string line = digits(random, 6);
        const std::string forms[] = {"+44 " + block + " " + line, "+44" + block + line,
                                     "0" + block + " " + line, "0" + block + line};
        // The first three contacts take forms 0, 1 and 2, and later ones draw a form. The
        // alternate is two forms on, e.g. "+44 7123 456789" becomes "07123 456789": the same
        // number written nationally. Contact 0 always has one, so even a small sample shows it.
        const int first = index < 3 ? index : static_cast<int>(random.below(4));
        contact.primary = forms[first];
        if (index == 0 || random.oneIn(6))
            contact.alternate = forms[(first + 2) % 4];
        break;
    }
    case SenderKind::UsMobile: {
        // Area codes 201 to 980 with exchange 555 and a line starting "01".
        const std::string area = std::to_string(201 + random.below(780));
        const std::string line = "01" + digits(random, 2);
        const std::string forms[] = {"+1 " + area + "-555-" + line, "+1" + area + "555" + line,
                                     "(" + area + ") 555-" + line};
        const auto first = random.below(3);
        contact.primary = forms[first];
        if (random.oneIn(6))
            contact.alternate = forms[(first + 1) % 3];
        break;
    }
    case SenderKind::DeLandline: {
        const std::string line = "23125" + digits(random, 3);
        contact.primary = random.percent(50) ? "+49 30 " + line : "+4930" + line;
        if (random.oneIn(6))
            contact.alternate = "030 " + line;
        break;
    }
    case SenderKind::ShortCode:
        // Five digits, 60000 to 89999.
        contact.primary = std::to_string(60000 + random.below(30000));
        break;
    case SenderKind::Alphanumeric:
        // Contacts 4 and 5 always get these two names, so a small sample holds both.
        contact.primary = index == 4 ? "BANK-ALERT" : index == 5 ? "Quillet" : random.pick(kAlphaSenders);
        break;
    }
    return contact;
}

std::string serviceBody(Random& random) {
    char buffer[256];
    // The buffer holds up to 255 bytes, far above any template here. %06u pads the number, e.g. 42
    // becomes "000042".
    std::snprintf(buffer, sizeof buffer, random.pick(kService), static_cast<unsigned>(random.below(1000000)));
    return buffer;
}

std::string chatBody(Random& random) {
    std::string body = random.pick(kChat);
    // 70% stay a single fragment; the rest get one to three more.
    const auto extra = random.below(10) < 7 ? 0 : 1 + random.below(3);
    if (extra == 0)
        return body;
    // A single separator is used for the whole body: CRLF 30%, LF 35% (half of the remaining 70%),
    // space 35%.
    const char* separator = random.percent(30) ? "\r\n" : random.percent(50) ? "\n" : " ";
    for (std::uint64_t i = 0; i < extra; ++i) {
        body += separator;
        if (random.oneIn(8))
            body += separator; // a blank line between paragraphs
        body += random.pick(kChat);
    }
    return body;
}

// Tens of kilobytes: pasted articles and long forwarded chains do occur.
std::string hugeBody(Random& random) {
    // Target of 20000 to 59999 bytes. Whole lines are added until the size reaches it, so the body
    // overshoots by at most one line; odd lines end in CRLF and even lines in LF.
    const std::size_t target = 20000 + random.below(40000);
    std::string body = "Forwarded long text:\r\n";
    for (int line = 1; body.size() < target; ++line) {
        body += "Line " + std::to_string(line) + ": ";
        body += random.pick(kChat);
        body += line % 2 ? "\r\n" : "\n";
    }
    return body;
}

// Service senders: 95% type 1, else 2. Others, out of 1000 rolls: type 1 at 50%, 2 at 42%, 3 at
// 2%, 4 at 1.5%, 5 at 3%, 6 at 1.5%.
int drawType(Random& random, SenderKind kind) {
    if (kind == SenderKind::ShortCode || kind == SenderKind::Alphanumeric)
        return random.percent(95) ? 1 : 2;
    const auto roll = random.below(1000);
    return roll < 500 ? 1 : roll < 920 ? 2 : roll < 940 ? 3 : roll < 955 ? 4 : roll < 985 ? 5 : 6;
}

// Howard Hinnant's days-to-civil: exact for the proleptic Gregorian calendar
// and independent of the local time zone.
std::string formatDate(std::int64_t seconds) {
    // E.g. 1609488000 gives day 18628 with 28800 seconds left, so "2021-01-01 08:00:00".
    // Truncating division needs a non-negative count, which every date drawn here is.
    std::int64_t days = seconds / 86400;
    const std::int64_t secondOfDay = seconds % 86400;
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
    return buffer;
}

// Which conversation each row belongs to (-1 for NULL). Every conversation
// gets at least one row; the rest lean towards the first conversations,
// as real backups have a few busy threads and a long tail.
std::vector<int> assignThreads(Random& random, int messages, int conversations) {
    // The first `conversations` rows get threads 0 to c−1, so every conversation has a row. Each
    // later row is NULL one in 5000 times (always when there are no conversations) and otherwise
    // takes floor(u²·c). Since u < 0.5 gives u² < 0.25, half the rows land in the first quarter of
    // the threads; e.g. c = 40, u = 0.5 gives thread 10.
    std::vector<int> threads(static_cast<std::size_t>(messages));
    bool anyNull = false;
    for (int i = 0; i < messages; ++i) {
        if (i < conversations) {
            threads[i] = i;
        } else if (conversations == 0 || random.oneIn(kNullThreadOneIn)) {
            threads[i] = -1;
            anyNull = true;
        } else {
            const double u = random.unit();
            threads[i] = std::min(conversations - 1, static_cast<int>(u * u * conversations));
        }
    }
    // Makes sure at least one NULL thread exists once there are more rows than conversations; the
    // pick is among the drawn rows, before the shuffle spreads them out.
    if (!anyNull && messages > conversations)
        threads[conversations + random.below(messages - conversations)] = -1;
    // Fisher–Yates shuffle, so the guaranteed one-per-conversation rows are not all at the start
    // of the backup.
    for (std::size_t i = threads.size(); i > 1; --i)
        std::swap(threads[i - 1], threads[random.below(i)]);
    return threads;
}

// Every planted case gets its own row, chosen at random.
std::vector<int> plantCases(Random& random, int messages) {
    // Rejection sampling for a free row; at most `messages` cases are placed, so a free row always
    // remains. With fewer than 16 rows only the first cases, in enum order, appear.
    std::vector<int> planted(static_cast<std::size_t>(messages), -1);
    const int count = std::min(messages, kPlantedCount);
    for (int which = 0; which < count; ++which) {
        std::size_t row;
        do {
            row = random.below(planted.size());
        } while (planted[row] != -1);
        planted[row] = which;
    }
    return planted;
}

// Also clears a NULL drawn for the row earlier, so the planted text is never hidden.
void setBody(Row& row, std::string body) {
    row.body = std::move(body);
    row.nullBody = false;
}

// Runs after the row's own draws, so the planted value wins. A planted type also clears nullType
// so the type shows; hugeBody draws extra numbers only for that row.
void applyPlanted(Row& row, Random& random, int which) {
    if (which >= static_cast<int>(Planted::Types)) {
        row.type = kPlantedTypes[which - static_cast<int>(Planted::Types)];
        row.nullType = false;
        return;
    }
    switch (static_cast<Planted>(which)) {
    case Planted::HugeBody:
        setBody(row, hugeBody(random));
        break;
    case Planted::NullBody:
        row.nullBody = true;
        break;
    case Planted::NullAddress:
        row.address = nullptr;
        break;
    case Planted::NullDate:
        row.nullDate = true;
        break;
    case Planted::NullType:
        row.nullType = true;
        break;
    case Planted::Percent:
        setBody(row, "Sale: 50% off everything this weekend");
        break;
    case Planted::Dont:
        setBody(row, "I don't think so, sorry");
        break;
    case Planted::Types:
        break;
    }
}

void fillStatus(Row& row, Random& random) {
    // Only type-1 rows are ever unread, 5% of them. Status follows the final type, including a
    // planted one; a NULL type still uses the type value here.
    row.read = row.type == 1 && random.percent(5) ? 0 : 1;
    switch (row.type) {
    case 2:
        row.status = random.percent(70) ? -1 : 0;
        break;
    case 4:
    case 6:
        row.status = 32;
        break;
    case 5:
        row.status = 64;
        break;
    default:
        row.status = -1;
    }
}

// One connection with one prepared insert. insert() fills the backup table and insertPhoneRow()
// the phone table; both share bindShared() and differ only in column 5.
class Database {
public:
    explicit Database(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
            // The destructor won't run for a throwing constructor, and SQLite
            // hands out a handle even when opening fails.
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw std::runtime_error(message);
        }
    }
    // Both finalize and close accept null, so this is harmless after close() has cleared the
    // handles.
    ~Database() {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }

    // prepareInsert must run before any insert; the default targets the backup table, and
    // generatePhoneDatabase passes its own statement with date_sent as parameter 5.
    void prepareInsert(const char* sql = "insert into sms(_id,thread_id,address,date,date_text,read,status,"
                                         "type,body) values(?,?,?,?,?,?,?,?,?)") {
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_insert, nullptr) != SQLITE_OK)
            fail();
    }

    void insert(const Row& row) {
        bindShared(row, row.dateMs);
        bindTextOrNull(5, row.dateText, row.nullDate);
        step();
    }

    // The phone's own table: date_sent where a backup has date_text, and the
    // date in ms, never NULL.
    void insertPhoneRow(const Row& row, std::int64_t date) {
        bindShared(row, date);
        // date_sent is 4000 ms before the date for type 1 and 0 otherwise.
        sqlite3_bind_int64(m_insert, 5, row.type == 1 ? date - 4000 : 0);
        step();
    }

    // The statement is finalized first, since close fails while one is live. Nulling both handles
    // keeps the destructor from closing twice, and a close failure is reported while m_db still
    // holds its message.
    void close() {
        sqlite3_finalize(m_insert);
        m_insert = nullptr;
        if (sqlite3_close(m_db) != SQLITE_OK)
            fail();
        m_db = nullptr;
    }

private:
    // Every column but the fifth, which the two tables fill differently.
    void bindShared(const Row& row, std::int64_t date) {
        sqlite3_bind_int64(m_insert, 1, row.id);
        bindIntOrNull(2, row.thread + 1, row.thread < 0);
        // SQLITE_STATIC means SQLite does not copy the text, so the Row's strings and the contact
        // must stay alive until step() returns, which they do within insert.
        if (row.address)
            sqlite3_bind_text(m_insert, 3, row.address->data(), static_cast<int>(row.address->size()),
                              SQLITE_STATIC);
        else
            sqlite3_bind_null(m_insert, 3);
        sqlite3_bind_int64(m_insert, 4, date);
        sqlite3_bind_int(m_insert, 6, row.read);
        sqlite3_bind_int(m_insert, 7, row.status);
        bindIntOrNull(8, row.type, row.nullType);
        bindTextOrNull(9, row.body, row.nullBody);
    }
    void step() {
        if (sqlite3_step(m_insert) != SQLITE_DONE)
            fail();
        // Bindings are not cleared: every parameter is bound again for each row, so no value
        // carries over.
        sqlite3_reset(m_insert);
    }
    void bindIntOrNull(int column, int value, bool null) {
        if (null)
            sqlite3_bind_null(m_insert, column);
        else
            sqlite3_bind_int(m_insert, column, value);
    }
    void bindTextOrNull(int column, const std::string& value, bool null) {
        if (null)
            sqlite3_bind_null(m_insert, column);
        else
            sqlite3_bind_text(m_insert, column, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
    [[noreturn]] void fail() { throw std::runtime_error(m_db ? sqlite3_errmsg(m_db) : "out of memory"); }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

// Draws the rows of a sample, in order, and hands each to `sink`. Every kind
// of file the generator writes comes from the same rows.
void generateRows(const Options& options, const std::function<void(const Row&)>& sink) {
    Random random(options.seed);
    const int messages = options.messages;
    // No more conversations than rows; the vector below still gets at least one contact, so rows
    // with a NULL thread have an address to draw.
    const int conversations = std::min(options.conversations, messages);

    std::vector<Contact> contacts;
    contacts.reserve(static_cast<std::size_t>(std::max(conversations, 1)));
    for (int i = 0; i < std::max(conversations, 1); ++i)
        contacts.push_back(makeContact(random, i));
    std::vector<int> rowsInThread(contacts.size(), 0);
    // Draw order is contacts, threads, planted rows, then the rows themselves; reordering any step
    // changes the whole sample.
    const std::vector<int> threads = assignThreads(random, messages, conversations);
    const std::vector<int> planted = plantCases(random, messages);

    // E.g. 400 rows give 94608000 / 400 = 236520 s between rows on average. The floor of 1 keeps
    // the step positive when there are more rows than seconds in the span.
    const std::int64_t meanStep = std::max<std::int64_t>(1, kSpanSeconds / std::max(messages, 1));
    std::int64_t second = kFirstSecond + static_cast<std::int64_t>(random.below(86400));
    Row row;
    for (int i = 0; i < messages; ++i) {
        row.id = i + 1;
        row.thread = threads[i];
        // A NULL-thread row borrows a random contact's address.
        const Contact& contact = contacts[row.thread >= 0 ? row.thread : random.below(contacts.size())];
        const bool service =
            contact.kind == SenderKind::ShortCode || contact.kind == SenderKind::Alphanumeric;

        row.address = &contact.primary;
        // Rows are counted per thread only for contacts with an alternate. The 25% draw happens
        // only from a thread's third row on, because of the short-circuit.
        if (!contact.alternate.empty() && row.thread >= 0) {
            // The second row of such a thread always shows the other form, later ones now and then.
            const int nth = rowsInThread[row.thread]++;
            if (nth == 1 || (nth > 1 && random.percent(25)))
                row.address = &contact.alternate;
        }
        if (random.oneIn(kNullFieldOneIn))
            row.address = nullptr;

        // Every gap is at least one second and the added milliseconds stay under 1000, so dateMs
        // strictly increases from row to row.
        second += 1 + static_cast<std::int64_t>(random.below(2 * meanStep));
        row.dateMs = second * 1000 + static_cast<std::int64_t>(random.below(1000));
        row.dateText = formatDate(second);
        row.nullDate = random.oneIn(kNullFieldOneIn);

        row.nullBody = random.oneIn(kNullFieldOneIn);
        if (random.oneIn(kHugeBodyOneIn))
            row.body = hugeBody(random);
        else if (random.oneIn(kEmptyBodyOneIn))
            row.body.clear();
        else
            row.body = service ? serviceBody(random) : chatBody(random);

        row.type = drawType(random, contact.kind);
        // The NULL type and the odd type are drawn independently, each one in 6000.
        row.nullType = random.oneIn(kOddTypeOneIn);
        if (random.oneIn(kOddTypeOneIn))
            row.type = random.pick({0, 7, 99});

        if (planted[i] >= 0)
            applyPlanted(row, random, planted[i]);
        fillStatus(row, random);
        // The Row is reused for the next row as soon as the sink returns.
        sink(row);
    }
}

void generate(const std::string& path, const Options& options) {
    Database db(path);
    // Journaling and syncing stay off while the file is built; a failed run leaves only the
    // temporary file, which writeAtomically removes.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;"
            "create table sms(_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER, "
            "date_text TEXT, read INTEGER, status INTEGER, type INTEGER, body TEXT);"
            "begin");
    db.prepareInsert();
    generateRows(options, [&db](const Row& row) { db.insert(row); });
    // Puts back a rollback journal with full sync, so the finished file opens like an ordinary
    // database.
    db.exec("commit; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL");
    db.close();
}

// --- the phone's own database ------------------------------------------------

// Table sms as phones keep it: more columns than a backup, no date_text, a
// trigger that keeps the threads table up to date, and WAL mode.
constexpr const char* kPhoneSchema =
    "create table threads(_id INTEGER PRIMARY KEY AUTOINCREMENT, date INTEGER DEFAULT 0, "
    "message_count INTEGER DEFAULT 0, recipient_ids TEXT, snippet TEXT, read INTEGER DEFAULT 1);"
    "create table canonical_addresses(_id INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT);"
    "create table sms(_id INTEGER PRIMARY KEY AUTOINCREMENT, thread_id INTEGER, address TEXT, person "
    "INTEGER, "
    "date INTEGER, date_sent INTEGER DEFAULT 0, protocol INTEGER, read INTEGER DEFAULT 0, "
    "status INTEGER DEFAULT -1, type INTEGER, reply_path_present INTEGER, subject TEXT, body TEXT, "
    "service_center TEXT, locked INTEGER DEFAULT 0, sub_id INTEGER DEFAULT -1, error_code INTEGER DEFAULT 0, "
    "creator TEXT, seen INTEGER DEFAULT 0);"
    "create index sms_thread on sms(thread_id);"
    "create trigger sms_update_thread_on_insert after insert on sms begin "
    "insert or ignore into threads(_id) values(new.thread_id); "
    "update threads set date = new.date, message_count = message_count + 1, snippet = new.body "
    "where _id = new.thread_id; end;";

// Rows come in the order the phone stored them, which is nearly but not
// quite date order: now and then a message arrives late, and some share a
// millisecond with the one before. The same seed gives the same dates.
class PhoneDates {
public:
    // A stream of its own, so adjusting dates never shifts the row stream. Both the phone database
    // and XML with phoneDates create one per seed and call it once per row in row order; that is
    // why they agree.
    explicit PhoneDates(std::uint64_t seed) : m_order(seed ^ 0x5EEDull) {}
    // One in 200 rows moves back by up to three days in whole seconds, keeping its milliseconds,
    // e.g. 1609488000123 back 3600 s gives 1609484400123. Otherwise one in 300 repeats the
    // previous date exactly; that draw is skipped for the first row.
    std::int64_t operator()(const Row& row) {
        std::int64_t date = row.dateMs;
        if (m_order.oneIn(200))
            date -= static_cast<std::int64_t>(m_order.below(3 * 86400)) * 1000;
        else if (m_previous && m_order.oneIn(300))
            date = m_previous;
        m_previous = date;
        return date;
    }

private:
    Random m_order;
    std::int64_t m_previous = 0;
};

void generatePhoneDatabase(const std::string& path, const Options& options) {
    Database db(path);
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;");
    db.exec(kPhoneSchema);
    db.exec("begin");
    // _id is bound explicitly, so rows keep the generator's ids; the insert trigger keeps threads
    // up to date.
    db.prepareInsert("insert into sms(_id,thread_id,address,date,date_sent,read,status,type,body,creator) "
                     "values(?,?,?,?,?,?,?,?,?,'com.android.messaging')");
    PhoneDates dates(options.seed);
    generateRows(options, [&](const Row& row) { db.insertPhoneRow(row, dates(row)); });
    // WAL mode is recorded in the file itself, so the finished database stays in WAL mode after
    // close.
    db.exec("commit; PRAGMA journal_mode=WAL");
    db.close();
}

// --- the XML backup ----------------------------------------------------------

// Writes text the way the widely used backup app does: markup characters and
// line breaks as references, and each character beyond the BMP as the
// numeric references of its two UTF-16 halves.
void appendEscaped(std::string& out, const std::string& text) {
    // ASCII and two- or three-byte UTF-8 sequences are copied unchanged. A four-byte sequence
    // becomes two references, e.g. U+1F602 gives v = 0xF602 and "&#55357;&#56834;". A four-byte
    // lead with fewer than three bytes after it is copied as it is.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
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
        case '\'':
            out += "&apos;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\t':
            out += "&#9;";
            break;
        default:
            if (c >= 0xF0 && i + 3 < text.size()) {
                const std::uint32_t cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
                                         ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
                const std::uint32_t v = cp - 0x10000;
                out += "&#" + std::to_string(0xD800 + (v >> 10)) + ";&#" +
                       std::to_string(0xDC00 + (v & 0x3FF)) + ";";
                i += 3;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// A null pointer writes the word null in place of a value, the same text a body of "null" would
// give.
void appendAttribute(std::string& out, const char* name, const std::string* value) {
    out += ' ';
    out += name;
    out += "=\"";
    if (value)
        appendEscaped(out, *value);
    else
        out += "null";
    out += '"';
}

void appendAttribute(std::string& out, const char* name, std::int64_t value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += std::to_string(value);
    out += '"';
}

// Base64 text of `bytes` decoded bytes; the content is noise, only its size
// and form matter.
void appendBase64(std::string& out, Random& random, std::size_t bytes) {
    // Four characters per started triple, e.g. 5000 bytes give 1668 · 4 = 6668 characters. Each
    // draw supplies ten 6-bit digits, and no '=' padding is added.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t chars = (bytes + 2) / 3 * 4;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < chars; ++i) {
        if (i % 10 == 0)
            bits = random.next();
        out += kAlphabet[bits & 63];
        bits >>= 6;
    }
}

class XmlFile {
public:
    explicit XmlFile(const std::string& path) : m_file(std::fopen(path.c_str(), "wb")) {
        if (!m_file)
            throw std::runtime_error("cannot write " + path);
    }
    ~XmlFile() {
        if (m_file)
            std::fclose(m_file);
    }
    XmlFile(const XmlFile&) = delete;
    XmlFile& operator=(const XmlFile&) = delete;

    void write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
            throw std::runtime_error("cannot write the XML backup");
    }
    // The handle is cleared before reporting, so the destructor never closes twice; an fclose
    // failure also covers errors in flushing buffered data.
    void close() {
        const bool ok = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (!ok)
            throw std::runtime_error("cannot write the XML backup");
    }

private:
    std::FILE* m_file;
};

// Dates come from dateMs (readable_date in seconds), and nullDate is not used here.
void writeSmsElement(std::string& out, const Row& row) {
    out += "  <sms protocol=\"0\"";
    appendAttribute(out, "address", row.address);
    appendAttribute(out, "date", row.dateMs);
    if (row.nullType)
        appendAttribute(out, "type", nullptr);
    else
        appendAttribute(out, "type", row.type);
    out += " subject=\"null\"";
    appendAttribute(out, "body", row.nullBody ? nullptr : &row.body);
    out += " toa=\"null\" sc_toa=\"null\" service_center=\"null\"";
    appendAttribute(out, "read", row.read);
    appendAttribute(out, "status", row.status);
    out += " locked=\"0\"";
    appendAttribute(out, "date_sent", row.type == 1 ? row.dateMs - 4000 : 0);
    out += " sub_id=\"-1\"";
    const std::string readable = formatDate(row.dateMs / 1000);
    appendAttribute(out, "readable_date", &readable);
    out += " contact_name=\"(Unknown)\" />\n";
}

// The "null" entry stands for a missing text and is written as null.
const char* const kMmsTexts[] = {"Look at this!", "\U0001F602\U0001F602 so good", "Line one\nline two",
                                 "Photo from today \U0001F4F8", "null"};

// An MMS with a SMIL part, an image or two with base64 data, and mostly a text
// part; every fifth is sent to a group.
void writeMmsElement(std::string& out, Random& random, const std::vector<Contact>& contacts,
                     std::int64_t dateMs, int maxAttachmentBytes) {
    // The one-in-five draw happens even with few contacts, keeping the stream aligned. Parties are
    // joined with '~' and may repeat.
    const bool group = random.oneIn(5) && contacts.size() > 2;
    std::string address = contacts[random.below(contacts.size())].primary;
    if (group) {
        for (int extra = 1 + static_cast<int>(random.below(3)); extra > 0; --extra)
            address += "~" + contacts[random.below(contacts.size())].primary;
    }
    const int box = random.percent(55) ? 1 : 2;
    out += "  <mms";
    appendAttribute(out, "date", dateMs);
    appendAttribute(out, "msg_box", box);
    appendAttribute(out, "address", &address);
    out += " rr=\"129\" sub=\"null\" ct_t=\"application/vnd.wap.multipart.related\" read=\"1\" m_type=\"";
    out += box == 1 ? "132" : "128";
    out += "\" text_only=\"0\" sub_id=\"-1\"";
    const std::string readable = formatDate(dateMs / 1000);
    appendAttribute(out, "readable_date", &readable);
    out += " contact_name=\"(Unknown)\">\n    <parts>\n";
    out +=
        "      <part seq=\"-1\" ct=\"application/smil\" name=\"null\" chset=\"null\" cd=\"null\" fn=\"null\" "
        "cid=\"&lt;smil&gt;\" cl=\"smil.xml\" ctt_s=\"null\" ctt_t=\"null\" text=\"&lt;smil&gt;&lt;body&gt;"
        "&lt;par dur=&quot;5000ms&quot;&gt;&lt;img src=&quot;image0.jpg&quot;/&gt;&lt;/par&gt;&lt;/body&gt;"
        "&lt;/smil&gt;\" />\n";
    const int images = random.oneIn(10) ? 2 : 1;
    for (int i = 0; i < images; ++i) {
        // Most pictures are small; one in fifty is as big as allowed.
        const std::size_t bytes = random.oneIn(50)
                                      ? static_cast<std::size_t>(maxAttachmentBytes)
                                      : 2000 + random.below(std::max(1, maxAttachmentBytes / 20));
        out += "      <part seq=\"0\" ct=\"image/jpeg\" name=\"IMG_" + std::to_string(random.below(10000)) +
               ".jpg\" chset=\"null\" cd=\"null\" fn=\"null\" cid=\"&lt;image0&gt;\" cl=\"image0.jpg\" "
               "ctt_s=\"null\" ctt_t=\"null\" text=\"null\" data=\"";
        appendBase64(out, random, std::min(bytes, static_cast<std::size_t>(maxAttachmentBytes)));
        out += "\" />\n";
    }
    if (!random.oneIn(6)) {
        const std::string text = random.pick(kMmsTexts);
        out += "      <part seq=\"0\" ct=\"text/plain\" name=\"null\" chset=\"106\" cd=\"null\" fn=\"null\" "
               "cid=\"&lt;text0&gt;\" cl=\"text0.txt\" ctt_s=\"null\" ctt_t=\"null\"";
        appendAttribute(out, "text", text == "null" ? nullptr : &text);
        out += " />\n";
    }
    out += "    </parts>\n    <addrs>\n";
    // Splits the '~' list, e.g. "+441~+442" gives two addr elements. find returns npos on the last
    // party, so end becomes the size and start moves past it, ending the loop. Only a received
    // MMS's first party is 137.
    std::size_t start = 0;
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find('~', start), address.size());
        const std::string party = address.substr(start, end - start);
        out += "      <addr";
        appendAttribute(out, "address", &party);
        out += box == 1 && start == 0 ? " type=\"137\"" : " type=\"151\"";
        out += " charset=\"106\" />\n";
        start = end + 1;
    }
    out += "    </addrs>\n  </mms>\n";
}

// The <sms> elements of the sample's rows, written on as `out` fills; with
// `phoneDates`, at the dates the phone's own database of the same seed has.
void writeSmsElements(XmlFile& file, std::string& out, const Options& rows, bool phoneDates = false) {
    // With phoneDates, each row is copied so that only its dateMs changes; `out` is written to the
    // file whenever it passes 1 MiB.
    PhoneDates dates(rows.seed);
    Row moved;
    generateRows(rows, [&](const Row& row) {
        if (phoneDates) {
            moved = row;
            moved.dateMs = dates(row);
            writeSmsElement(out, moved);
        } else {
            writeSmsElement(out, row);
        }
        if (out.size() > (1u << 20)) {
            file.write(out);
            out.clear();
        }
    });
}

// At least three contacts, drawn from the caller's stream; the first eight have the same fixed
// kinds as the SMS contacts but their own numbers.
std::vector<Contact> makeContacts(Random& random, int conversations) {
    std::vector<Contact> contacts;
    for (int i = 0; i < std::max(conversations, 3); ++i)
        contacts.push_back(makeContact(random, i));
    return contacts;
}

// The SMS of the sample in date order, then the MMS, which phones keep in
// another table, in date order among themselves: as a whole the file is not
// in date order, as is usual.
void generateXml(const std::string& path, const XmlOptions& options) {
    XmlFile file(path);
    std::string out = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
                      "<!--File Created By a backup app on 01/06/24 10:00:00-->\n"
                      "<?xml-stylesheet type=\"text/xsl\" href=\"sms.xsl\"?>\n";
    out += "<smses count=\"" + std::to_string(options.sms + options.mms) +
           "\" backup_set=\"3f0e1a2b-0000-4000-8000-000000000000\" backup_date=\"1717236000000\" "
           "type=\"full\">\n";
    // The SMS use a stream of their own from the seed; the MMS contacts and dates come from a
    // separate stream, and their dates start over from the first day.
    writeSmsElements(file, out, {options.seed, options.sms, options.conversations}, options.phoneDates);
    Random random(options.seed ^ 0x3317ull);
    const std::vector<Contact> contacts = makeContacts(random, options.conversations);
    const std::int64_t step = kSpanSeconds * 1000 / std::max(options.mms, 1);
    std::int64_t date = kFirstSecond * 1000 + static_cast<std::int64_t>(random.below(86400000));
    for (int i = 0; i < options.mms; ++i) {
        date += 1 + static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(2 * step)));
        writeMmsElement(out, random, contacts, date, options.maxAttachmentBytes);
        if (out.size() > (1u << 20)) {
            file.write(out);
            out.clear();
        }
    }
    out += "</smses>\n";
    file.write(out);
    file.close();

    // Cuts the file to that share of its bytes, e.g. 1,000,000 bytes at 40 gives 400,000, usually
    // mid-element; this happens on the temporary file, so the cut file is what gets renamed.
    if (options.truncateAtPercent > 0 && options.truncateAtPercent < 100) {
        const auto size = std::filesystem::file_size(path);
        std::filesystem::resize_file(path, size * static_cast<unsigned>(options.truncateAtPercent) / 100);
    }
}

// Base64 of `bytes` (a multiple of three long) appended to `out`.
void encodeBase64(std::string& out, const unsigned char* bytes, std::size_t size) {
    // Only whole triples are encoded; one or two trailing bytes would be dropped, so callers pass
    // multiples of three.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i + 2 < size; i += 3) {
        const std::uint32_t bits =
            (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(bits >> 18) & 63];
        out += kAlphabet[(bits >> 12) & 63];
        out += kAlphabet[(bits >> 6) & 63];
        out += kAlphabet[bits & 63];
    }
}

// A picture of `size` bytes as base64, written to `file` (and `copy`) in
// pieces so that a large one never sits whole in memory.
void writePicture(XmlFile& file, std::FILE* copy, std::string& out, Random& random, std::size_t size) {
    // Pieces of 3·65536 bytes are a multiple of three, so the base64 of the pieces joined equals
    // that of the whole picture. The first piece starts with the four fixed bytes, and the copy
    // file gets exactly the same base64 text.
    std::vector<unsigned char> piece;
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = std::min<std::size_t>(size - done, 3 * 65536);
        piece.resize(n);
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t bits = random.next();
            std::memcpy(piece.data() + i, &bits, std::min<std::size_t>(8, n - i));
        }
        if (done == 0 && n >= 4) {
            const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
            std::memcpy(piece.data(), jpeg, sizeof jpeg);
        }
        const std::size_t before = out.size();
        encodeBase64(out, piece.data(), n);
        if (copy && std::fwrite(out.data() + before, 1, out.size() - before, copy) != out.size() - before)
            throw std::runtime_error("cannot write the base64 copy");
        if (out.size() > (1u << 20)) {
            file.write(out);
            out.clear();
        }
        done += n;
    }
}

const char* const kGivenNames[] = {"Ann", "Bob", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal", "Ivy", "Jo"};

void generateXmlWithPictures(const std::string& path, const XmlPictureOptions& options) {
    XmlFile file(path);
    std::FILE* copy = nullptr;
    // The optional copy is closed by Closer on every exit, including a throw; the XML file is
    // closed by its own destructor.
    if (!options.base64Path.empty() && !(copy = std::fopen(options.base64Path.c_str(), "wb")))
        throw std::runtime_error("cannot write " + options.base64Path);
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f)
                std::fclose(f);
        }
    } closer{copy};
    std::string out = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n";
    out += "<smses count=\"" + std::to_string(options.sms + options.mms) + "\" type=\"full\">\n";
    writeSmsElements(file, out, {options.seed, options.sms, options.conversations});
    Random random(options.seed ^ 0x91c7ull);
    const std::vector<Contact> contacts = makeContacts(random, options.conversations);
    const std::string me = "+447700900001";
    const std::int64_t mms = std::max(options.mms, 1);
    const std::int64_t step = kSpanSeconds * 1000 / mms;
    std::int64_t date = kFirstSecond * 1000 + static_cast<std::int64_t>(random.below(86400000));
    std::int64_t picturesLeft = options.pictureBytes;
    for (int i = 0; i < options.mms; ++i) {
        date += 1 + static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(2 * step)));
        // About an even share of what is left, give or take a half; a multiple of three.
        const std::int64_t share = picturesLeft / (options.mms - i);
        std::int64_t size = share / 2 + static_cast<std::int64_t>(random.below(std::uint64_t(share) + 1));
        size = std::min<std::int64_t>({size, options.maxPictureBytes, picturesLeft});
        if (i == options.mms - 1)
            size = std::min<std::int64_t>(picturesLeft, options.maxPictureBytes);
        size -= size % 3;
        picturesLeft -= size;

        // Every 40th MMS is RCS and every 10th a group, both only with more than two contacts; a
        // group gets three distinct parties, which the loop can always find.
        const bool rcs = i % 40 == 39 && contacts.size() > 2;
        const bool group = rcs || (i % 10 == 9 && contacts.size() > 2);
        std::vector<std::size_t> parties = {random.below(contacts.size())};
        while (group && parties.size() < 3) {
            const std::size_t next = random.below(contacts.size());
            if (std::find(parties.begin(), parties.end(), next) == parties.end())
                parties.push_back(next);
        }
        std::string address;
        if (rcs) {
            // The RCS address is a group name built from the first party's index; the addr rows
            // still list the contacts' numbers.
            address = "group_" + std::to_string(parties.front()) + "@rcs.example.com";
        } else {
            for (const std::size_t party : parties)
                address += (address.empty() ? "" : "~") + contacts[party].primary;
        }
        const int box = random.percent(55) ? 1 : 2;
        out += "  <mms";
        appendAttribute(out, "date", date);
        appendAttribute(out, "msg_box", box);
        appendAttribute(out, "address", &address);
        out += " sub=\"null\" ct_t=\"application/vnd.wap.multipart.related\" read=\"1\" seen=\"1\"";
        // In seconds, three before the date, for received ones; 0 for sent ones.
        appendAttribute(out, "date_sent", box == 1 ? date / 1000 - 3 : 0);
        out += box == 1 ? " m_type=\"132\"" : " m_type=\"128\"";
        out += " locked=\"0\" sub_id=\"1\"";
        const std::string readable = formatDate(date / 1000);
        appendAttribute(out, "readable_date", &readable);
        // A single-party MMS is named after its contact's index, wrapping around the ten names.
        const std::string name = group ? std::string("(Unknown)")
                                       : std::string(kGivenNames[parties.front() % std::size(kGivenNames)]);
        appendAttribute(out, "contact_name", &name);
        out += ">\n    <parts>\n"
               "      <part seq=\"-1\" ct=\"application/smil\" name=\"null\" chset=\"null\" "
               "cid=\"&lt;smil&gt;\" "
               "cl=\"smil.xml\" text=\"&lt;smil&gt;&lt;body&gt;&lt;par&gt;&lt;img "
               "src=&quot;image0.jpg&quot;/&gt;"
               "&lt;/par&gt;&lt;/body&gt;&lt;/smil&gt;\" />\n";
        out += "      <part seq=\"0\" ct=\"image/jpeg\" name=\"IMG_" + std::to_string(i) +
               ".jpg\" chset=\"null\" cid=\"&lt;image0&gt;\" cl=\"image0.jpg\" text=\"null\" data=\"";
        writePicture(file, copy, out, random, std::size_t(size));
        out += "\" />\n";
        if (!random.oneIn(6)) {
            const std::string text = random.pick(kMmsTexts);
            out += "      <part seq=\"0\" ct=\"text/plain\" name=\"null\" chset=\"106\" cl=\"text0.txt\"";
            appendAttribute(out, "text", text == "null" ? nullptr : &text);
            out += " />\n";
        }
        out += "    </parts>\n    <addrs>\n";
        // Received: from the first party, to the phone (and the others);
        // sent: from the phone to every party.
        auto addr = [&out](const std::string& who, int type) {
            out += "      <addr";
            appendAttribute(out, "address", &who);
            appendAttribute(out, "type", type);
            out += " charset=\"106\" />\n";
        };
        // Received: the first party is the sender (137), and the phone and the others are
        // recipients (151, or 130 in RCS). Sent: the phone sends (137) to each party (151).
        if (box == 1) {
            addr(contacts[parties.front()].primary, 137);
            addr(me, 151);
            for (std::size_t p = 1; p < parties.size(); ++p)
                addr(contacts[parties[p]].primary, rcs ? 130 : 151);
        } else {
            addr(me, 137);
            for (const std::size_t party : parties)
                addr(contacts[party].primary, 151);
        }
        out += "    </addrs>\n  </mms>\n";
    }
    out += "</smses>\n";
    file.write(out);
    file.close();
}

// --- monthly XML backups, each repeating half of the one before ---------------

// One MMS of the monthly backups, made from its row: the row's words as its
// text part and a picture of noise drawn from a stream of its own, so that
// every backup holding it holds the same bytes.
std::string monthlyMmsElement(const Row& row, std::uint64_t seed, int maxPictureBytes) {
    // Seeded from the seed and the row's id alone, so a row's picture does not depend on write
    // order or other rows, and every file holding the row gets identical bytes.
    Random random(seed ^ (0x6D6D73ull + static_cast<std::uint64_t>(row.id) * 0x9E3779B97F4A7C15ull));
    static const std::string unknown = "+447700900999";
    const std::string& party = row.address ? *row.address : unknown;
    // Rows with a NULL type count as received.
    const bool received = row.nullType || row.type == 1;
    std::string out = "  <mms";
    // A phone keeps an MMS's moment to the second.
    appendAttribute(out, "date", row.dateMs / 1000 * 1000);
    appendAttribute(out, "msg_box", received ? 1 : 2);
    appendAttribute(out, "address", &party);
    out += " sub=\"null\" ct_t=\"application/vnd.wap.multipart.related\" read=\"1\" seen=\"1\"";
    out += received ? " m_type=\"132\"" : " m_type=\"128\"";
    const std::string readable = formatDate(row.dateMs / 1000);
    appendAttribute(out, "readable_date", &readable);
    out += " contact_name=\"(Unknown)\">\n    <parts>\n"
           "      <part seq=\"-1\" ct=\"application/smil\" name=\"null\" chset=\"null\" cid=\"&lt;smil&gt;\" "
           "cl=\"smil.xml\" text=\"&lt;smil&gt;&lt;body&gt;&lt;par&gt;&lt;img src=&quot;image0.jpg&quot;/&gt;"
           "&lt;/par&gt;&lt;/body&gt;&lt;/smil&gt;\" />\n";
    // Mostly tens of kilobytes; one in a hundred as large as allowed.
    std::size_t size = random.oneIn(100)
                           ? std::size_t(maxPictureBytes)
                           : std::min<std::size_t>(std::size_t(maxPictureBytes), 10000 + random.below(90000));
    size -= size % 3;
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t bits = random.next();
        std::memcpy(bytes.data() + i, &bits, std::min<std::size_t>(8, size - i));
    }
    out += "      <part seq=\"0\" ct=\"image/jpeg\" name=\"IMG_" + std::to_string(row.id) +
           ".jpg\" chset=\"null\" cid=\"&lt;image0&gt;\" cl=\"image0.jpg\" text=\"null\" data=\"";
    encodeBase64(out, bytes.data(), size);
    out += "\" />\n";
    // A NULL or empty body gives no text part at all.
    if (!row.nullBody && !row.body.empty()) {
        out += "      <part seq=\"0\" ct=\"text/plain\" name=\"null\" chset=\"106\" cl=\"text0.txt\"";
        appendAttribute(out, "text", &row.body);
        out += " />\n";
    }
    out += "    </parts>\n    <addrs>\n";
    const auto addr = [&out](const std::string& who, int type) {
        out += "      <addr";
        appendAttribute(out, "address", &who);
        appendAttribute(out, "type", type);
        out += " charset=\"106\" />\n";
    };
    static const std::string me = "+447700900001";
    addr(received ? party : me, 137);
    addr(received ? me : party, 151);
    out += "    </addrs>\n  </mms>\n";
    return out;
}

// Backup m holds messages [m·half, m·half + 2·half), so neighbours share half; all.xml holds all
// of them. E.g. 100 per backup and 3 backups: half 50, 200 distinct, month-01 [0,100), month-02
// [50,150), month-03 [100,200). An odd size drops one, 101 giving 100 per file.
int generateMonthlyXml(const std::string& folder, const MonthlyXmlOptions& options) {
    const int half = options.messagesPerBackup / 2;
    const int distinct = half * (options.backups + 1);
    struct Target {
        XmlFile file;
        std::string out;
        int first, end; // the messages it holds: [first, end)
    };
    // XmlFile can be neither copied nor moved, so each Target lives behind a pointer and never
    // moves as the vector grows.
    std::vector<std::unique_ptr<Target>> targets;
    const auto open = [&](const std::string& name, int first, int end) {
        auto target = std::unique_ptr<Target>(new Target{XmlFile(folder + "/" + name), {}, first, end});
        target->out = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses count=\"" +
                      std::to_string(end - first) + "\" type=\"full\">\n";
        targets.push_back(std::move(target));
    };
    for (int month = 0; month < options.backups; ++month) {
        char name[32];
        std::snprintf(name, sizeof name, "month-%02d.xml", month + 1);
        open(name, month * half, month * half + 2 * half);
    }
    open("all.xml", 0, distinct);
    // Each element goes to every file whose range holds its index; each file flushes its own
    // buffer past 1 MiB.
    const auto write = [&](int index, const std::string& text) {
        for (const auto& target : targets) {
            if (index < target->first || index >= target->end)
                continue;
            target->out += text;
            if (target->out.size() > (1u << 20)) {
                target->file.write(target->out);
                target->out.clear();
            }
        }
    };
    // The SMS first, then the MMS, as the backup app writes them.
    Random pick(options.seed ^ 0x4D4D53ull);
    struct Held {
        int index;
        Row row;
        std::string address; // the row's points into the generator's contacts, gone by then
    };
    std::vector<Held> mms;
    std::string element;
    int index = 0;
    // Indices count every row in generation order, so a message lands in the same files whichever
    // kind it becomes. SMS are written at once; MMS are held and written afterwards in row order,
    // so every file has its SMS before its MMS.
    generateRows({options.seed, distinct, options.conversations}, [&](const Row& row) {
        if (pick.percent(options.mmsPercent)) {
            mms.push_back({index++, row, row.address ? *row.address : std::string()});
            return;
        }
        element.clear();
        writeSmsElement(element, row);
        write(index++, element);
    });
    for (Held& held : mms) {
        // Re-points the copied row at its own stored address before monthlyMmsElement reads it.
        held.row.address = held.row.address ? &held.address : nullptr;
        write(held.index, monthlyMmsElement(held.row, options.seed, options.maxPictureBytes));
    }
    for (const auto& target : targets) {
        target->out += "</smses>\n";
        target->file.write(target->out);
        target->file.close();
    }
    // The number of distinct messages over all backups, which is also the count in all.xml.
    return distinct;
}

// Built beside the target and moved over it only when complete, so an
// interrupted run never leaves a half-written file behind.
void writeAtomically(const std::string& path, const std::function<void(const std::string&)>& write) {
    // A temporary file left by an earlier run is removed first. On any exception the temporary is
    // removed and the exception rethrown. rename replaces an existing file at `path`.
    const std::string temporary = path + ".tmp";
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    try {
        write(temporary);
    } catch (...) {
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error(error.message());
    }
}

void checkCounts(int messages, int conversations) {
    if (messages < 0 || conversations < 0)
        throw std::invalid_argument("message and conversation counts must not be negative");
}

} // namespace

void writeSampleBackup(const std::string& path, const Options& options) {
    checkCounts(options.messages, options.conversations);
    writeAtomically(path, [&options](const std::string& temporary) { generate(temporary, options); });
}

void writePhoneDatabase(const std::string& path, const Options& options) {
    checkCounts(options.messages, options.conversations);
    writeAtomically(path,
                    [&options](const std::string& temporary) { generatePhoneDatabase(temporary, options); });
}

void writeXmlBackup(const std::string& path, const XmlOptions& options) {
    // The sum alone would let one negative count hide behind the other, e.g. sms −5 and mms 10,
    // hence the separate check below.
    checkCounts(options.sms + options.mms, options.conversations);
    if (options.mms < 0 || options.sms < 0)
        throw std::invalid_argument("message counts must not be negative");
    writeAtomically(path, [&options](const std::string& temporary) { generateXml(temporary, options); });
}

void writeXmlBackupWithPictures(const std::string& path, const XmlPictureOptions& options) {
    checkCounts(options.sms + options.mms, options.conversations);
    if (options.mms < 0 || options.sms < 0 || options.pictureBytes < 0 || options.maxPictureBytes < 0)
        throw std::invalid_argument("counts and sizes must not be negative");
    writeAtomically(
        path, [&options](const std::string& temporary) { generateXmlWithPictures(temporary, options); });
}

int writeMonthlyXmlBackups(const std::string& folder, const MonthlyXmlOptions& options) {
    // At least two messages per backup, so half is at least 1. At least three picture bytes, so
    // each picture keeps one whole triple. Existing files of the same names in the folder are
    // overwritten.
    if (options.backups < 1 || options.messagesPerBackup < 2 || options.conversations < 1 ||
        options.mmsPercent < 0 || options.mmsPercent > 100 || options.maxPictureBytes < 3)
        throw std::invalid_argument("backups, messages, conversations and sizes must be positive");
    std::filesystem::create_directories(folder);
    return generateMonthlyXml(folder, options);
}

} // namespace samplegen
