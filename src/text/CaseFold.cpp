#include "text/CaseFold.h"

#include <QChar>
#include <QVarLengthArray>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Every letter with case lies in the first two planes; past them nothing
// folds (FoldingLikeTest pins this), and walking them too would make the
// first search of a session tens of milliseconds slower.
constexpr char32_t kLastCasedPlaneEnd = 0x1FFFF;

// Which code points fold to which other one, sorted by the folded form: the
// reverse of the folding, for turning one letter of a pattern into every
// spelling it may have in a text. Qt's own tables are the source, so the
// reverse can never disagree with fold(). About 1,400 pairs.
class ReverseFolding {
public:
    ReverseFolding() {
        for (char32_t c = 0; c <= kLastCasedPlaneEnd; ++c) {
            if (isSurrogate(c))
                continue;
            const char32_t folded = QChar::toCaseFolded(c);
            if (folded != c)
                m_pairs.emplace_back(folded, c);
        }
        std::sort(m_pairs.begin(), m_pairs.end());
    }

    using Pair = std::pair<char32_t, char32_t>; // folded form, code point

    // The code points other than `folded` itself that fold to `folded`.
    std::span<const Pair> othersOf(char32_t folded) const {
        const auto first = std::lower_bound(m_pairs.begin(), m_pairs.end(), Pair{folded, 0});
        const auto last = std::upper_bound(first, m_pairs.end(), Pair{folded, kLastCodePoint});
        return {first, last};
    }

private:
    std::vector<Pair> m_pairs;
};

const ReverseFolding& reverseFolding() {
    static const ReverseFolding table;
    return table;
}

// The code point at `i` and how many UTF-16 units it takes.
char32_t codePointAt(QStringView s, qsizetype i, qsizetype* units) {
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    }
    *units = 1;
    return c;
}

} // namespace

namespace CaseFold {

char32_t fold(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    if (c > kLastCodePoint || isSurrogate(c))
        return c;
    return QChar::toCaseFolded(c);
}

int variants(char32_t c, char32_t (&out)[kMaxVariants]) {
    const char32_t folded = fold(c);
    int count = 0;
    out[count++] = folded;
    if (folded > kLastCodePoint || isSurrogate(folded))
        return count;
    for (const auto& pair : reverseFolding().othersOf(folded)) {
        if (count == kMaxVariants)
            break;
        out[count++] = pair.second;
    }
    return count;
}

qsizetype indexOf(QStringView text, QStringView needle, qsizetype from, qsizetype* matchedLength) {
    *matchedLength = 0;
    if (from < 0 || from > text.size())
        return -1;
    if (needle.isEmpty())
        return from;
    QVarLengthArray<char32_t, 64> folded;
    for (qsizetype i = 0, units = 0; i < needle.size(); i += units)
        folded.append(fold(codePointAt(needle, i, &units)));

    for (qsizetype start = from, startUnits = 0; start < text.size(); start += startUnits) {
        codePointAt(text, start, &startUnits);
        qsizetype at = start;
        qsizetype k = 0;
        for (qsizetype units = 0; k < folded.size() && at < text.size(); ++k, at += units) {
            if (fold(codePointAt(text, at, &units)) != folded[k])
                break;
        }
        if (k == folded.size()) {
            *matchedLength = at - start;
            return start;
        }
    }
    return -1;
}

} // namespace CaseFold
