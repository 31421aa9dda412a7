#pragma once

#include <QtGlobal>

#include <vector>

// The table rowids of a result, in result order. A result over a whole table
// is mostly long runs of consecutive rowids, so runs are kept as (first,
// count) pairs: a million-message backup without gaps costs a few bytes
// instead of eight megabytes. A result that is scattered (a search) falls
// back to a plain array once runs stop paying off.
class RowIdList {
public:
    // How many rowids may come; only a plain array uses it.
    void setExpectedSize(qint64 size) { m_expected = size; }

    void push_back(qint64 rowid);
    void append(const RowIdList& other);
    // Gives back what growing left unused.
    void finish();

    int size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    qint64 at(int index) const;
    void erase(int index);
    // Whether the rowids from `index` on only ever increase.
    bool isAscendingFrom(int index) const;

private:
    struct Run {
        qint64 first;
        int start; // index of `first` in the list
        int count;
    };

    void toPlain();
    int runOf(int index) const;
    void renumberFrom(size_t run);

    std::vector<Run> m_runs;
    std::vector<qint64> m_plain;
    bool m_isPlain = false;
    int m_size = 0;
    qint64 m_expected = 0;
};
