/*
 * Decodes base64 as a stream: each decode() call looks up every character in a 256-entry table.
 * The table maps a byte to its alphabet index or to the kSpace, kPad or kBad marker. Between
 * calls, the state is the quartet begun in m_bits and m_count and the number of '=' in m_padding,
 * so a piece may end anywhere in a quartet. finish() flushes a quartet of two or three characters.
 * Once m_valid is false, every later call returns false without reading.
 */
#include "text/Base64Decoder.h"

#include <array>

namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kSpace = -2;
constexpr std::int8_t kPad = -3;
constexpr std::int8_t kBad = -1;

// Every byte starts as kBad; the alphabet's characters then get their index 0 to 63, the four
// whitespace characters get kSpace, and '=' gets kPad.
constexpr std::array<std::int8_t, 256> makeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = kBad;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    for (const char c : {' ', '\t', '\r', '\n'})
        table[static_cast<unsigned char>(c)] = kSpace;
    table['='] = kPad;
    return table;
}

constexpr std::array<std::int8_t, 256> kTable = makeTable();

} // namespace

bool Base64Decoder::decode(const char* text, std::size_t size, std::string& out) {
    if (!m_valid)
        return false;
    const std::size_t start = out.size();
    // Room for the most this call can write: its own full quartets plus one quartet completed from
    // characters left by the call before. The string is cut back to what was actually written at
    // the end.
    out.resize(start + size / 4 * 3 + 3);
    char* to = out.data() + start;
    std::size_t i = 0;
    while (i < size) {
        // Whole quartets between quartets, the bulk of any attachment, four
        // characters at a time.
        if (m_count == 0 && m_padding == 0) {
            while (i + 4 <= size) {
                const int a = kTable[static_cast<unsigned char>(text[i])];
                const int b = kTable[static_cast<unsigned char>(text[i + 1])];
                const int c = kTable[static_cast<unsigned char>(text[i + 2])];
                const int d = kTable[static_cast<unsigned char>(text[i + 3])];
                // Space, padding and a bad character are all negative, so the OR of the four is
                // negative if any one is, and such a quartet goes to the one-at-a-time path.
                if ((a | b | c | d) < 0)
                    break;
                const std::uint32_t bits = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 |
                                           std::uint32_t(c) << 6 | std::uint32_t(d);
                to[0] = char(bits >> 16);
                to[1] = char(bits >> 8);
                to[2] = char(bits);
                to += 3;
                i += 4;
            }
            if (i == size)
                break;
        }
        const std::int8_t v = kTable[static_cast<unsigned char>(text[i])];
        // After any '=', a data character fails this test and falls through to invalid, so padding
        // can only end the text.
        if (v >= 0 && m_padding == 0) {
            m_bits = (m_bits << 6) | std::uint32_t(v);
            if (++m_count == 4) {
                *to++ = char(m_bits >> 16);
                *to++ = char(m_bits >> 8);
                *to++ = char(m_bits);
                m_bits = 0;
                m_count = 0;
            }
        } else if (v == kSpace) {
        } else if (v == kPad && (m_count >= 2 || m_padding > 0) && m_count + m_padding < 4) {
            ++m_padding;
        } else {
            m_valid = false;
            break;
        }
        ++i;
    }
    // On an invalid character, i stops at that character, so consumed() then counts only the
    // characters before it.
    m_consumed += std::int64_t(i);
    out.resize(std::size_t(to - out.data()));
    return m_valid;
}

bool Base64Decoder::finish(std::string& out) {
    if (!m_valid)
        return false;
    // "xx==" and "xxx=" end the text as "xx" and "xxx" do; a lone character
    // carries too few bits for a byte.
    if (m_count == 1) {
        m_valid = false;
        return false;
    }
    if (m_count >= 2) {
        // Shifts the partial bits up to a full 24: with three characters, 18 bits move up by 6 and
        // two bytes come out.
        const std::uint32_t bits = m_bits << (6 * (4 - m_count));
        out += char(bits >> 16);
        if (m_count == 3)
            out += char(bits >> 8);
    }
    m_bits = 0;
    m_count = 0;
    return true;
}

std::string Base64Decoder::pending() const {
    std::string text;
    for (int i = m_count - 1; i >= 0; --i)
        text += kAlphabet[(m_bits >> (6 * i)) & 63];
    text.append(std::size_t(m_padding), '=');
    return text;
}
