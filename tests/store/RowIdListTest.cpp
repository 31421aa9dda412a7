#include "store/RowIdList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

void expectSame(const RowIdList& list, const std::vector<qint64>& reference) {
    ASSERT_EQ(list.size(), int(reference.size()));
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(list.at(int(i)), reference[i]) << i;
    for (size_t i = 0; i < reference.size(); i += 7)
        ASSERT_EQ(list.isAscendingFrom(int(i)),
                  std::is_sorted(reference.begin() + qsizetype(i), reference.end()));
}

// Runs (a whole table with a few gaps) and scattered rowids (a search), with
// deletes at the edges and inside runs, against a plain vector.
TEST(RowIdList, BehavesAsAPlainArray) {
    std::mt19937 random(5);
    for (const int gapEvery : {0, 500, 3, 1}) {
        RowIdList list;
        std::vector<qint64> reference;
        qint64 next = 10;
        for (int i = 0; i < 3000; ++i) {
            if (gapEvery && i % gapEvery == 0)
                next += 1 + qint64(random() % 5);
            // Now and then a rowid out of order, as an index-driven result gives.
            const qint64 rowid = (gapEvery == 1 && i % 97 == 0) ? qint64(random() % 100) : next++;
            list.push_back(rowid);
            reference.push_back(rowid);
        }
        list.finish();
        expectSame(list, reference);
        // -1 stands for the last one.
        for (int index : {0, -1, 1, 777, 778, 1500, 2000}) {
            if (index < 0)
                index = int(reference.size()) - 1;
            list.erase(index);
            reference.erase(reference.begin() + index);
        }
        expectSame(list, reference);

        RowIdList joined;
        joined.append(list);
        joined.append(list);
        std::vector<qint64> twice = reference;
        twice.insert(twice.end(), reference.begin(), reference.end());
        expectSame(joined, twice);
    }
}

} // namespace
