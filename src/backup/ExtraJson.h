#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// `text` as a JSON string, quotes and all, onto `out`. Quotes and backslashes
// are escaped with a backslash, other characters below U+0020 as \u00XX;
// every other byte is kept as it is.
void appendJsonString(std::string& out, std::string_view text);

// The JSON object of a message's or part's `extra`: the source's fields that
// the backup has no column for, by their names in the source, in the order
// they are added. Every reader writes `extra` with it.
class JsonObject {
public:
    // A text value, left out when empty.
    void add(std::string_view name, std::string_view value) {
        if (!value.empty())
            addText(name, value);
    }
    // A number, left out when there is none.
    void add(std::string_view name, std::optional<std::int64_t> value) {
        if (value)
            addNumber(name, *value);
    }
    // A text value, also when empty.
    void addText(std::string_view name, std::string_view value) {
        open(name);
        appendJsonString(m_text, value);
    }
    void addNumber(std::string_view name, std::int64_t value) {
        open(name);
        m_text += std::to_string(value);
    }
    // A real number; null when it is not finite, which JSON cannot write.
    void addReal(std::string_view name, double value);
    // Bytes, as the text X'...' of their upper-case hex digits.
    void addBytes(std::string_view name, const unsigned char* bytes, std::size_t size);

    bool empty() const { return m_text.empty(); }
    // The object; it is taken, leaving this empty. Empty when nothing was added.
    std::string text() {
        close();
        return std::move(m_text);
    }
    // The same into `out`, whose room this takes for its next object.
    void moveTo(std::string& out) {
        close();
        out.swap(m_text);
        m_text.clear();
    }

private:
    void open(std::string_view name) {
        if (m_text.empty())
            m_text.reserve(64); // most are a guid and a number or two
        m_text += m_text.empty() ? '{' : ',';
        appendJsonString(m_text, name);
        m_text += ':';
    }
    void close() {
        if (!m_text.empty())
            m_text += '}';
    }
    std::string m_text;
};
