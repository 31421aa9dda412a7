#include "store/Database.h"
#include "store/MessageFilter.h"
#include "store/MessageQuery.h"
#include "store/Statement.h"
#include "support/LinuxProgram.h"
#include "support/TestDb.h"
#include "text/CaseFold.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Text = std::optional<std::string>; // nullopt is SQL NULL

// What `text LIKE pattern [ESCAPE escape]` gives: "1", "0", "NULL" or the
// error message.
std::string like(sqlite3* db, const Text& pattern, const Text& text, const Text& escape = std::nullopt,
                 bool withEscape = false) {
    const char* sql = withEscape ? "select ?2 like ?1 escape ?3" : "select ?2 like ?1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db);
    const Text* values[] = {&pattern, &text, &escape};
    for (int i = 0; i < (withEscape ? 3 : 2); ++i) {
        if (*values[i])
            sqlite3_bind_text(st, i + 1, (*values[i])->data(), int((*values[i])->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, i + 1);
    }
    std::string result;
    if (sqlite3_step(st) == SQLITE_ROW)
        result =
            sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL" : std::to_string(sqlite3_column_int(st, 0));
    else
        result = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return result;
}

class FoldingLikeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testdb::makeDb(path, QLatin1String(testdb::kSmsTable));
        db.connect(path);
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("backup.db"));
    Database db;
};

struct Case {
    const char* what;
    Text pattern;
    Text text;
    const char* expected;
};

