#include "text/Base64Encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

} // namespace

void Base64Encoder::encode(const char* bytes, std::size_t size, std::string& out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = in + size;
    // The bytes left from the piece before make a group with the first of this one.
    while (m_count > 0 && m_count < 3 && in != end) {
        if (m_count == 2) {
            char q[4];
            quartet(m_waiting[0], m_waiting[1], *in++, q);
            out.append(q, 4);
            m_count = 0;
            break;
        }
        m_waiting[m_count++] = *in++;
    }
    // Through a buffer on the stack: growing `out` to the size first would
    // fill it with zeros only to write over them.
    char buffer[4096];
    for (std::size_t groups = std::size_t(end - in) / 3; groups > 0;) {
        std::size_t now = std::min(groups, sizeof buffer / 4);
        groups -= now;
        char* to = buffer;
        // Two groups at a time from one load of eight bytes, while eight
        // are there to read: half the loads and shifts of one at a time.
        for (; now >= 2 && end - in >= 8; now -= 2, in += 6, to += 8) {
            std::uint64_t bits;
            std::memcpy(&bits, in, 8);
            if constexpr (std::endian::native == std::endian::little)
                bits = __builtin_bswap64(bits);
            std::memcpy(to, &kPairs[((bits >> 52) & 4095) * 2], 2);
            std::memcpy(to + 2, &kPairs[((bits >> 40) & 4095) * 2], 2);
            std::memcpy(to + 4, &kPairs[((bits >> 28) & 4095) * 2], 2);
            std::memcpy(to + 6, &kPairs[((bits >> 16) & 4095) * 2], 2);
        }
        for (; now > 0; --now, in += 3, to += 4) {
            const unsigned bits = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2];
            std::memcpy(to, &kPairs[(bits >> 12) * 2], 2);
            std::memcpy(to + 2, &kPairs[(bits & 4095) * 2], 2);
        }
        out.append(buffer, std::size_t(to - buffer));
    }
    while (in != end)
        m_waiting[m_count++] = *in++;
}

void Base64Encoder::finish(std::string& out) {
    if (m_count == 0)
        return;
    char q[4];
    quartet(m_waiting[0], m_count == 2 ? m_waiting[1] : 0, 0, q);
    if (m_count == 1)
        q[2] = '=';
    q[3] = '=';
    out.append(q, 4);
    m_count = 0;
}
