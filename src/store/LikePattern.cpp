#include "store/LikePattern.h"

#include "text/CaseFold.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when the byte
// there does not begin one: overlong forms, surrogates, values past U+10FFFF
// and cut-off sequences are not valid.
int validLength(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    if (c < 0x80)
        return 1;
    const std::ptrdiff_t available = end - p;
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return available >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (c < 0xF0) {
        if (available < 3 || !isContinuation(p[2]))
            return 0;
        const unsigned low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high ? 3 : 0;
    }
    if (c < 0xF5) {
        if (available < 4 || !isContinuation(p[2]) || !isContinuation(p[3]))
            return 0;
        const unsigned low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned high = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high ? 4 : 0;
    }
    return 0;
}

// Bytes taken by the character at `p`: a valid sequence, or one stray byte.
std::size_t characterLength(const unsigned char* p, const unsigned char* end) {
    const int length = validLength(p, end);
    return length ? std::size_t(length) : 1;
}

int encode(char32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Whether `s` is valid UTF-8 without NUL, U+FFFE or U+FFFF: text that the
// engine's `like` reads exactly as decode() does. Runs of ASCII, nearly all
// of a typical message, are checked eight bytes at a time.
bool isPlain(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (p < end) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // No byte with its high bit set, and no zero byte.
            if ((word & highs) || ((word - ones) & ~word & highs))
                break;
            p += 8;
        }
        if (p == end)
            break;
        if (*p == 0)
            return false;
        const int length = validLength(p, end);
        if (length == 0 || (length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE))
            return false;
        p += length;
    }
    return true;
}

// The engine's reading of one character of a text that ends at `end` (the
// engine's texts end at their first NUL): a byte below 0xC0 is the character
// of its value, a byte from 0xC0 up starts a character that takes every
// continuation byte after it, and what that gives below U+0080, as a
// surrogate or as U+FFFE or U+FFFF is U+FFFD. 0 at the end.
std::uint32_t engineRead(const unsigned char*& p, const unsigned char* end) {
    static const unsigned char leadBits[64] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
    };
    if (p == end)
        return 0;
    std::uint32_t c = *p++;
    if (c >= 0xC0) {
        c = leadBits[c - 0xC0];
        while (p != end && isContinuation(*p))
            c = (c << 6) + (0x3F & *p++);
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
            c = 0xFFFD;
    }
    return c;
}

std::uint32_t asciiLower(std::uint32_t c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

enum class EngineResult { Match, NoMatch, NoWildcardMatch };

// The engine's comparison of `text LIKE pattern ESCAPE escape` (escape 0:
// none; "%" or "_" as the escape is no wildcard), with ASCII letters alone
// compared without regard to case. After a "%" it tries each place where
// the next pattern character occurs, and gives up at once when the rest of
// the pattern cannot match at any later place either.
EngineResult engineCompare(const unsigned char* p, const unsigned char* pEnd, const unsigned char* s,
                           const unsigned char* sEnd, std::uint32_t escape) {
    const std::uint32_t matchAll = escape == '%' ? 0 : '%';
    const std::uint32_t matchOne = escape == '_' ? 0 : '_';
    const unsigned char* escapedEnd = nullptr;
    std::uint32_t c = 0;
    while ((c = engineRead(p, pEnd)) != 0) {
        if (c == matchAll) {
            while ((c = engineRead(p, pEnd)) == matchAll || (c == matchOne && matchOne != 0)) {
                if (c == matchOne && engineRead(s, sEnd) == 0)
                    return EngineResult::NoWildcardMatch;
            }
            if (c == 0)
                return EngineResult::Match;
            if (c == escape) {
                c = engineRead(p, pEnd);
                if (c == 0)
                    return EngineResult::NoWildcardMatch;
            }
            if (c < 0x80) {
                // An ASCII character is never part of another one: look for
                // its bytes.
                const std::uint32_t lower = asciiLower(c);
                const std::uint32_t upper = c >= 'a' && c <= 'z' ? c - 32 : c;
                while (true) {
                    while (s != sEnd && *s != lower && *s != upper)
                        ++s;
                    if (s == sEnd)
                        break;
                    ++s;
                    const EngineResult result = engineCompare(p, pEnd, s, sEnd, escape);
                    if (result != EngineResult::NoMatch)
                        return result;
                }
            } else {
                std::uint32_t c2 = 0;
                while ((c2 = engineRead(s, sEnd)) != 0) {
                    if (c2 != c)
                        continue;
                    const EngineResult result = engineCompare(p, pEnd, s, sEnd, escape);
                    if (result != EngineResult::NoMatch)
                        return result;
                }
            }
            return EngineResult::NoWildcardMatch;
        }
        if (c == escape) {
            c = engineRead(p, pEnd);
            if (c == 0)
                return EngineResult::NoMatch;
            escapedEnd = p;
        }
        const std::uint32_t c2 = engineRead(s, sEnd);
        if (c == c2)
            continue;
        if (c < 0x80 && c2 < 0x80 && asciiLower(c) == asciiLower(c2))
            continue;
        if (c == matchOne && p != escapedEnd && c2 != 0)
            continue;
        return EngineResult::NoMatch;
    }
    return s == sEnd ? EngineResult::Match : EngineResult::NoMatch;
}

std::string_view upToNul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

} // namespace