TEST_F(FoldingLikeTest, LettersOfEveryScriptFoldAndWildcardsTakeWholeCharacters) {
    const Case cases[] = {
        {"Latin with accents", "%ÇA VA%", "Ça va? On se voit à 20h", "1"},
        {"Latin with accents", "%ça va%", "ÇA VA", "1"},
        {"accents are not stripped", "%cafe%", "CAFÉ", "0"},
        {"Greek final sigma", "%ΣΟΦΟΣ%", "σοφος", "1"},
        {"Greek final sigma", "%σοφοσ%", "ΣΟΦΟΣ", "1"},
        {"Greek final sigma", "ς", "Σ", "1"},
        {"Greek theta has four spellings", "%θ%", "ϴ ϑ", "1"},
        {"Cyrillic", "%ПРИВЕТ%", "ну, привет!", "1"},
        {"Cyrillic", "%ёж%", "ЁЖ", "1"},
        {"Cyrillic is not Latin", "%PEC%", "РЕС", "0"},
        {"Armenian", "%ԲԱՐԵՒ%", "բարեւ", "1"},
        {"Cherokee lower case folds to upper case", "%ꭰꭱ%", "ᎠᎡ", "1"},
        {"Cherokee", "ᏸ", "Ᏸ", "1"},
        {"Kelvin sign in the text", "%k%", "5 \u212A", "1"},
        {"Kelvin sign in the pattern", "%\u212AELVIN%", "kelvin", "1"},
        {"Kelvin sign at the end", "%ok", "O\u212A", "1"},
        {"long s", "%S%", "\u017F", "1"},
        {"dotted capital I folds only to itself", "%i%", "İ", "0"},
        {"dotted capital I", "İ", "İ", "1"},
        {"dotless i folds only to itself", "ı", "I", "0"},
        {"capital I", "I", "i", "1"},
        {"simple folding: sharp s is not ss", "%straße%", "STRASSE", "0"},
        {"capital sharp s", "ß", "\u1E9E", "1"},
        {"emoji", "%🎉%", "Happy birthday!! 🎉🎂", "1"},
        {"emoji", "%😀%", "😁", "0"},
        {"underscore takes a 4-byte character", "a_b", "a🎉b", "1"},
        {"underscore never takes a byte", "a__b", "a🎉b", "0"},
        {"underscore never takes a byte", "a____b", "a🎉b", "0"},
        {"underscore and percent", "_%_", "é", "0"},
        {"anchored at both ends", "abc", "ABCD", "0"},
        {"anchored at the end", "%bc", "xABC", "1"},
        {"anchored at the start", "a%", "Abc", "1"},
        {"segments in order", "%a%b%c%", "xAyBzC", "1"},
        {"segments in order", "%c%b%a%", "xAyBzC", "0"},
        {"last segment found again at the end", "%ab", "abxab", "1"},
        {"empty pattern", "", "", "1"},
        {"empty pattern", "", "a", "0"},
        {"percent alone", "%", "", "1"},
        {"stray bytes around ASCII", "%hello%", "\xff\xfeHELLO", "1"},
        {"stray byte matches itself", "%\xff%",
         "a\xff"
         "b",
         "1"},
        {"stray byte is not a character that holds it", "%\xbf%", "\xc3\xbf", "0"},
        {"stray continuation byte", "%\xbf%", "a\xbf", "1"},
        {"cut-off sequence is three stray bytes", "___", "\xf0\x9f\x8e", "1"},
        {"Latin-1 text against UTF-8 pattern", "%café%", "caf\xe9", "0"},
        // Where the engine's own reading of damaged text finds more, so do we.
        {"a surrogate is one character to the engine", "_", "\xed\xa0\x80", "1"},
        {"a stray byte is a character to the engine", "a_b",
         "a\xa0"
         "b",
         "1"},
        {"and the code point of its value", "%\xc2\xb5%", "1 \xb5m", "1"},
        {"a lone lead byte is U+FFFD to the engine", "%\xef\xbf\xbd%", "x\xc3y", "1"},
        {"a lead byte takes every continuation byte after it", "a_b",
         "a\xc3\xa9\xa9"
         "b",
         "1"},
        {"but stray bytes match no other character", "%\xa0%", "a b", "0"},
        {"the engine's text ends at a NUL", "ab", std::string("ab\0cd", 5), "1"},
        {"text after a NUL is still searched", "%cd%", std::string("ab\0cd", 5), "1"},
        {"NULL pattern", std::nullopt, "abc", "NULL"},
        {"NULL text", "%", std::nullopt, "NULL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(like(db.handle(), c.pattern, c.text), c.expected)
            << c.what << ": " << c.pattern.value_or("NULL") << " / " << c.text.value_or("NULL");
}

TEST_F(FoldingLikeTest, EscapeFormAndErrorsAsTheEnginesOwn) {
    struct EscapeCase {
        Text pattern;
        Text text;
        Text escape;
        const char* expected;
    };
    const EscapeCase cases[] = {
        {"%50!%%", "It's 50% done", "!", "1"},
        {"%50!%%", "50 pounds", "!", "0"},
        {"%a!_b%", "A_B", "!", "1"},
        {"%a!_b%", "axb", "!", "0"},
        {"%%", "%", "%", "1"}, // an escaping "%" is no longer a wildcard
        {"%%", "x", "%", "0"},
        {"éé%Ü", "É and ü", "é", "1"},
        {"Éé%", "É", "é", "0"}, // the escape itself is compared exactly, unfolded
        {"Éé%", "é%", "é", "1"},
        {"ab!", "ab", "!", "0"}, // a pattern ending in the escape never matches
        {"%a%", "a", std::nullopt, "NULL"},
        {std::nullopt, "a", "!", "NULL"},
        {"%a%", "a", "", "ESCAPE expression must be a single character"},
        {"%a%", "a", "!!", "ESCAPE expression must be a single character"},
        {"%a%", "a", "\xe2\x84", "1"},             // a cut-off sequence is one character to the engine
        {"%a%", "a", std::string("!\0!", 3), "1"}, // the escape ends at a NUL
        {"%a%", "a", std::string("\0!", 2), "ESCAPE expression must be a single character"},
        {"\xff%",
         "\xff"
         "x",
         "\xff", "0"},
    };
    for (const EscapeCase& c : cases)
        EXPECT_EQ(like(db.handle(), c.pattern, c.text, c.escape, true), c.expected)
            << c.pattern.value_or("NULL") << " / " << c.text.value_or("NULL") << " / "
            << c.escape.value_or("NULL");

    sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 8);
    EXPECT_EQ(like(db.handle(), std::string(8, '%'), "x"), "1");
    EXPECT_EQ(like(db.handle(), std::string(9, '%'), "x"), "LIKE or GLOB pattern too complex");
}

// On ASCII text the only difference from the engine's own `like` is none at
// all: random patterns over a small alphabet agree on every random text.
TEST_F(FoldingLikeTest, AgreesWithTheEnginesLikeOnAscii) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> builtin(raw, sqlite3_close);
    std::mt19937 random(14);
    const std::string alphabet = "aAbB%_!";
    const auto draw = [&](int maxLength) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char& c : s)
            c = alphabet[random() % alphabet.size()];
        return s;
    };
    int matches = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string pattern = draw(6);
        const std::string text = draw(8);
        const bool withEscape = i % 2;
        const std::string ours = like(db.handle(), pattern, text, "!", withEscape);
        ASSERT_EQ(ours, like(builtin.get(), pattern, text, "!", withEscape))
            << pattern << " / " << text << (withEscape ? " escape !" : "");
        matches += ours == "1";
    }
    EXPECT_GT(matches, 150); // the draw is not all misses
}

