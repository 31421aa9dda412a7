#pragma once

#include <vector>

// One piece of an item on a page: its rows `from` to `to` (in the item's
// own coordinates, `to` excluded) drawn with row `from` at `y` on `page`.
struct PagePiece {
    int page = 0;
    int y = 0;
    int from = 0;
    int to = 0;

    bool operator==(const PagePiece&) const = default;
};

// Places items one below the other on pages of a fixed height. An item that
// fits on a page is never cut: when the rest of the page is too short for
// it, it starts the next page. An item taller than a page starts on a page
// of its own and is cut across as many pages as it needs, at the latest of
// its `cuts` (heights within it where a cut harms nothing, such as between
// two lines of text) that fills at least half the page, or where the page
// ends when none does.
class PageFlow {
public:
    explicit PageFlow(int pageHeight);

    // Places the next item, `height` tall; `cuts` ascending.
    std::vector<PagePiece> place(int height, const std::vector<int>& cuts = {});

    int pageCount() const { return m_page + 1; }
    // Where the next item would start on the current page.
    int used() const { return m_y; }

private:
    int m_pageHeight;
    int m_page = 0;
    int m_y = 0;
};