bool LikePattern::isOneCharacter(std::string_view escape) {
    escape = upToNul(escape);
    int characters = 0;
    for (std::size_t i = 0; i < escape.size(); ++characters) {
        if (static_cast<unsigned char>(escape[i++]) >= 0xC0) {
            while (i < escape.size() && isContinuation(static_cast<unsigned char>(escape[i])))
                ++i;
        }
    }
    return characters == 1;
}

bool LikePattern::engineMatches(std::string_view text) const {
    text = upToNul(text);
    const auto* p = reinterpret_cast<const unsigned char*>(m_enginePattern.data());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    return engineCompare(p, p + m_enginePattern.size(), s, s + text.size(), m_engineEscape) ==
           EngineResult::Match;
}

void LikePattern::ByteSet::add(unsigned char b) {
    for (int i = 0; i < count; ++i) {
        if ((b | mask[i]) == value[i])
            return;
        // Two bytes a single bit apart share one compare.
        const unsigned difference = unsigned(b ^ value[i]);
        if (mask[i] == 0 && (difference & (difference - 1)) == 0) {
            mask[i] = static_cast<unsigned char>(difference);
            value[i] |= b;
            return;
        }
    }
    value[count] = b;
    mask[count] = 0;
    ++count;
}

void LikePattern::Filter::spread() {
    const ByteSet& first = sets[0];
    const ByteSet& second = sets[1];
    pairs = std::max<int>(first.count, second.count);
    for (int i = 0; i < 4; ++i) {
        const int i0 = i < first.count ? i : 0;
        const int i1 = i < second.count ? i : 0;
        std::memset(lanes[i][0], first.value[i0], 16);
        std::memset(lanes[i][1], first.mask[i0], 16);
        std::memset(lanes[i][2], second.count ? second.value[i1] : 0xFF, 16);
        std::memset(lanes[i][3], second.count ? second.mask[i1] : 0xFF, 16);
    }
}

std::size_t LikePattern::scan(const unsigned char* s, std::size_t from, std::size_t last,
                              const Filter& filter) {
    const ByteSet& first = filter.sets[0];
    const ByteSet& second = filter.sets[1];
    const std::uint32_t off0 = filter.offset[0];
    const std::uint32_t off1 = filter.offset[1];
    if (from > last)
        return last + 1;
    if (second.count == 0 && first.count == 1 && first.mask[0] == 0) {
        const void* found = std::memchr(s + from + off0, first.value[0], last - from + 1);
        return found ? std::size_t(static_cast<const unsigned char*>(found) - s) - off0 : last + 1;
    }
    std::size_t at = from;
#if defined(__SSE2__)
    const auto lane = [&](int pair, int which) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(filter.lanes[pair][which]));
    };
    // One bit for each of the 16 places from `block` that pass.
    const auto passing = [&](std::size_t block) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + block + off0));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + block + off1));
        __m128i hitA = _mm_cmpeq_epi8(_mm_or_si128(a, lane(0, 1)), lane(0, 0));
        __m128i hitB = _mm_cmpeq_epi8(_mm_or_si128(b, lane(0, 3)), lane(0, 2));
        for (int i = 1; i < filter.pairs; ++i) {
            hitA = _mm_or_si128(hitA, _mm_cmpeq_epi8(_mm_or_si128(a, lane(i, 1)), lane(i, 0)));
            hitB = _mm_or_si128(hitB, _mm_cmpeq_epi8(_mm_or_si128(b, lane(i, 3)), lane(i, 2)));
        }
        return unsigned(_mm_movemask_epi8(_mm_and_si128(hitA, hitB)));
    };
    for (; at + 16 <= last + 1; at += 16) {
        if (const unsigned bits = passing(at))
            return at + std::size_t(__builtin_ctz(bits));
    }
    // The places left, fewer than 16: one more block that ends where the
    // text ends, overlapping places already ruled out, when the text is long
    // enough for it.
    if (at <= last && last + 1 >= 16) {
        const std::size_t block = last + 1 - 16;
        const unsigned bits = passing(block) >> (at - block);
        return bits ? at + std::size_t(__builtin_ctz(bits)) : last + 1;
    }