// The reverse of the folding is built from the first two planes only.
TEST(CaseFold, NothingPastPlaneOneFolds) {
    for (char32_t c = 0x20000; c <= 0x10FFFF; ++c)
        ASSERT_EQ(QChar::toCaseFolded(c), c) << std::hex << unsigned(c);
    char32_t variants[CaseFold::kMaxVariants];
    EXPECT_EQ(CaseFold::variants(U'\U00010400', variants), 2); // Deseret, in plane one
    EXPECT_EQ(variants[0], U'\U00010428');
}

// The engine's own `like`, on a connection without ours.
class BuiltinLike {
public:
    BuiltinLike() { sqlite3_open(":memory:", &m_db); }
    ~BuiltinLike() { sqlite3_close(m_db); }
    BuiltinLike(const BuiltinLike&) = delete;
    BuiltinLike& operator=(const BuiltinLike&) = delete;
    std::string operator()(const Text& pattern, const Text& text, const Text& escape, bool withEscape) const {
        return like(m_db, pattern, text, escape, withEscape);
    }

private:
    sqlite3* m_db = nullptr;
};

std::string hex(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toHex(' ').toStdString();
}

// Whatever the engine's own `like` finds, ours finds too, on random bytes:
// stray and cut-off sequences, overlong forms, surrogates, U+FFFF, NUL, and
// escapes that are no character of their own.
TEST_F(FoldingLikeTest, FindsAllTheEnginesLikeFindsOnAnyBytes) {
    const BuiltinLike builtin;
    const std::string pieces[] = {
        "a",    "A",    "b",        "%",        "_",    "!",           std::string(1, '\0'),
        "\x80", "\xa0", "\xb5",     "\xbf",     "\xc2", "\xc3",        "\xa9",
        "\xe2", "\x84", "\xed",     "\xef",     "\xbe", "\xf0",        "\x9f",
        "\xf8", "\xff", "\xc2\xb5", "\xc3\xa9", "é",    "\xef\xbf\xbd"};
    std::mt19937 random(1717);
    const auto draw = [&](int maxPieces) {
        std::string s;
        for (int i = int(random() % unsigned(maxPieces + 1)); i > 0; --i)
            s += pieces[random() % std::size(pieces)];
        return s;
    };
    int engineMatches = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string pattern = draw(5);
        const std::string text = draw(7);
        const bool withEscape = i % 3 == 0;
        const std::string escape = i % 6 == 0 ? draw(2) : "!";
        const std::string theirs = builtin(pattern, text, escape, withEscape);
        const std::string ours = like(db.handle(), pattern, text, escape, withEscape);
        const auto shown = [&] {
            return "pattern " + hex(pattern) + "\ntext " + hex(text) +
                   (withEscape ? "\nescape " + hex(escape) : std::string());
        };
        if (theirs == "1") {
            ASSERT_EQ(ours, "1") << shown();
        } else if (theirs != "0") {
            ASSERT_EQ(ours, theirs) << shown();
        }
        engineMatches += theirs == "1";
    }
    EXPECT_GT(engineMatches, 500); // the draw is not all misses
}

