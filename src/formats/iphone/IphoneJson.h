#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace iphone {

// `text` as a JSON string, quotes and all, onto `out`.
void appendJson(std::string& out, std::string_view text);

// {"name": value, ...} of the fields that are there: what a message keeps of
// the source's columns that the backup has none for (its `extra`).
class JsonObject {
public:
    void add(const char* name, std::string_view value) {
        if (value.empty())
            return;
        open(name);
        appendJson(m_text, value);
    }
    void add(const char* name, std::optional<std::int64_t> value) {
        if (!value)
            return;
        open(name);
        m_text += std::to_string(*value);
    }
    // The object; it is taken, leaving this empty.
    std::string text() {
        if (!m_text.empty())
            m_text += '}';
        return std::move(m_text);
    }
    // The same into `out`, whose room this takes for its next object.
    void moveTo(std::string& out) {
        if (!m_text.empty())
            m_text += '}';
        out.swap(m_text);
        m_text.clear();
    }

private:
    void open(const char* name) {
        if (m_text.empty())
            m_text.reserve(64); // most are a guid and a number or two
        m_text += m_text.empty() ? "{" : ",";
        appendJson(m_text, name);
        m_text += ':';
    }
    std::string m_text;
};

} // namespace iphone