#endif
    for (; at <= last; ++at) {
        if (first.holds(s[at + off0]) && (second.count == 0 || second.holds(s[at + off1])))
            return at;
    }
    return last + 1;
}

namespace {

// Whether byte `at` begins a character rather than continuing a valid
// sequence that starts up to three bytes before it.
bool isBoundary(const unsigned char* s, std::size_t at, std::size_t n) {
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        if (!isContinuation(s[at - back]))
            return std::size_t(validLength(s + at - back, s + n)) <= back;
    }
    return true;
}

} // namespace

int LikePattern::decode(std::string_view s, char32_t* character) {
    if (s.empty())
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const int length = validLength(p, p + s.size());
    switch (length) {
    case 0:
        *character = kStrayByte + p[0];
        return 1;
    case 1:
        *character = p[0];
        break;
    case 2:
        *character = char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
        break;
    case 3:
        *character = char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        break;
    default:
        *character = char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                     (p[3] & 0x3F);
        break;
    }
    return length;
}

LikePattern::LikePattern(std::string_view pattern, std::optional<std::string_view> escape)
    : m_escape(kNoEscapeCharacter) {
    if (escape) {
        m_escapeBytes = std::string(*escape);
        const std::string_view character = upToNul(*escape);
        const auto* p = reinterpret_cast<const unsigned char*>(character.data());
        m_engineEscape = engineRead(p, p + character.size());
        // An escape that is not one plain character leaves the comparison
        // to the engine's reading alone.
        char32_t c = 0;
        m_folding =
            !character.empty() && isPlain(character) && decode(character, &c) == int(character.size());
        if (m_folding)
            m_escape = c;
    }
    m_enginePattern = std::string(upToNul(pattern));
    m_plain = isPlain(pattern);
    const bool ascii = std::all_of(pattern.begin(), pattern.end(), [](char b) { return (b & 0x80) == 0; });

    bool escaped = false;
    bool lastWasAny = false;
    bool segmentOpen = false;
    const auto closeSegment = [&] {
        if (segmentOpen)
            m_segments.back().end = std::uint32_t(m_elements.size());
        segmentOpen = false;
    };
    char32_t c = 0;
    for (int used = 0; (used = decode(pattern, &c)) > 0; pattern.remove_prefix(std::size_t(used))) {
        if (!escaped && c == m_escape) {
            escaped = true;
            continue;
        }
        if (!escaped && c == '%') {
            m_leadingAny = m_leadingAny || m_elements.empty();
            m_hasAny = lastWasAny = true;
            closeSegment();
            continue;
        }
        if (!segmentOpen) {
            m_segments.emplace_back();
            m_segments.back().first = std::uint32_t(m_elements.size());
            segmentOpen = true;
        }
        Element element;
        if (!escaped && c == '_') {
            element.kind = Element::AnyOne;
            m_hasAnyOne = true;
        } else if (c >= kStrayByte) {
            element.kind = Element::Stray;
            element.count = 1;
            element.length[0] = 1;
            element.bytes[0][0] = static_cast<unsigned char>(c - kStrayByte);
        } else {
            char32_t spellings[CaseFold::kMaxVariants];
            element.count = static_cast<std::uint8_t>(CaseFold::variants(c, spellings));
            for (int i = 0; i < element.count; ++i) {
                element.length[i] = static_cast<std::uint8_t>(encode(spellings[i], element.bytes[i]));
                if (spellings[0] < 0x80 && spellings[i] >= 0x80) {
                    element.foreign = true;
                    Spelling foreign;
                    foreign.length = element.length[i];
                    std::memcpy(foreign.bytes, element.bytes[i], foreign.length);
                    if (std::none_of(m_foreign.begin(), m_foreign.end(), [&](const Spelling& known) {
                            return std::memcmp(known.bytes, foreign.bytes, sizeof foreign.bytes) == 0;
                        }))
                        m_foreign.push_back(foreign);
                } else if (spellings[i] < 0x80 && i > 0) {
                    element.asciiMask = 0x20; // the other case of an ASCII letter
                }
            }
            // The folded form comes first; ASCII folds only to ASCII.
            element.ascii = spellings[0] < 0x80;
            element.asciiByte = static_cast<unsigned char>(spellings[0]);
        }
        escaped = false;
        lastWasAny = false;
        m_elements.push_back(element);
    }
    m_neverMatches = escaped;
    m_trailingAny = lastWasAny;
    closeSegment();
    for (Segment& segment : m_segments)
        finishSegment(segment);
    // Letters of ASCII and "%" alone, ending in "%": the engine's reading of
    // any text finds them only in runs of ASCII bytes, which the folding
    // comparison reads alike; a NUL only hides text from the engine.
    m_covered = m_folding && m_plain && ascii && !m_hasAnyOne && m_trailingAny;
}