// Texts and patterns made of the pieces below, each a character (or a
// stray byte) that no neighbour changes, so the text's characters are its
// pieces. Pieces of one class are one letter in different cases; the classes
// are written out here from the Unicode tables, not computed.
struct Piece {
    const char* bytes;
    int letter;
};
const Piece kPieces[] = {
    {"a", 1},     {"A", 1},     {"k", 2},      {"K", 2},   {"\u212A", 2}, // Kelvin sign
    {"s", 3},     {"S", 3},     {"\u017F", 3},                            // long s
    {"σ", 4},     {"Σ", 4},     {"ς", 4},      {"é", 5},   {"É", 5},      {"ç", 6},  {"Ç", 6},
    {"п", 7},     {"П", 7},     {"🎉", 8},      {"ꭰ", 9}, {"Ꭰ", 9},      {" ", 10}, {"\xff", 11},
    {"\x80", 12}, {"\xbf", 13}, {"%", 14},     {"_", 15},  {"!", 16},
};

// `text LIKE pattern` over piece letters, by dynamic programming: -1 is "%",
// -2 is "_", anything else a letter.
bool referenceLike(const std::vector<int>& pattern, const std::vector<int>& text) {
    std::vector<bool> matched(text.size() + 1, false);
    matched[0] = true;
    for (const int token : pattern) {
        std::vector<bool> next(text.size() + 1, false);
        for (std::size_t j = 0; j <= text.size(); ++j) {
            if (token == -1)
                next[j] = matched[j] || (j > 0 && next[j - 1]);
            else if (j > 0)
                next[j] = matched[j - 1] && (token == -2 || text[j - 1] == token);
        }
        matched = std::move(next);
    }
    return matched.back();
}

// Long random texts of letters with several spellings, letters of one to four
// bytes and stray bytes, so the scans meet their fast paths and their ends.
// Where the text is damaged the engine's reading may find more (a stray byte
// after "é" is part of it there); that is all that is found beyond the table.
TEST_F(FoldingLikeTest, AgreesWithAPlainReadingOfThePatternOnMixedText) {
    const BuiltinLike builtin;
    std::mt19937 random(1414);
    const auto drawPieces = [&](int maxPieces) {
        std::vector<int> chosen(random() % unsigned(maxPieces + 1));
        for (int& piece : chosen)
            piece = int(random() % std::size(kPieces));
        return chosen;
    };
    // A pattern piece stands for itself: "%", "_" and "!" are escaped.
    const auto literal = [](int piece) {
        const std::string bytes = kPieces[piece].bytes;
        return bytes == "%" || bytes == "_" || bytes == "!" ? "!" + bytes : bytes;
    };
    int matches = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::vector<int> textPieces = drawPieces(60);
        std::string text;
        std::vector<int> letters;
        for (const int piece : textPieces) {
            text += kPieces[piece].bytes;
            letters.push_back(kPieces[piece].letter);
        }
        std::string pattern;
        std::vector<int> tokens;
        if (i % 3 == 0) {
            // Cut from the text and spelled in other cases, so it finds
            // something now and then, by folding.
            const std::size_t from = random() % (textPieces.size() + 1);
            const std::size_t to = std::min(textPieces.size(), from + random() % 12);
            pattern = "%";
            tokens = {-1};
            for (std::size_t k = from; k < to; ++k) {
                const int letter = kPieces[textPieces[k]].letter;
                std::vector<int> spellings;
                for (int piece = 0; piece < int(std::size(kPieces)); ++piece) {
                    if (kPieces[piece].letter == letter)
                        spellings.push_back(piece);
                }
                pattern += literal(spellings[random() % spellings.size()]);
                tokens.push_back(letter);
            }
            pattern += "%";
            tokens.push_back(-1);
        } else {
            for (const int piece : drawPieces(5)) {
                const int wildcard = int(random() % 8);
                if (wildcard < 2) {
                    pattern += wildcard == 0 ? "%" : "_";
                    tokens.push_back(wildcard == 0 ? -1 : -2);
                }
                pattern += literal(piece);
                tokens.push_back(kPieces[piece].letter);
            }
        }
        const bool expected = referenceLike(tokens, letters) || builtin(pattern, text, "!", true) == "1";
        ASSERT_EQ(like(db.handle(), pattern, text, "!", true), expected ? "1" : "0")
            << "pattern " << hex(pattern) << "\ntext " << hex(text);
        matches += expected;
    }
    EXPECT_GT(matches, 400);
}

