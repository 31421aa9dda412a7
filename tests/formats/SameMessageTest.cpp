// When two messages of the backups being joined are one message. Each case
// is a message and a changed copy of it, as another source (or the same one
// restored twice) keeps it.

#include "formats/merge/SameMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Its millisecond part is 123, which the seconds-only cases below subtract or top up to land on a
// whole second.
constexpr std::int64_t kMoment = 1700000000123; // 2023-11-14 22:13:20.123 UTC

// The message most cases start from: type 2, which the case names treat as sent, with one party, a
// body and a date.
MessageFacts ann() {
    MessageFacts facts;
    facts.type = 2;
    facts.parties = {"+44 7700 900123"};
    facts.body = "See you at 8";
    facts.date = kMoment;
    return facts;
}

// Same as ann() but as an MMS: one attachment print, plus an attachment line after the text. The
// cases on parts start from it.
MessageFacts withPicture() {
    MessageFacts facts = ann();
    facts.body = "See you at 8\n[attachment: image/jpeg IMG_1.jpg]";
    facts.attachments = {"sha-of-picture"};
    return facts;
}

// Each case builds the first message, copies it, and lets change turn the copy into the other
// message. The expected verdict must hold in both directions and when compared against the index
// entry.
struct Case {
    const char* what;
    std::function<MessageFacts()> first;
    std::function<void(MessageFacts&)> change; // makes the other copy from the first
    Sameness expected;
};

