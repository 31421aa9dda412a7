/*
 * Adds MMS to a phone message database. writePhoneDatabase first fills the SMS side at `path`;
 * this function then reopens the same file and creates tables pdu, part and addr. For each MMS it
 * inserts one pdu row, a layout part, an image part whose bytes go to a file in `app_parts` beside
 * the database, an optional text part and the addr rows, all in one transaction. Every draw comes
 * from one Random seeded from the options, so the same options give the same tables and files.
 */
#include "samplegen/PhoneMmsGenerator.h"

#include "samplegen/Random.h"
#include "samplegen/SampleGenerator.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace samplegen {

namespace {

// 2021-01-01 08:00:00 UTC, as the SMS of a sample begin, and about three years.
constexpr std::int64_t kFirstSecond = 1609488000;
constexpr std::int64_t kSpanSeconds = 3 * 365 * 86400;
// The phone's own number, listed among the recipients of each received MMS.
constexpr const char* kOwnNumber = "+447700900999";
// Only stored in part._data as the prefix of the part's name; the bytes themselves are written
// under `app_parts` next to the database.
constexpr const char* kPartsPath = "/data/user/0/com.android.providers.telephony/app_parts/";

// Run as one sqlite3_exec, which executes each statement in turn; if the database already holds
// any of these tables, the create fails and exec throws.
constexpr const char* kTables =
    "create table pdu(_id INTEGER PRIMARY KEY AUTOINCREMENT, thread_id INTEGER, date INTEGER, "
    "date_sent INTEGER DEFAULT 0, msg_box INTEGER, read INTEGER DEFAULT 0, m_id TEXT, sub TEXT, sub_cs "
    "INTEGER, "
    "ct_t TEXT, m_type INTEGER, m_size INTEGER, locked INTEGER DEFAULT 0, sub_id INTEGER DEFAULT -1, "
    "seen INTEGER DEFAULT 0, text_only INTEGER DEFAULT 0);"
    "create table part(_id INTEGER PRIMARY KEY AUTOINCREMENT, mid INTEGER, seq INTEGER DEFAULT 0, ct TEXT, "
    "name TEXT, chset INTEGER, cd TEXT, fn TEXT, cid TEXT, cl TEXT, ctt_s INTEGER, ctt_t TEXT, _data TEXT, "
    "text TEXT);"
    "create index part_mid on part(mid);"
    "create table addr(_id INTEGER PRIMARY KEY, msg_id INTEGER, contact_id INTEGER, address TEXT, "
    "type INTEGER, charset INTEGER);"
    "create index addr_msg_id on addr(msg_id);";

const char* const kTexts[] = {"Look at this!", "\U0001F602\U0001F602 so good", "Line one\nline two",
                              "Photo from today \U0001F4F8", "Happy birthday \U0001F382"};

// Owns the connection and every statement prepare() hands out; the destructor finalizes them
// before closing, because SQLite will not close a connection that still has live statements.
class Db {
public:
    explicit Db(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw std::runtime_error(message);
        }
    }
    ~Db() {
        for (sqlite3_stmt* s : m_statements)
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK)
            fail();
        m_statements.push_back(s);
        return s;
    }
    // Accepts only SQLITE_DONE, so it suits inserts. Clearing the bindings afterwards means any
    // column a row leaves unbound is inserted as NULL, not as its schema default, even where the
    // statement names that column.
    void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE)
            fail();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    // The rowid of this connection's latest insert; read right after the pdu step, it becomes
    // part.mid and addr.msg_id for that MMS.
    std::int64_t lastId() const { return sqlite3_last_insert_rowid(m_db); }
    [[noreturn]] void fail() { throw std::runtime_error(sqlite3_errmsg(m_db)); }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

// SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as the concatenated m_id are
// fine to pass.
void bindText(sqlite3_stmt* s, int column, const std::string& text) {
    sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Builds "+4477009" plus five drawn digits, so two people may by chance share a number.
std::string number(Random& random) {
    std::string out = "+4477009";
    for (int i = 0; i < 5; ++i)
        out += static_cast<char>('0' + random.below(10));
    return out;
}

} // namespace

