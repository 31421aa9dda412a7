#include "text/Base64Encoder.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline void quartet(unsigned a, unsigned b, unsigned c, char* to) {
    const unsigned bits = (a << 16) | (b << 8) | c;
    to[0] = kAlphabet[(bits >> 18) & 63];
    to[1] = kAlphabet[(bits >> 12) & 63];
    to[2] = kAlphabet[(bits >> 6) & 63];
    to[3] = kAlphabet[bits & 63];
}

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
    const std::size_t groups = std::size_t(end - in) / 3;
    const std::size_t start = out.size();
    out.resize(start + groups * 4);
    char* to = out.data() + start;
    for (std::size_t i = 0; i < groups; ++i, in += 3, to += 4)
        quartet(in[0], in[1], in[2], to);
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