void LikePattern::finishSegment(Segment& segment) const {
    const Element& first = m_elements[segment.first];
    segment.ascii = true;
    for (std::uint32_t i = segment.first; i < segment.end; ++i) {
        const Element& element = m_elements[i];
        segment.ascii = segment.ascii && element.ascii;
        segment.foreign = segment.foreign || element.foreign;
        std::uint8_t shortest = element.kind == Element::AnyOne ? 1 : element.length[0];
        for (int k = 1; k < element.count; ++k)
            shortest = std::min(shortest, element.length[k]);
        segment.minLength += shortest;
    }
    segment.startsAnywhere = first.kind == Element::AnyOne;
    segment.checkBoundary = first.kind == Element::Stray && isContinuation(first.bytes[0][0]);
    segment.filter = filterFor(segment, false);
    if (segment.ascii)
        segment.asciiFilter = filterFor(segment, true);
}

LikePattern::Filter LikePattern::filterFor(const Segment& segment, bool asciiOnly) const {
    // The last byte of the first element when all its spellings are as long
    // (it tells letters of one script apart better than their lead byte), and
    // the last byte of the last element still at a fixed distance from the start.
    Filter filter;
    std::uint32_t at = 0;
    for (std::uint32_t i = segment.first; i < segment.end; ++i) {
        const Element& element = m_elements[i];
        if (element.kind == Element::AnyOne)
            break;
        // Alone, the ASCII spellings are one byte each: the folded letter
        // and its other case.
        const int count = asciiOnly ? (element.asciiMask ? 2 : 1) : element.count;
        const int length = asciiOnly ? 1 : element.length[0];
        bool sameLength = true;
        for (int k = 1; k < count && !asciiOnly; ++k)
            sameLength = sameLength && element.length[k] == length;
        const int slot = i == segment.first ? 0 : 1;
        const int lastByte = sameLength ? length - 1 : 0;
        if (slot == 0 || sameLength) {
            filter.sets[slot] = ByteSet();
            filter.offset[slot] = at + std::uint32_t(lastByte);
            for (int k = 0; k < count; ++k)
                filter.sets[slot].add(asciiOnly
                                          ? static_cast<unsigned char>(element.asciiByte ^ (k ? 0x20 : 0))
                                          : element.bytes[k][lastByte]);
        }
        if (!sameLength)
            break;
        at += std::uint32_t(length);
    }
    filter.spread();
    return filter;
}

bool LikePattern::holdsForeign(const unsigned char* s, std::size_t n) const {
    for (const Spelling& foreign : m_foreign) {
        for (std::size_t at = 0; at + foreign.length <= n; ++at) {
            const void* lead = std::memchr(s + at, foreign.bytes[0], n - foreign.length + 1 - at);
            if (!lead)
                break;
            at = std::size_t(static_cast<const unsigned char*>(lead) - s);
            if (std::memcmp(s + at, foreign.bytes, foreign.length) == 0)
                return true;
        }
    }
    return false;
}

