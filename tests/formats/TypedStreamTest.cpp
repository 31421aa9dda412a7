#include "formats/iphone/TypedStream.h"

#include "samplegen/IphoneSamples.h"
#include "samplegen/Random.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace {

using namespace std::string_literals;

// Written out by hand rather than by the generator's writer, so that a fault
// the two shared would still show: an attributed string (not mutable) whose
// string is "Hello", its superclass referred to by number.
const std::string kHello = "\x04\x0bstreamtyped\x81\xe8\x03"
                           "\x84\x01@"
                           "\x84\x84\x84\x12NSAttributedString\x00"
                           "\x84\x84\x08NSObject\x00\x85"
                           "\x92"
                           "\x84\x84\x84\x08NSString\x01\x94"
                           "\x84\x01+\x05Hello\x86"
                           "\x86"s;

// kHello with values of `type` read before its string.
std::string withValuesBeforeText(const std::string& type, const std::string& values) {
    const std::size_t at = kHello.find("\x92\x84\x84\x84\x08NSString");
    const auto size = static_cast<std::uint16_t>(type.size());
    return kHello.substr(0, at) + "\x84\x81" + char(size & 0xff) + char(size >> 8) + type + values +
           kHello.substr(at);
}

TEST(TypedStreamTest, ReadsTheTextOfEveryKind) {
    const std::string arabic =
        "\u0645\u0631\u062D\u0628\u0627\u060C \u0643\u064A\u0641 \u062D\u0627\u0644\u0643\u061F";
    const std::string hebrewAndDigits = "\u05E9\u05DC\u05D5\u05DD 123 \u05EA\u05D5\u05D3\u05D4";
    const std::string family =
        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \U0001F1EC\U0001F1E7";
    const std::string cases[] = {
        "G-680228 is your verification code.",
        "",
        "\U0001F44D\U0001F3FB",
        family,
        arabic,
        hebrewAndDigits,
        "\uFFFC\uFFFC",                  // two attachments stand in the text as object marks
        "line one\nline two",            // line breaks kept
        std::string(127, 'a'),           // the longest one-byte length
        std::string(128, 'b'),           // the two-byte form (0x81)
        std::string(32767, 'c'),         // the longest two-byte length
        std::string(40000, 'd'),         // the four-byte form (0x82)
        std::string(20000, 'x') + arabic // long and right to left
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        const typedstream::Text read =
            typedstream::readAttributedString(samplegen::attributedBodyArchive(text));
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.text, text);
    }
    const typedstream::Text hello = typedstream::readAttributedString(kHello);
    ASSERT_TRUE(hello.ok) << hello.error;
    EXPECT_EQ(hello.text, "Hello");
}

