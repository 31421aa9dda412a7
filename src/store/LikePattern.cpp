#include "store/LikePattern.h"

#include "text/CaseFold.h"

#include <cstring>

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

bool hasBit(const std::uint64_t (&bits)[4], unsigned char b) {
    return (bits[b >> 6] >> (b & 63)) & 1;
}

void setBit(std::uint64_t (&bits)[4], unsigned char b) {
    bits[b >> 6] |= std::uint64_t(1) << (b & 63);
}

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

LikePattern::LikePattern(std::string_view pattern, char32_t escape) : m_escape(escape) {
    bool escaped = false;
    bool segmentOpen = false;
    bool lastWasAny = false;
    Segment segment;
    const auto closeSegment = [&] {
        if (segmentOpen) {
            segment.end = std::uint32_t(m_elements.size());
            m_segments.push_back(segment);
            segmentOpen = false;
        }
    };

    char32_t c = 0;
    for (int used = 0; (used = decode(pattern, &c)) > 0; pattern.remove_prefix(std::size_t(used))) {
        if (!escaped && c == escape) {
            escaped = true;
            continue;
        }
        if (!escaped && c == '%') {
            if (m_elements.empty())
                m_leadingAny = true;
            m_hasAny = true;
            lastWasAny = true;
            closeSegment();
            continue;
        }
        Element element;
        if (!escaped && c == '_') {
            element.kind = Element::AnyOne;
        } else if (c >= kStrayByte) {
            element.kind = Element::Stray;
            element.count = 1;
            element.length[0] = 1;
            element.bytes[0][0] = static_cast<unsigned char>(c - kStrayByte);
        } else {
            char32_t spellings[CaseFold::kMaxVariants];
            element.count = static_cast<std::uint8_t>(CaseFold::variants(c, spellings));
            for (int i = 0; i < element.count; ++i)
                element.length[i] = static_cast<std::uint8_t>(encode(spellings[i], element.bytes[i]));
        }
        escaped = false;
        lastWasAny = false;

        if (!segmentOpen) {
            segment = Segment();
            segment.first = std::uint32_t(m_elements.size());
            segmentOpen = true;
            if (element.kind == Element::AnyOne) {
                segment.startsAnywhere = true;
            } else {
                for (int i = 0; i < element.count; ++i)
                    setBit(segment.starts, element.bytes[i][0]);
                segment.checkBoundary = element.kind == Element::Stray && isContinuation(element.bytes[0][0]);
            }
        }
        const bool asciiLetter =
            element.kind == Element::Letter && element.length[0] == 1 &&
            (element.count == 1 || (element.count == 2 && element.length[1] == 1 &&
                                    (element.bytes[0][0] ^ element.bytes[1][0]) == 0x20));
        if (asciiLetter) {
            element.asciiFolded = element.bytes[0][0];
            element.asciiMask = element.count == 2 ? 0x20 : 0;
        } else {
            segment.ascii = false;
        }
        m_elements.push_back(element);
    }
    if (escaped)
        m_neverMatches = true;
    closeSegment();
    m_trailingAny = lastWasAny;
}

std::size_t LikePattern::matchAt(const Segment& segment, const unsigned char* s, std::size_t at,
                                 std::size_t n) const {
    const Element* element = m_elements.data() + segment.first;
    const Element* const last = m_elements.data() + segment.end;
    if (segment.ascii) {
        if (n - at < std::size_t(last - element))
            return kNotFound;
        for (; element != last; ++element, ++at) {
            if ((s[at] | element->asciiMask) != element->asciiFolded)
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
        int i = 0;
        for (; i < element->count; ++i) {
            const std::size_t length = element->length[i];
            if (s[at] == element->bytes[i][0] && length <= n - at &&
                std::memcmp(s + at + 1, element->bytes[i] + 1, length - 1) == 0) {
                at += length;
                break;
            }
        }
        if (i == element->count)
            return kNotFound;
    }
    return at;
}

std::size_t LikePattern::find(const Segment& segment, const unsigned char* s, std::size_t from, std::size_t n,
                              std::size_t* end) const {
    if (segment.startsAnywhere) {
        for (std::size_t at = from; at < n; at += characterLength(s + at, s + n)) {
            if ((*end = matchAt(segment, s, at, n)) != kNotFound)
                return at;
        }
        return kNotFound;
    }
    if (segment.ascii) {
        const Element& first = m_elements[segment.first];
        const std::size_t length = segment.end - segment.first;
        if (n < length)
            return kNotFound;
        for (std::size_t at = from; at + length <= n; ++at) {
            if ((s[at] | first.asciiMask) == first.asciiFolded &&
                (*end = matchAt(segment, s, at, n)) != kNotFound)
                return at;
        }
        return kNotFound;
    }
    for (std::size_t at = from; at < n; ++at) {
        if (hasBit(segment.starts, s[at]) && (!segment.checkBoundary || isBoundary(s, at, n)) &&
            (*end = matchAt(segment, s, at, n)) != kNotFound)
            return at;
    }
    return kNotFound;
}

bool LikePattern::matches(std::string_view text) const {
    if (m_neverMatches)
        return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (m_segments.empty())
        return m_hasAny || n == 0;

    std::size_t at = 0;
    std::size_t next = 0;
    if (!m_leadingAny) {
        at = matchAt(m_segments.front(), s, 0, n);
        if (at == kNotFound)
            return false;
        if (m_segments.size() == 1)
            return m_trailingAny || at == n;
        next = 1;
    }
    for (; next < m_segments.size(); ++next) {
        const Segment& segment = m_segments[next];
        std::size_t end = 0;
        if (next + 1 == m_segments.size() && !m_trailingAny) {
            // The last segment must end the text: try its occurrences from
            // the left until one does.
            for (std::size_t from = at;;) {
                const std::size_t found = find(segment, s, from, n, &end);
                if (found == kNotFound)
                    return false;
                if (end == n)
                    return true;
                from = found + characterLength(s + found, s + n);
            }
        }
        // The leftmost occurrence leaves the most text for what follows.
        if (find(segment, s, at, n, &end) == kNotFound)
            return false;
        at = end;
    }
    return true;
}