// The search finds what Python's str.casefold() finds, on texts whose letters
// fold to a single letter under both (full folding turns "ß" into "ss" and
// so has no place here). The backup is read in two halves, each on its own
// connection, so both connections must fold.
TEST_F(FoldingLikeTest, SearchCountsAgreeWithPythonCasefold) {
    const QStringList bodies = {QStringLiteral("Ça va? On se voit à 20h"),
                                QStringLiteral("ÇA VA BIEN"),
                                QStringLiteral("ça va"),
                                QStringLiteral("Schöne Grüsse aus Köln"),
                                QStringLiteral("KÖLN HBF"),
                                QStringLiteral("ΣΟΦΟΣ"),
                                QStringLiteral("σοφος"),
                                QStringLiteral("Σοφός"),
                                QStringLiteral("ПРИВЕТ, как дела?"),
                                QStringLiteral("привет"),
                                QStringLiteral("Привет всем"),
                                QStringLiteral("ԲԱՐԵՒ"),
                                QStringLiteral("բարեւ"),
                                QStringLiteral("ᎠᎡᎢ"),
                                QStringLiteral("ꭰꭱꭲ"),
                                QStringLiteral("5 \u212A outside"),
                                QStringLiteral("OK then"),
                                QStringLiteral("Happy birthday!! 🎉"),
                                QStringLiteral("HAPPY BIRTHDAY"),
                                QStringLiteral("Ὀδυσσεύς"),
                                QStringLiteral("ὈΔΥΣΣΕΎΣ"),
                                QStringLiteral("ǅemal"),
                                QStringLiteral("ǆEMAL"),
                                QStringLiteral("Ǆemal"),
                                QStringLiteral("no match here")};
    const QStringList keywords = {
        QStringLiteral("ÇA VA"),  QStringLiteral("köln"),   QStringLiteral("σοφοσ"),
        QStringLiteral("ПРИВЕТ"), QStringLiteral("բարեւ"),  QStringLiteral("ꭰꭱ"),
        QStringLiteral("k"),      QStringLiteral("\u212A"), QStringLiteral("Birthday"),
        QStringLiteral("ὀδυσσ"),  QStringLiteral("ǆe"),     QStringLiteral("🎉"),
        QStringLiteral("Ab")};
    // The first number holds letters too, so the number takes part in the search.
    const auto addressOf = [](int row) { return row == 0 ? QStringLiteral("ab") : QStringLiteral("n"); };
    Statement insert(db.handle(), QStringLiteral("insert into sms(_id,thread_id,address,date_text,type,body) "
                                                 "values(?,1,?,'d',1,?)"));
    for (int i = 0; i < bodies.size(); ++i) {
        insert.reset();
        insert.bind(1, i + 1);
        insert.bind(2, addressOf(i));
        insert.bind(3, bodies[i]);
        insert.step();
    }

    QJsonArray jsonRows;
    for (int i = 0; i < bodies.size(); ++i)
        jsonRows.append(QJsonArray{addressOf(i), bodies[i]});
    const QString fixture = dir.filePath(QStringLiteral("fixture.json"));
    QFile file(fixture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QJsonDocument(QJsonObject{{"rows", jsonRows}, {"keywords", QJsonArray::fromStringList(keywords)}})
            .toJson());
    file.close();
    const char* script = R"(
import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
texts = [t for row in data["rows"] for t in row] + data["keywords"]
for ch in "".join(texts):
    if len(ch.casefold()) != 1:
        sys.exit("full and simple folding differ on %r" % ch)
def holds(text, keyword):
    return keyword.casefold() in text.casefold()
print(json.dumps([sum(1 for a, b in data["rows"] if holds(a, k) or holds(b, k)) for k in data["keywords"]]))
)";
    SKIP_WITHOUT_LINUX_PROGRAM("python3");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), fixture});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray expected = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(expected.size(), keywords.size());

    MessageQuery::setParallelThreshold(2);
    struct RestoreThreshold {
        ~RestoreThreshold() { MessageQuery::setParallelThreshold(200000); }
    } restore;
    MessageQuery query(db);
    for (int i = 0; i < keywords.size(); ++i) {
        ApplyFilter(db, query, MessageFilter{.keyword = keywords[i]});
        ASSERT_TRUE(query.isOpen());
        EXPECT_EQ(query.rowCount(), expected[i].toInt()) << keywords[i].toStdString();
        EXPECT_GT(query.rowCount(), 0) << keywords[i].toStdString();
    }
}

} // namespace