TEST(SameMessageTest, CopiesAreFoundAndDifferentMessagesKeptApart) {
    const Case cases[] = {
        {"a row restored twice", ann, [](MessageFacts&) {}, Sameness::ExactCopy},
        {"a message with no date, twice",
         [] {
             auto m = ann();
             // With both dates missing the two are still an exact copy. The last case shows that
             // one missing date alone keeps two messages apart.
             m.date.reset();
             return m;
         },
         [](MessageFacts&) {}, Sameness::ExactCopy},
        // Sides.
        {"sent and its outbox copy", ann, [](MessageFacts& m) { m.type = 4; }, Sameness::Same},
        {"sent and failed", ann, [](MessageFacts& m) { m.type = 5; }, Sameness::Same},
        {"sent and a draft", ann, [](MessageFacts& m) { m.type = 3; }, Sameness::Different},
        {"sent and received", ann, [](MessageFacts& m) { m.type = 1; }, Sameness::Different},
        {"an unknown type and sent", ann, [](MessageFacts& m) { m.type = 9; }, Sameness::Different},
        // Parties, as contacts are matched.
        {"the number spelt otherwise", ann, [](MessageFacts& m) { m.parties = {"+447700900123"}; },
         Sameness::Same},
        {"the number without its country code", ann, [](MessageFacts& m) { m.parties = {"07700 900123"}; },
         Sameness::Same},
        {"another country's number ending alike", ann,
         [](MessageFacts& m) { m.parties = {"+33 7700 900123"}; }, Sameness::Different},
        {"short numbers differing",
         [] {
             auto m = ann();
             // Unlike the case where the country code is dropped, a leading zero on a number this
             // short does not make the two numbers one.
             m.parties = {"12345"};
             return m;
         },
         [](MessageFacts& m) { m.parties = {"012345"}; }, Sameness::Different},
        {"an e-mail address in capitals",
         [] {
             auto m = ann();
             m.parties = {"ann@example.com"};
             return m;
         },
         [](MessageFacts& m) { m.parties = {"Ann@Example.COM"}; }, Sameness::Same},
        {"sent to someone else at the same moment", ann,
         [](MessageFacts& m) { m.parties = {"+44 7700 900456"}; }, Sameness::Different},
        {"a group's parties in another order",
         [] {
             auto m = ann();
             m.parties = {"+44 7700 900123", "+44 7700 900456"};
             return m;
         },
         [](MessageFacts& m) {
             // Both parties appear without the country code and in reverse order, so the match
             // ignores the order of parties as well as how each number is written.
             m.parties = {"07700 900456", "07700 900123"};
         },
         Sameness::Same},
        {"a group and one of its parties",
         [] {
             auto m = ann();
             // The group's first party alone is a different message, even though every other fact
             // is equal.
             m.parties = {"+44 7700 900123", "+44 7700 900456"};
             return m;
         },
         [](MessageFacts& m) { m.parties = {"+44 7700 900123"}; }, Sameness::Different},
        // Text.
        {"CR LF line breaks",
         [] {
             auto m = ann();
             // Only the line break differs between the copies. A space more, in a later case, is
             // enough to keep them apart, so only line breaks are normalised.
             m.body = "See you\nat 8";
             return m;
         },
         [](MessageFacts& m) { m.body = "See you\r\nat 8"; }, Sameness::Same},
        {"other words", ann, [](MessageFacts& m) { m.body = "See you at 9"; }, Sameness::Different},
        {"a space more", ann, [](MessageFacts& m) { m.body += " "; }, Sameness::Different},
        // Parts.
        {"an MMS without its picture", withPicture,
         [](MessageFacts& m) {
             // The body loses its attachment line and the attachment list is emptied. A copy that
             // lacks attachments matches, but "another picture" shows that a different print does
             // not.
             m.body = "See you at 8";
             m.attachments.clear();
         },
         Sameness::Same},
        {"its picture elsewhere in the text", withPicture,
         [](MessageFacts& m) { m.body = "[attachment: image/jpeg IMG_1.jpg]\r\nSee you at 8"; },
         Sameness::Same},
        {"another picture", withPicture, [](MessageFacts& m) { m.attachments = {"sha-of-another"}; },
         Sameness::Different},
        {"a picture more", withPicture, [](MessageFacts& m) { m.attachments.push_back("sha-of-another"); },
         Sameness::Same},
        // The moment.
        {"a millisecond later", ann, [](MessageFacts& m) { *m.date += 1; }, Sameness::Different},
        {"a day later", ann, [](MessageFacts& m) { *m.date += 86400000; }, Sameness::Different},
        {"kept in seconds", ann,
         [](MessageFacts& m) {
             *m.date -= 123;
             // 123 taken from the moment gives its whole second with the milliseconds zeroed.
             // Marked seconds-only, this copy matches the millisecond original.
             m.secondsOnly = true;
         },
         Sameness::Same},
        {"kept in seconds, the next second", ann,
         [](MessageFacts& m) {
             *m.date += 1000 - 123;
             // Adding 1000 - 123 = 877 lands exactly on the start of the next second, which is
             // outside the original's second.
             m.secondsOnly = true;
         },
         Sameness::Different},
        {"one without a date", ann, [](MessageFacts& m) { m.date.reset(); }, Sameness::Different},
    };
    for (const Case& c : cases) {
        // The second message starts equal to the first, so only what change alters can tell them
        // apart.
        MessageFacts first = c.first();
        MessageFacts second = first;
        c.change(second);
        const ComparedMessage a(first);
        const ComparedMessage b(second);
        // Both directions are checked: the verdict must not depend on which copy is asked.
        EXPECT_EQ(a.compare(b), c.expected) << c.what;
        EXPECT_EQ(b.compare(a), c.expected) << c.what << ", the other way";
        // As the new backup's index keeps the first: without its body.
        MessageFacts kept = first;
        // An index entry has no body, so stored() must give the same verdict from the two keys
        // alone. The keys are taken from a, which was built while the body was still there.
        kept.body.clear();
        EXPECT_EQ(ComparedMessage::stored(kept, a.textKey(), a.exactKey()).compare(b), c.expected)
            << c.what << ", kept in the index";
        // Copies are looked for by these: a copy they would not find is lost.
        if (c.expected != Sameness::Different) {
            // second() is only compared for equality here, and only for pairs that are not
            // Different.
            EXPECT_EQ(a.second(), b.second()) << c.what;
            EXPECT_EQ(a.textKey(), b.textKey()) << c.what;
        }
    }
}