TEST(TypedStreamTest, DamagedArchivesGiveTheirReason) {
    const std::string head = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@"s;
    // An attributed string whose string has the given content after its "+" type.
    const std::string beforeText = kHello.substr(0, kHello.find("\x05Hello"));
    // The attributed string's class, up to where its string begins.
    const std::string attributedClass =
        kHello.substr(head.size(), kHello.find("\x84\x84\x84\x08NSString") - head.size());
    std::string deep = head + "\x84\x84\x84\x01X\x00\x85"s;
    for (int i = 0; i < 300; ++i)
        deep += "\x92\x84\x93"s; // type "@", a new object of class X, ...
    // A type of a thousand structures of many empty ones and a byte, and the
    // thousand bytes, before the string: far more work than bytes.
    std::string manyEmpty = "[1000{s=";
    for (int i = 0; i < 1000; ++i)
        manyEmpty += "{}";
    manyEmpty += "c}]";
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "not a typed-stream archive"},
        {"a property list", "bplist00\xd4\x01\x02", "not a typed-stream archive"},
        {"another signature", "\x04\x0bstreamtypex\x81\xe8\x03", "not a typed-stream archive"},
        {"a signature longer than the file", "\x04\x7fstreamtyped", "not a typed-stream archive"},
        {"big-endian", "\x04\x0btypedstream\x03\xe8", "written on a big-endian machine"},
        {"header only", head.substr(0, 16), "cut off"},
        {"text cut off", beforeText + "\x05Hel", "ends before a length it gives"},
        {"huge length", beforeText + "\x82\xff\xff\xff\x7f" + "Hello", "ends before a length it gives"},
        {"negative length", beforeText + "\x81\xff\xff" + "Hello", "negative length"},
        {"real number as length", beforeText + "\x83\x00\x00\x80\x3f"s + "Hello", "real number"},
        {"text not UTF-8", beforeText + "\x02\xc3\x28\x86\x86", "not UTF-8"},
        {"reference to nothing", head + "\xa0", "refers to something it does not hold"},
        {"class reference to an object", head + "\x84\x92", "an object where a class belongs"},
        {"own superclass", head + "\x84\x84\x84\x01X\x00\x93"s, "its own superclass"},
        {"object without class", head + "\x84\x85", "without a class"},
        {"nothing", head + "\x85", "holds nothing"},
        {"no text", head + "\x84\x84\x84\x0cNSDictionary\x00\x85\x84\x01i\x00\x86"s, "holds no text"},
        {"nil string", head + attributedClass + "\x85\x86", "holds no text"},
        {"unknown type", head + "\x84\x84\x84\x01X\x00\x85\x84\x01^\x00"s, "type that is not read"},
        {"type string cut", head + "\x84\x84\x84\x01X\x00\x85\x84\x02[5"s, "type that ends early"},
        {"nested without end", deep, "nests too deeply"},
        {"more work than bytes", withValuesBeforeText(manyEmpty, std::string(1000, 'x')),
         "more work than its size allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const typedstream::Text read = typedstream::readAttributedString(c.bytes);
        EXPECT_FALSE(read.ok) << read.text;
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
}

// Values without bytes of their own take no time however they nest, and a
// stop is seen.
TEST(TypedStreamTest, EmptyValuesTakeNoTimeAndAStopIsSeen) {
    const typedstream::Text nested =
        typedstream::readAttributedString(withValuesBeforeText("[99[99[99[99[99[99{}]]]]]]", ""));
    ASSERT_TRUE(nested.ok) << nested.error;
    EXPECT_EQ(nested.text, "Hello");

    const std::atomic<bool> stop{true};
    const typedstream::Text stopped = typedstream::readAttributedString(kHello, &stop);
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.stopped);
}

// Every cut before the end of the text fails with a reason; none reads outside
// the bytes (the sanitizers watch) or takes a part of the text for all of it.
TEST(TypedStreamTest, EveryTruncationAndMutationIsSafe) {
    const std::string text = "Bis morgen \U0001F44B " + std::string(200, 'z');
    const std::string archive = samplegen::attributedBodyArchive(text);
    const std::size_t textEnd = archive.find(text) + text.size();
    for (std::size_t cut = 0; cut < textEnd; ++cut) {
        const typedstream::Text read = typedstream::readAttributedString(archive.substr(0, cut));
        ASSERT_FALSE(read.ok) << "cut at " << cut;
        ASSERT_FALSE(read.error.empty());
    }
    samplegen::Random random(42);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = archive;
        const int changes = 1 + static_cast<int>(random.below(4));
        for (int i = 0; i < changes; ++i)
            bytes[random.below(bytes.size())] = static_cast<char>(random.below(256));
        const typedstream::Text read = typedstream::readAttributedString(bytes);
        ASSERT_TRUE(read.ok || !read.error.empty());
    }
}

// The phone wrote both columns on every row of this database: the text read
// from each archive is the text of its row.
TEST(TypedStreamTest, ReadsEveryArchiveOfARealDatabase) {
    const std::string path = QUILLET_REALDATA "/ios/cs426_magnet2020_sms.db";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(path))) << "missing: " << path;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(("file:" + path + "?immutable=1").c_str(), &db,
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select rowid, text, attributedBody from message", -1, &rows, nullptr),
              SQLITE_OK);
    int read = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        SCOPED_TRACE(sqlite3_column_int64(rows, 0));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
        const std::string archive(static_cast<const char*>(sqlite3_column_blob(rows, 2)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(rows, 2)));
        const typedstream::Text decoded = typedstream::readAttributedString(archive);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.text, text ? text : "");
        ++read;
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    EXPECT_EQ(read, 105);
}

} // namespace
