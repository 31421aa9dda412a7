// Page breaks: a bubble stays whole on one page unless it is taller than a
// page, and a tall one is cut between its lines.

#include "output/PageFlow.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
    int height;
    std::vector<int> cuts;
};

struct Case {
    const char* what;
    int pageHeight;
    std::vector<Item> items;
    std::vector<std::vector<PagePiece>> expected; // per item
    int pages;
};

TEST(PageFlowTest, PlacesItemsWholeOrCutsOnlyThoseTallerThanAPage) {
    const Case cases[] = {
        {"items that fit share a page", 100, {{40, {}}, {60, {}}}, {{{0, 0, 0, 40}}, {{0, 40, 0, 60}}}, 1},
        {"an item that does not fit the rest starts the next page",
         100,
         {{70, {}}, {31, {}}, {10, {}}},
         {{{0, 0, 0, 70}}, {{1, 0, 0, 31}}, {{1, 31, 0, 10}}},
         2},
        {"an item exactly a page tall is not cut",
         100,
         {{5, {}}, {100, {}}},
         {{{0, 0, 0, 5}}, {{1, 0, 0, 100}}},
         2},
        {"a tall item starts a page and is cut at the last line that fits",
         100,
         {{10, {}}, {250, {30, 60, 90, 120, 150, 180, 210, 240}}, {20, {}}},
         {{{0, 0, 0, 10}}, {{1, 0, 0, 90}, {2, 0, 90, 180}, {3, 0, 180, 250}}, {{3, 70, 0, 20}}},
         4},
        {"without a cut in reach a tall item is cut at the page's end",
         100,
         {{230, {5, 200}}},
         {{{0, 0, 0, 100}, {1, 0, 100, 200}, {2, 0, 200, 230}}},
         3},
        {"a tall item that ends at a page's end leaves the next item a new page",
         100,
         {{200, {}}, {1, {}}},
         {{{0, 0, 0, 100}, {1, 0, 100, 200}}, {{2, 0, 0, 1}}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageFlow flow(c.pageHeight);
        for (size_t i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(flow.place(c.items[i].height, c.items[i].cuts), c.expected[i]) << "item " << i;
        EXPECT_EQ(flow.pageCount(), c.pages);
    }
}

// Over many random heights: every item is whole on one page when it can
// be, pieces never overlap or leave a page, and a tall item's pieces join up.
TEST(PageFlowTest, NoShortItemIsEverCut) {
    PageFlow flow(700);
    unsigned seed = 12345;
    int lastPage = 0;
    int lastBottom = 0;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int height =
            (seed >> 8) % 100 == 0 ? 701 + int((seed >> 4) % 2000) : 1 + int((seed >> 8) % 300);
        const std::vector<PagePiece> pieces = flow.place(height);
        ASSERT_FALSE(pieces.empty());
        if (height <= 700) {
            ASSERT_EQ(pieces.size(), 1u) << "item " << i << " of " << height << " was cut";
        }
        int expectedFrom = 0;
        for (const PagePiece& piece : pieces) {
            ASSERT_EQ(piece.from, expectedFrom);
            ASSERT_LE(piece.y + piece.to - piece.from, 700);
            ASSERT_TRUE(piece.page > lastPage || (piece.page == lastPage && piece.y >= lastBottom));
            lastPage = piece.page;
            lastBottom = piece.y + piece.to - piece.from;
            expectedFrom = piece.to;
        }
        ASSERT_EQ(expectedFrom, height);
    }
}

} // namespace
