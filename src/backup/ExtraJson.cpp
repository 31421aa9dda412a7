/*
 * Writes the text of JsonObject's values: strings escaped byte by byte, real numbers through
 * std::to_chars, and bytes as a quoted SQL-style hex literal.
 */
#include "backup/ExtraJson.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

void appendJsonString(std::string& out, std::string_view text) {
    // True for every byte from 0x20 up except the quote and backslash, so bytes from 0x80 up, as
    // in UTF-8, pass through unchanged.
    static constexpr std::array<bool, 256> kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 256; ++c)
            plain[std::size_t(c)] = c != '"' && c != '\\';
        return plain;
    }();
    out += '"';
    // Runs of characters that need no escape go in whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (kPlain[byte])
            continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        if (byte >= 0x20) {
            out += '\\';
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

void JsonObject::addReal(std::string_view name, double value) {
    open(name);
    if (!std::isfinite(value)) {
        m_text += "null";
        return;
    }
    char buffer[32];
    // Gives the shortest text that reads back as the same double.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_text.append(buffer, written.ptr);
}

void JsonObject::addBytes(std::string_view name, const unsigned char* bytes, std::size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    open(name);
    m_text += "\"X'";
    for (std::size_t b = 0; b < size; ++b) {
        // High half first: the byte 0xAB becomes "AB".
        m_text += kHex[bytes[b] >> 4];
        m_text += kHex[bytes[b] & 15];
    }
    m_text += "'\"";
}
