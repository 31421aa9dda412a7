/*
 * Keeps a result's rowids as runs of consecutive values, each knowing the list index of its first
 * rowid, until it switches to a plain array for good. Lookups and erases find the run by binary
 * search on those start indexes.
 */
#include "store/RowIdList.h"

#include <algorithm>

namespace {
// Runs are kept while there are fewer than one per this many rowids.
constexpr int kRowsPerRun = 4;
constexpr size_t kMinRuns = 64;
constexpr qint64 kMaxReserve = qint64(1) << 25;
} // namespace

void RowIdList::push_back(qint64 rowid) {
    if (m_isPlain) {
        m_plain.push_back(rowid);
        ++m_size;
        return;
    }
    if (!m_runs.empty()) {
        Run& last = m_runs.back();
        if (rowid == last.first + last.count) {
            ++last.count;
            ++m_size;
            return;
        }
    }
    m_runs.push_back(Run{rowid, m_size, 1});
    ++m_size;
    // The 65th run over 200 rowids gives 260 > 200, so the list goes plain; with 64 runs or fewer
    // it stays as runs.
    if (m_runs.size() > kMinRuns && m_runs.size() * kRowsPerRun > size_t(m_size))
        toPlain();
}

void RowIdList::toPlain() {
    std::vector<qint64> plain;
    // Reserves the larger of the expected and current size, capped at 2^25 entries.
    plain.reserve(size_t(std::clamp<qint64>(std::max<qint64>(m_expected, m_size), 0, kMaxReserve)));
    for (const Run& run : m_runs) {
        for (int i = 0; i < run.count; ++i)
            plain.push_back(run.first + i);
    }
    m_plain = std::move(plain);
    m_runs.clear();
    m_runs.shrink_to_fit();
    m_isPlain = true;
}

void RowIdList::append(const RowIdList& other) {
    if (other.m_isPlain) {
        // A long plain list goes in after this list is made plain, not as runs that would soon be
        // given up.
        if (!m_isPlain && size_t(other.m_size) > kMinRuns)
            toPlain();
        for (qint64 rowid : other.m_plain)
            push_back(rowid);
        return;
    }
    for (const Run& run : other.m_runs) {
        for (int i = 0; i < run.count; ++i)
            push_back(run.first + i);
    }
}

void RowIdList::finish() {
    m_plain.shrink_to_fit();
    m_runs.shrink_to_fit();
}

int RowIdList::runOf(int index) const {
    // The last run starting at or before `index` holds it: with starts 0, 5, 9, index 7 finds the
    // run at 9 and steps back to run 1.
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                     [](int i, const Run& run) { return i < run.start; });
    return int(it - m_runs.begin()) - 1;
}

qint64 RowIdList::at(int index) const {
    if (m_isPlain)
        return m_plain[size_t(index)];
    const Run& run = m_runs[size_t(runOf(index))];
    return run.first + (index - run.start);
}

void RowIdList::renumberFrom(size_t run) {
    int start = run == 0 ? 0 : m_runs[run - 1].start + m_runs[run - 1].count;
    for (size_t r = run; r < m_runs.size(); ++r) {
        m_runs[r].start = start;
        start += m_runs[r].count;
    }
}

void RowIdList::erase(int index) {
    --m_size;
    if (m_isPlain) {
        m_plain.erase(m_plain.begin() + index);
        return;
    }
    const size_t r = size_t(runOf(index));
    Run& run = m_runs[r];
    const int offset = index - run.start;
    if (run.count == 1) {
        m_runs.erase(m_runs.begin() + qsizetype(r));
    } else if (offset == 0) {
        ++run.first;
        --run.count;
    } else if (offset == run.count - 1) {
        --run.count;
    } else {
        // A run 100..104 losing offset 2 keeps 100..101 and gains the tail 103..104.
        const Run tail{run.first + offset + 1, 0, run.count - offset - 1};
        run.count = offset;
        m_runs.insert(m_runs.begin() + qsizetype(r) + 1, tail);
    }
    // Later runs now start one lower, and a split tail has no start yet.
    renumberFrom(r);
}

bool RowIdList::isAscendingFrom(int index) const {
    if (m_isPlain)
        return std::is_sorted(m_plain.begin() + index, m_plain.end());
    if (index >= m_size)
        return true;
    // Each run ascends by itself, so only the joins between runs are checked.
    for (size_t r = size_t(runOf(index)); r + 1 < m_runs.size(); ++r) {
        if (m_runs[r].first + m_runs[r].count > m_runs[r + 1].first)
            return false;
    }
    return true;
}
