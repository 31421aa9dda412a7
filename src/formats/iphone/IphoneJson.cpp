/*
 * Writes text as a quoted JSON string, escaping only quotes, backslashes and control bytes; bytes
 * from 0x80 up pass through unchanged, so UTF-8 stays as it is.
 */
#include "formats/iphone/IphoneJson.h"

#include <array>
#include <cstdio>

namespace iphone {

void appendJson(std::string& out, std::string_view text) {
    // Built at compile time: true for each byte that is copied as it is.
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
    // The run after the last escape, or all of `text` when none was needed.
    out.append(text.substr(plain));
    out += '"';
}

} // namespace iphone
