/*
 * Tracks nesting depth while nlohmann's SAX parser calls back, so that only keys at depth 1 of the
 * top-level value can claim a slot in m_members, which has the same order as m_wantedKeys. Every
 * value event funnels into scalar(), which stores text only when a wanted key is pending and then
 * clears it. Containers store empty text for their key before raising the depth. parse_error()
 * records whether the failure was a number overflow, which lets the caller retry with such numbers
 * quoted.
 */
#include "weblinks/WebLinksSaxHandler.h"

#include <algorithm>

namespace weblinks {

// m_members starts with one empty slot per wanted key; if a wanted key is listed twice, its second
// slot is never found by key() or member().
WebLinksSaxHandler::WebLinksSaxHandler(std::vector<std::string> wantedKeys)
    : m_wantedKeys(std::move(wantedKeys)), m_members(m_wantedKeys.size()) {}

std::optional<QString> WebLinksSaxHandler::member(const std::string& key) const {
    const auto found = std::find(m_wantedKeys.begin(), m_wantedKeys.end(), key);
    if (found == m_wantedKeys.end())
        return std::nullopt;
    return m_members[static_cast<std::size_t>(found - m_wantedKeys.begin())];
}

bool WebLinksSaxHandler::scalar(const QString& text) {
    if (wanted()) {
        // The slot is filled even with empty text, so a wanted member holding null or a container
        // reads back as an empty string rather than as absent.
        m_members[*m_pending] = text;
        m_pending.reset();
    }
    return true;
}

bool WebLinksSaxHandler::startContainer() {
    // A container's text is empty; whatever it holds is below the top level and never counts.
    scalar(QString());
    // scalar() runs before the depth rises because it clears m_pending at depth 1; raised first,
    // the pending index would outlive the container and catch the next top-level value.
    ++m_depth;
    return true;
}

bool WebLinksSaxHandler::null() {
    return scalar(QString());
}

bool WebLinksSaxHandler::boolean(bool value) {
    return scalar(wanted() ? QString::fromUtf8(Json(value).dump()) : QString());
}

bool WebLinksSaxHandler::number_integer(Json::number_integer_t value) {
    return scalar(wanted() ? QString::fromUtf8(Json(value).dump()) : QString());
}

bool WebLinksSaxHandler::number_unsigned(Json::number_unsigned_t value) {
    return scalar(wanted() ? QString::fromUtf8(Json(value).dump()) : QString());
}

bool WebLinksSaxHandler::number_float(Json::number_float_t value, const Json::string_t&) {
    return scalar(wanted() ? QString::fromUtf8(Json(value).dump()) : QString());
}

bool WebLinksSaxHandler::string(Json::string_t& value) {
    return scalar(wanted() ? QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))
                           : QString());
}

bool WebLinksSaxHandler::binary(Json::binary_t&) {
    return scalar(QString());
}

bool WebLinksSaxHandler::start_object(std::size_t) {
    if (m_depth == 0)
        m_isObject = true;
    return startContainer();
}

bool WebLinksSaxHandler::key(Json::string_t& key) {
    if (m_depth != 1)
        return true;
    const auto found = std::find(m_wantedKeys.begin(), m_wantedKeys.end(), key);
    const auto index = static_cast<std::size_t>(found - m_wantedKeys.begin());
    // Only a first occurrence arms m_pending: with {"a":1,"a":2} the second key finds its slot
    // filled, so "1" is kept.
    if (found != m_wantedKeys.end() && !m_members[index])
        m_pending = index;
    return true;
}

bool WebLinksSaxHandler::end_object() {
    --m_depth;
    return true;
}

bool WebLinksSaxHandler::start_array(std::size_t) {
    return startContainer();
}

bool WebLinksSaxHandler::end_array() {
    --m_depth;
    return true;
}

bool WebLinksSaxHandler::parse_error(std::size_t, const std::string&,
                                     const nlohmann::detail::exception& error) {
    // nlohmann's code for "number overflow"; anything else is text that is not JSON.
    constexpr int kNumberOverflow = 406;
    m_stoppedAtHugeNumber = error.id == kNumberOverflow;
    return false;
}

} // namespace weblinks