std::int64_t writePhoneDatabaseWithMms(const std::string& path, const PhoneMmsOptions& options) {
    if (options.mms < 0 || options.maxPartBytes < 1)
        throw std::invalid_argument("the MMS count must not be negative, the part size must be positive");
    // Throws on negative SMS or conversation counts and replaces the file at `path`, so any
    // earlier content is gone before the MMS tables are added.
    writePhoneDatabase(path, {options.seed, options.sms, options.conversations});
    const std::filesystem::path folder = std::filesystem::path(path).parent_path() / "app_parts";
    std::filesystem::create_directories(folder);

    Random random(options.seed ^ 0x77AAull);
    std::vector<std::string> people;
    // At least three people even with fewer conversations; a pdu's thread_id is its person's index
    // plus one, so it runs from 1 to people.size().
    for (int i = 0; i < std::max(options.conversations, 3); ++i)
        people.push_back(number(random));

    Db db(path);
    db.exec("PRAGMA synchronous=OFF");
    db.exec(kTables);
    // An exception before the commit leaves the transaction open, and closing the connection in
    // Db's destructor rolls it back; part files already written stay on disk.
    db.exec("begin");
    sqlite3_stmt* pdu = db.prepare(
        "insert into pdu(thread_id,date,date_sent,msg_box,read,m_id,sub,ct_t,m_type,m_size,seen,text_only) "
        "values(?,?,?,?,1,?,?,'application/vnd.wap.multipart.related',?,?,1,?)");
    sqlite3_stmt* part =
        db.prepare("insert into part(mid,seq,ct,name,chset,cid,cl,_data,text) values(?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* addr = db.prepare("insert into addr(msg_id,address,type,charset) values(?,?,?,106)");

    std::int64_t fileBytes = 0;
    std::vector<char> bytes;
    // Mean gap between MMS, in seconds; max() avoids dividing by zero when there are no MMS. With
    // 40 MMS the step is 94608000 / 40 = 2365200 s, and gaps of 1 to 2·step spread the dates over
    // about three years.
    const std::int64_t step = kSpanSeconds / std::max(options.mms, 1);
    std::int64_t second = kFirstSecond + static_cast<std::int64_t>(random.below(86400));
    for (int i = 0; i < options.mms; ++i) {
        second += 1 + static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(2 * step)));
        const bool received = random.percent(55);
        const int thread = 1 + static_cast<int>(random.below(people.size()));
        std::vector<std::string> parties{people[static_cast<std::size_t>(thread - 1)]};
        // One in five adds one to three parties drawn from all people, so a party may repeat the
        // first or another one.
        if (random.oneIn(5))
            for (int extra = 1 + static_cast<int>(random.below(3)); extra > 0; --extra)
                parties.push_back(people[random.below(people.size())]);
        const bool withText = !random.oneIn(6);

        sqlite3_bind_int(pdu, 1, thread);
        sqlite3_bind_int64(pdu, 2, second);
        // Received ones get a send time five seconds before arrival; sent ones get 0.
        sqlite3_bind_int64(pdu, 3, received ? second - 5 : 0);
        sqlite3_bind_int(pdu, 4, received ? 1 : 2);
        bindText(pdu, 5, "m" + std::to_string(random.next() % 100000000));
        // Otherwise sub stays NULL, because step() cleared the binding.
        if (random.oneIn(8))
            bindText(pdu, 6, "Pictures");
        sqlite3_bind_int(pdu, 7, received ? 132 : 128);
        sqlite3_bind_int(pdu, 9, 0);
        // One in fifty is exactly maxPartBytes; the rest are 2000 plus up to a twentieth of it,
        // e.g. 2000 to 5276 bytes for 65536.
        const std::int64_t size =
            random.oneIn(50) ? options.maxPartBytes
                             : 2000 + static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(
                                          std::max(1, options.maxPartBytes / 20))));
        sqlite3_bind_int64(pdu, 8, size);
        db.step(pdu);
        const std::int64_t mid = db.lastId();

        sqlite3_bind_int64(part, 1, mid);
        // seq -1 marks the layout part; name, chset and _data stay NULL for it.
        sqlite3_bind_int(part, 2, -1);
        bindText(part, 3, "application/smil");
        bindText(part, 6, "<smil>");
        bindText(part, 7, "smil.xml");
        bindText(part, 9, "<smil><body><par dur=\"5000ms\"><img src=\"image0.jpg\"/></par></body></smil>");
        db.step(part);

        // The name depends only on the loop index, so no two MMS of a run write the same file.
        const std::string file = "PART_" + std::to_string(1600000000000 + i);
        sqlite3_bind_int64(part, 1, mid);
        sqlite3_bind_int(part, 2, 0);
        bindText(part, 3, "image/jpeg");
        bindText(part, 4, "IMG_" + std::to_string(random.below(10000)) + ".jpg");
        bindText(part, 6, "<image0>");
        bindText(part, 7, "image0.jpg");
        bindText(part, 8, kPartsPath + file);
        db.step(part);
        // Each draw fills eight bytes and the last draw only what is left: 2003 bytes take 251
        // draws, the last giving 3 bytes.
        bytes.resize(static_cast<std::size_t>(size));
        for (std::size_t b = 0; b < bytes.size(); b += 8) {
            const std::uint64_t noise = random.next();
            for (std::size_t k = 0; k < 8 && b + k < bytes.size(); ++k)
                bytes[b + k] = static_cast<char>(noise >> (8 * k));
        }
        std::ofstream out(folder / file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + (folder / file).string());
        // Counts only image bytes; the layout and text parts live in the database.
        fileBytes += size;

        if (withText) {
            sqlite3_bind_int64(part, 1, mid);
            sqlite3_bind_int(part, 2, 1);
            bindText(part, 3, "text/plain");
            sqlite3_bind_int(part, 5, 106);
            bindText(part, 6, "<text0>");
            bindText(part, 7, "text0.txt");
            bindText(part, 9, random.pick(kTexts));
            db.step(part);
        }

        const auto address = [&](const std::string& who, int type) {
            sqlite3_bind_int64(addr, 1, mid);
            bindText(addr, 2, who);
            sqlite3_bind_int(addr, 3, type);
            db.step(addr);
        };
        // Received: the first party is the sender (137), and the phone and the other parties are
        // recipients (151). Sent: a placeholder sender and every party as recipient.
        if (received) {
            address(parties.front(), 137);
            address(kOwnNumber, 151);
            for (std::size_t p = 1; p < parties.size(); ++p)
                address(parties[p], 151);
        } else {
            address("insert-address-token", 137);
            for (const std::string& party : parties)
                address(party, 151);
        }
        // Now and then the delivery report of a sent one.
        if (!received && random.oneIn(10)) {
            // Only thread, date, msg_box and m_type are bound, so the report's m_id, size,
            // date_sent and text_only are NULL; it gets no part or addr rows.
            sqlite3_bind_int(pdu, 1, thread);
            sqlite3_bind_int64(pdu, 2, second + 3);
            sqlite3_bind_int(pdu, 4, 1);
            sqlite3_bind_int(pdu, 7, 134);
            db.step(pdu);
        }
    }
    db.exec("commit");
    return fileBytes;
}

} // namespace samplegen
