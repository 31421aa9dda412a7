#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// The two halves of UTF-8 that readers and writers of text files share.

// What a well-formed UTF-8 sequence holds after its first byte: `count`
// continuation bytes, the first of them between `low` and `high`, the others
// between 0x80 and 0xBF. A count of 0 for a byte that begins no longer
// sequence: ASCII, a continuation byte, 0xC0, 0xC1 and 0xF5 to 0xFF.
struct Utf8Tail {
    int count = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

constexpr Utf8Tail utf8Tail(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return {1, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF) // no overlong form, no surrogate
        return {2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4) // no overlong form, nothing past U+10FFFF
        return {3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

// Writes the character `cp` (up to U+10FFFF, not a surrogate) at `out` and
// returns the end of what it wrote, one to four bytes on.
inline char* putUtf8(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// True when `text` is well-formed UTF-8 (no stray, truncated or overlong
// sequence, no surrogate, nothing above U+10FFFF). Runs of ASCII, nearly all
// of a typical backup, are checked eight bytes at a time.
inline bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        const Utf8Tail tail = utf8Tail(lead);
        if (tail.count == 0 || end - p <= tail.count || p[1] < tail.low || p[1] > tail.high)
            return false;
        for (int i = 2; i <= tail.count; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += tail.count + 1;
    }
    return true;
}