TEST(SameMessageTest, ComparedTextLeavesOutLineBreaksAndAttachmentLinesOnly) {
    // CR LF and lone CR become LF and a trailing break goes. A line that is only an attachment
    // line is dropped, together with the breaks it leaves at either end. Attachment text inside a
    // line, or after a leading space, is kept, and so is a blank line between text.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"one\r\ntwo\rthree\n", "one\ntwo\nthree"},
        {"[attachment: image/jpeg a.jpg]", ""},
        {"[attachment: image/jpeg a.jpg]\r\n\r\nhello\n[attachment: video/mp4]", "hello"},
        {"a\n[attachment: image/png]\nb", "a\nb"},
        {"a\n\nb", "a\n\nb"},
        {"see [attachment: x] here", "see [attachment: x] here"},
        {" [attachment: image/png]", " [attachment: image/png]"},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(comparedText(body), expected) << body;
}

TEST(SameMessageTest, TheRicherCopyIsTheOneWithMoreAttachmentsThenMoreDetails) {
    MessageFacts plain = ann();
    MessageFacts detailed = ann();
    // detailsKnown is set only on this copy, so it differs from plain in nothing else.
    detailed.detailsKnown = 3;
    const ComparedMessage picture(withPicture()), bare(plain), details(detailed);
    // One attachment outweighs three known details, so attachments are compared first.
    EXPECT_TRUE(picture.richerThan(details));
    EXPECT_FALSE(details.richerThan(picture));
    EXPECT_TRUE(details.richerThan(bare));
    EXPECT_FALSE(bare.richerThan(details));
    // Two equal messages: neither is richer, so richerThan is strict.
    EXPECT_FALSE(bare.richerThan(ComparedMessage(ann())));
}

// The same bytes give the same print however a source cuts them into
// pieces; any other bytes, of the same size or not, another.
TEST(SameMessageTest, AnAttachmentsPrintFollowsItsBytesNotItsPieces) {
    // Feeds the pieces to one AttachmentPrint in order and returns its text, the way a source
    // delivering a file in chunks would.
    const auto printOf = [](const std::vector<std::string>& pieces) {
        AttachmentPrint print;
        for (const std::string& piece : pieces)
            print.add(piece.data(), piece.size());
        return print.text();
    };
    const std::string bytes = "the bytes of a picture, some words long, long enough for words to go "
                              "to each of the hash's lanes more than once";
    const std::string whole = printOf({bytes});
    // Cuts include 0 and the full size, which give an empty piece. Others fall just before, on and
    // after the 8-byte boundaries that the swapped case uses.
    for (const std::size_t cut :
         {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(13), std::size_t(40),
          std::size_t(67), bytes.size() - 1, bytes.size()}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(printOf({bytes.substr(0, cut), bytes.substr(cut)}), whole);
        // Three pieces, with the first cut halved. For cut 13 the pieces are 6, 7 and the
        // remaining bytes.
        EXPECT_EQ(
            printOf({bytes.substr(0, cut / 2), bytes.substr(cut / 2, cut - cut / 2), bytes.substr(cut)}),
            whole);
    }
    // Two copies that differ from the bytes in only their last or only their first byte.
    std::string lastByte = bytes, firstByte = bytes;
    lastByte.back() = 'X';
    firstByte.front() = 'X';
    // Words of one lane and of the next swapped.
    const std::string swapped = bytes.substr(8, 8) + bytes.substr(0, 8) + bytes.substr(16);
    // Besides single-byte changes and the swap: a trailing zero byte, one byte fewer, the empty
    // input and a single byte.
    const std::vector<std::string> others = {lastByte,        firstByte, swapped, bytes + '\0',
                                             bytes.substr(1), "",        "a"};
    std::vector<std::string> prints = {whole};
    for (const std::string& other : others)
        prints.push_back(printOf({other}));
    std::sort(prints.begin(), prints.end());
    // Sorting brings equal prints together, so unique returns end() only if all eight prints (the
    // whole plus seven others) differ.
    EXPECT_EQ(std::unique(prints.begin(), prints.end()), prints.end());
}

} // namespace