std::size_t LikePattern::matchAt(const Segment& segment, const unsigned char* s, std::size_t at,
                                 std::size_t n, bool ascii) const {
    const Element* element = m_elements.data() + segment.first;
    const Element* const last = m_elements.data() + segment.end;
    if (ascii) {
        if (n - at < std::size_t(last - element))
            return kNotFound;
        for (; element != last; ++element, ++at) {
            if ((s[at] | element->asciiMask) != element->asciiByte)
                return kNotFound;
        }
        return at;
    }
    for (; element != last; ++element) {
        if (at >= n)
            return kNotFound;
        switch (element->kind) {
        case Element::AnyOne:
            at += characterLength(s + at, s + n);
            continue;
        case Element::Stray:
            if (s[at] != element->bytes[0][0] || validLength(s + at, s + n) != 0)
                return kNotFound;
            ++at;
            continue;
        case Element::Letter:
            break;
        }
        std::size_t taken = 0;
        for (int i = 0; i < element->count && !taken; ++i) {
            const unsigned char* spelling = element->bytes[i];
            const std::size_t length = element->length[i];
            if (s[at] != spelling[0] || length > n - at)
                continue;
            std::size_t same = 1;
            while (same < length && s[at + same] == spelling[same])
                ++same;
            if (same == length)
                taken = length;
        }
        if (!taken)
            return kNotFound;
        at += taken;
    }
    return at;
}

std::size_t LikePattern::find(const Segment& segment, const unsigned char* s, std::size_t from, std::size_t n,
                              bool ascii, std::size_t* end) const {
    if (segment.startsAnywhere) {
        for (std::size_t at = from; at < n; at += characterLength(s + at, s + n)) {
            if ((*end = matchAt(segment, s, at, n, false)) != kNotFound)
                return at;
        }
        return kNotFound;
    }
    const std::size_t length = ascii ? segment.end - segment.first : segment.minLength;
    if (n < length || from > n - length)
        return kNotFound;
    const std::size_t last = n - length;
    const Filter& filter = ascii ? segment.asciiFilter : segment.filter;
    for (std::size_t at = from;; ++at) {
        at = scan(s, at, last, filter);
        if (at > last)
            return kNotFound;
        if ((!segment.checkBoundary || isBoundary(s, at, n)) &&
            (*end = matchAt(segment, s, at, n, ascii)) != kNotFound)
            return at;
    }
}

bool LikePattern::matches(std::string_view text) const {
    if (m_folding && foldingMatches(text))
        return true;
    if (m_covered || (m_folding && m_plain && isPlain(text)))
        return false;
    return engineMatches(text);
}

bool LikePattern::foldingMatches(std::string_view text) const {
    if (m_neverMatches)
        return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (m_segments.empty())
        return m_hasAny || n == 0;
    // Most texts hold no Kelvin sign and no long s: then the letters that
    // have such spellings compare as plain ASCII too.
    const bool noForeign = m_foreign.empty() || !holdsForeign(s, n);
    const auto asciiFor = [&](const Segment& segment) {
        return segment.ascii && (noForeign || !segment.foreign);
    };

    std::size_t at = 0;
    std::size_t next = 0;
    if (!m_leadingAny) {
        const Segment& first = m_segments.front();
        at = matchAt(first, s, 0, n, asciiFor(first));
        if (at == kNotFound)
            return false;
        if (m_segments.size() == 1)
            return m_trailingAny || at == n;
        next = 1;
    }
    for (; next < m_segments.size(); ++next) {
        const Segment& segment = m_segments[next];
        const bool ascii = asciiFor(segment);
        std::size_t end = 0;
        if (next + 1 == m_segments.size() && !m_trailingAny) {
            // The last segment must end the text: try its occurrences from
            // the left until one does.
            for (std::size_t from = at;;) {
                const std::size_t found = find(segment, s, from, n, ascii, &end);
                if (found == kNotFound)
                    return false;
                if (end == n)
                    return true;
                from = found + characterLength(s + found, s + n);
            }
        }
        // The leftmost occurrence leaves the most text for what follows.
        if (find(segment, s, at, n, ascii, &end) == kNotFound)
            return false;
        at = end;
    }
    return true;
}
