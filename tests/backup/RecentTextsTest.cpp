#include "backup/RecentTexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One pair of slots, so that every text shares them, each given the hash it
// is kept under: the last two texts kept are found, by their whole text, and
// nothing else is.
TEST(RecentTextsTest, TheLastTwoTextsOfASlotPairAreFoundByTheirWholeText) {
    RecentTexts<64> texts(2);
    const std::string longest(64 - 2 * sizeof(std::int64_t) - 1, 'a');
    texts.keep(1, "+447700900123", 10);
    texts.keep(1, "+447700900124", 11); // the same hash, another text
    texts.keep(2, longest, 12);         // the first is gone now
    texts.keep(3, longest + "a", 13);   // too long for a slot: not kept
    texts.keep(4, "", 14);              // nor is an empty text

    struct Case {
        std::size_t hash;
        std::string text;
        std::optional<std::int64_t> found;
    };
    const Case cases[] = {
        {1, "+447700900123", std::nullopt}, // the oldest of three
        {1, "+447700900124", 11},
        {2, longest, 12},
        {1, longest, std::nullopt},                 // its text, another hash
        {2, longest.substr(1) + "b", std::nullopt}, // its hash and size, another text
        {2, longest.substr(1), std::nullopt},       // a shorter text
        {3, longest + "a", std::nullopt},
        {4, "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts.find(c.hash, c.text), c.found) << c.text << " under " << c.hash;

    // The next one kept pushes out the older of the two.
    texts.keep(5, "x", 15);
    EXPECT_EQ(texts.find(5, "x"), 15);
    EXPECT_EQ(texts.find(2, longest), 12);
    EXPECT_EQ(texts.find(1, "+447700900124"), std::nullopt);
}

} // namespace
