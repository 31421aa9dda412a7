#include "text/Base64Encoder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QUILLET_BASE64_SSSE3 1
#include <immintrin.h>
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline void quartet(unsigned a, unsigned b, unsigned c, char* to) {
    const unsigned bits = (a << 16) | (b << 8) | c;
    to[0] = kAlphabet[(bits >> 18) & 63];
    to[1] = kAlphabet[(bits >> 12) & 63];
    to[2] = kAlphabet[(bits >> 6) & 63];
    to[3] = kAlphabet[bits & 63];
}

// The two characters of each 12 bits: one look-up for two characters.
constexpr std::array<char, 8192> kPairs = [] {
    std::array<char, 8192> pairs{};
    for (std::size_t i = 0; i < 4096; ++i) {
        pairs[2 * i] = kAlphabet[i >> 6];
        pairs[2 * i + 1] = kAlphabet[i & 63];
    }
    return pairs;
}();

// Whole groups of three bytes, from `in` up to `end`, a multiple of three
// away; returns where the text ends.
char* groups(const unsigned char* in, const unsigned char* end, char* to) {
    // Two groups at a time from one load of eight bytes, while eight are
    // there to read: half the loads and shifts of one at a time.
    for (; end - in >= 8; in += 6, to += 8) {
        std::uint64_t bits;
        std::memcpy(&bits, in, 8);
        if constexpr (std::endian::native == std::endian::little)
            bits = __builtin_bswap64(bits);
        std::memcpy(to, &kPairs[((bits >> 52) & 4095) * 2], 2);
        std::memcpy(to + 2, &kPairs[((bits >> 40) & 4095) * 2], 2);
        std::memcpy(to + 4, &kPairs[((bits >> 28) & 4095) * 2], 2);
        std::memcpy(to + 6, &kPairs[((bits >> 16) & 4095) * 2], 2);
    }
    for (; in != end; in += 3, to += 4) {
        const unsigned bits = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2];
        std::memcpy(to, &kPairs[(bits >> 12) * 2], 2);
        std::memcpy(to + 2, &kPairs[(bits & 4095) * 2], 2);
    }
    return to;
}

#ifdef QUILLET_BASE64_SSSE3
// Twelve bytes into sixteen characters per step with byte shuffles, while
// sixteen are there to load; the rest as above. Attachments are most of
// what an XML backup holds, and this is several times the speed of tables.
__attribute__((target("ssse3"))) char* groupsSsse3(const unsigned char* in, const unsigned char* end,
                                                   char* to) {
    // Each group's three bytes into a 32-bit lane as b1 b0 b2 b1, so that
    // its four six-bit numbers can be moved into bytes of their own by
    // multiplications.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // What to add to a number to make its character, by its range: A-Z
    // (index 13), a-z (0), 0-9 (1 to 10), '+' (11) and '/' (12).
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    for (; end - in >= 16; in += 12, to += 16) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
        const __m128i high =
            _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i low =
            _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i numbers = _mm_or_si128(high, low);
        __m128i range = _mm_subs_epu8(numbers, _mm_set1_epi8(51));
        range =
            _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), numbers), _mm_set1_epi8(13)));
        v = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), numbers);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    }
    return groups(in, end, to);
}

bool hasSsse3() {
    // Asked once; the processor's features are read first, as a static's
    // initialiser may run before the library has read them itself.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#endif

} // namespace

char* Base64Encoder::encode(const char* bytes, std::size_t size, char* to) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = in + size;
    // The bytes left from the piece before make a group with the first of this one.
    while (m_count > 0 && m_count < 3 && in != end) {
        m_waiting[m_count++] = *in++;
        if (m_count == 3) {
            quartet(m_waiting[0], m_waiting[1], m_waiting[2], to);
            to += 4;
            m_count = 0;
        }
    }
    const unsigned char* whole = in + std::size_t(end - in) / 3 * 3;
#ifdef QUILLET_BASE64_SSSE3
    to = hasSsse3() ? groupsSsse3(in, whole, to) : groups(in, whole, to);
#else
    to = groups(in, whole, to);
#endif
    // The one or two bytes past the last group wait (none waited before them).
    if (whole != end) {
        m_count = int(end - whole);
        m_waiting[0] = whole[0];
        m_waiting[1] = m_count == 2 ? whole[1] : 0;
    }
    return to;
}

char* Base64Encoder::finish(char* to) {
    if (m_count == 0)
        return to;
    quartet(m_waiting[0], m_count == 2 ? m_waiting[1] : 0, 0, to);
    if (m_count == 1)
        to[2] = '=';
    to[3] = '=';
    m_count = 0;
    return to + 4;
}
