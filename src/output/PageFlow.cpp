/*
 * Tracks the current page and the height used on it, placing each item below the last one, at the
 * top of a new page, or across pages in cut pieces.
 */
#include "output/PageFlow.h"

#include <algorithm>

PageFlow::PageFlow(int pageHeight) : m_pageHeight(std::max(1, pageHeight)) {}

std::vector<PagePiece> PageFlow::place(int height, const std::vector<int>& cuts) {
    height = std::max(0, height);
    if (m_y + height <= m_pageHeight) {
        const PagePiece piece{m_page, m_y, 0, height};
        m_y += height;
        return {piece};
    }
    if (m_y > 0) {
        ++m_page;
        m_y = 0;
    }
    if (height <= m_pageHeight) {
        m_y = height;
        return {{m_page, 0, 0, height}};
    }
    std::vector<PagePiece> pieces;
    int from = 0;
    while (true) {
        const int limit = from + m_pageHeight;
        if (limit >= height) {
            pieces.push_back({m_page, 0, from, height});
            m_y = height - from;
            return pieces;
        }
        // The latest cut that still fills this page at least half; a page
        // without one is cut at its end.
        const auto after = std::upper_bound(cuts.begin(), cuts.end(), limit);
        // Example: with a page height of 1000 and cuts {300, 700, 1200}, the first page ends at
        // 700, which is above half of 1000. With the cut 300 alone, it ends at 1000.
        const int to = after != cuts.begin() && *(after - 1) > from + m_pageHeight / 2 ? *(after - 1) : limit;
        pieces.push_back({m_page, 0, from, to});
        from = to;
        ++m_page;
    }
}
