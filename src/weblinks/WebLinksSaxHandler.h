#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace weblinks {

// Reads one JSON value through nlohmann's SAX interface and keeps only what the web-links document needs:
// whether the value is an object, and the first occurrence of each wanted top-level member turned into
// text. Nested members never count, however they are named.
class WebLinksSaxHandler {
public:
    using Json = nlohmann::json;

    explicit WebLinksSaxHandler(std::vector<std::string> wantedKeys);

    bool isObject() const { return m_isObject; }
    // The member's text, or nothing when the object has no such top-level key.
    std::optional<QString> member(const std::string& key) const;
    // The parse stopped at a number beyond the range of a double, which JSON allows but nlohmann refuses.
    bool stoppedAtHugeNumber() const { return m_stoppedAtHugeNumber; }

    bool null();
    bool boolean(bool value);
    bool number_integer(Json::number_integer_t value);
    bool number_unsigned(Json::number_unsigned_t value);
    bool number_float(Json::number_float_t value, const Json::string_t& text);
    bool string(Json::string_t& value);
    bool binary(Json::binary_t& value);
    bool start_object(std::size_t size);
    bool key(Json::string_t& key);
    bool end_object();
    bool start_array(std::size_t size);
    bool end_array();
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error);

private:
    // True when the value that comes now is the first occurrence of a wanted top-level member; only then
    // is it worth turning into text.
    bool wanted() const { return m_depth == 1 && m_pending; }
    bool scalar(const QString& text);
    bool startContainer();

    std::vector<std::string> m_wantedKeys;
    std::vector<std::optional<QString>> m_members;
    int m_depth = 0;
    bool m_isObject = false;
    // The wanted key whose value comes next, when it is its first occurrence.
    std::optional<std::size_t> m_pending;
    bool m_stoppedAtHugeNumber = false;
};

} // namespace weblinks
