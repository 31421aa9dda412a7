/*
 * Turns the text of a flat JSON object into name and value pairs in the object's order.
 * readExtraFields drives a JsonCursor, which holds the text and a read position: an opening brace,
 * then repeatedly a quoted name, a colon and a value, then a comma or the closing brace, after
 * which only whitespace may follow. Any step that fails discards everything read so far and gives
 * an empty list. findExtraField then looks names up in that list.
 */
#include "store/ExtraFields.h"

#include <cstdint>

namespace {

// The read methods skip leading whitespace through take or peek. A read that fails may leave the
// position partway, so callers give up on the whole text after any false.
class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : m_text(text) {}

    void skipSpace() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool take(char c) {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool atEnd() {
        skipSpace();
        return m_at == m_text.size();
    }
    char peek() {
        skipSpace();
        return m_at < m_text.size() ? m_text[m_at] : '\0';
    }

    // Fails on a missing opening quote, an unknown escape, bad hex digits, or text that ends
    // before the closing quote. Bytes that are not escapes, including non-ASCII ones, are copied
    // unchanged.
    bool string(std::string& out) {
        out.clear();
        if (!take('"'))
            return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at == m_text.size())
                return false;
            const char e = m_text[m_at++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(code))
                    return false;
                // A pair of UTF-16 halves is one character.
                if (code >= 0xD800 && code < 0xDC00 && m_text.substr(m_at, 2) == "\\u") {
                    m_at += 2;
                    std::uint32_t low = 0;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // A number, true, false or null as the text it is.
    bool bare(std::string& out) {
        // Takes every byte up to a comma, closing brace or whitespace, without checking the
        // token's form; an empty token, such as a value missing before "}", is a failure.
        skipSpace();
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != '}' && m_text[m_at] != ' ' &&
               m_text[m_at] != '\n' && m_text[m_at] != '\r' && m_text[m_at] != '\t')
            ++m_at;
        out.assign(m_text.substr(start, m_at - start));
        return !out.empty();
    }

private:
    // Needs four hex digits left; shifts each into `code`, which callers pass in as zero.
    bool hex4(std::uint32_t& code) {
        if (m_at + 4 > m_text.size())
            return false;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_at++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= std::uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= std::uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= std::uint32_t(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // Example: 0xE9 is below 0x800, so it becomes the two bytes 0xC3 0xA9.
    static void appendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

ExtraFields readExtraFields(std::string_view json) {
    ExtraFields fields;
    JsonCursor cursor(json);
    // Empty text, or text not opening with "{", gives no fields.
    if (json.empty() || !cursor.take('{'))
        return fields;
    if (cursor.take('}'))
        return cursor.atEnd() ? fields : ExtraFields();
    std::string name, value;
    for (;;) {
        if (!cursor.string(name) || !cursor.take(':'))
            return {};
        // The first byte decides the kind: a quote means text, anything else is a bare token.
        const bool text = cursor.peek() == '"';
        if (!(text ? cursor.string(value) : cursor.bare(value)))
            return {};
        // Only a bare null is dropped; the text "null" in quotes is kept.
        if (text || value != "null")
            fields.emplace_back(name, value);
        if (cursor.take(','))
            continue;
        // The closing brace must end the text, or everything read so far is dropped.
        if (cursor.take('}') && cursor.atEnd())
            return fields;
        return {};
    }
}

// Searches in object order, so for a repeated name the earliest value is returned.
const std::string* findExtraField(const ExtraFields& fields, std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (key == name)
            return &value;
    }
    return nullptr;
}
