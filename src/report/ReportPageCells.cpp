#include "report/ReportPageCells.h"

#include "report/PreparedPage.h"

#include <algorithm>

namespace {

// Groups sorted edges into bands no wider than the tolerance, each band
// starting at its first edge, and returns the band of every edge.
std::vector<int> bandsOf(const std::vector<double>& sortedEdges) {
    std::vector<int> bands(sortedEdges.size());
    int band = -1;
    double start = 0;
    for (size_t i = 0; i < sortedEdges.size(); ++i) {
        if (band < 0 || sortedEdges[i] - start > ReportPageCells::kTolerance) {
            ++band;
            start = sortedEdges[i];
        }
        bands[i] = band;
    }
    return bands;
}

} // namespace

std::vector<ReportPageCells::Row> ReportPageCells::rows(const PreparedPage& page) {
    const auto& objects = page.objects;
    std::vector<size_t> byTop(objects.size());
    for (size_t i = 0; i < byTop.size(); ++i)
        byTop[i] = i;
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&](size_t a, size_t b) { return objects[a].rect.top() < objects[b].rect.top(); });
    std::vector<double> tops;
    for (size_t i : byTop)
        tops.push_back(objects[i].rect.top());
    const std::vector<int> rowOf = bandsOf(tops);

    std::vector<double> lefts;
    for (const PreparedObject& o : objects)
        lefts.push_back(o.rect.left());
    std::sort(lefts.begin(), lefts.end());
    const std::vector<int> columnBands = bandsOf(lefts);
    auto columnOf = [&](double left) {
        const auto it = std::lower_bound(lefts.begin(), lefts.end(), left);
        return columnBands[size_t(it - lefts.begin())];
    };

    std::vector<Row> result(rowOf.empty() ? 0 : size_t(rowOf.back() + 1));
    for (size_t k = 0; k < byTop.size(); ++k) {
        const PreparedObject& o = objects[byTop[k]];
        // A text taller than the page counts here with this page's lines only,
        // and not at all where it has none of its own.
        QString text = o.shownText();
        if (o.showsPart() && text.isEmpty())
            continue;
        result[size_t(rowOf[k])].push_back(Cell{columnOf(o.rect.left()), int(byTop[k]), o.rect.left(),
                                                o.rect.top(), o.rect.bottom(), std::move(text)});
    }
    std::erase_if(result, [](const Row& row) { return row.empty(); });
    for (Row& row : result)
        std::stable_sort(row.begin(), row.end(),
                         [](const Cell& a, const Cell& b) { return a.left < b.left; });
    return result;
}
