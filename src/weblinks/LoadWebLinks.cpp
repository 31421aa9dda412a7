#include "weblinks/LoadWebLinks.h"

#include "weblinks/FetchUrlText.h"
#include "weblinks/HugeJsonNumbers.h"
#include "weblinks/WebLinkStore.h"
#include "weblinks/WebLinksSaxHandler.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace weblinks {

namespace {

bool parse(const QByteArray& utf8, WebLinksSaxHandler& document) {
    try {
        // Not strict: whatever follows the first complete value is never looked at.
        return nlohmann::json::sax_parse(utf8.cbegin(), utf8.cend(), &document,
                                         nlohmann::json::input_format_t::json,
                                         /*strict=*/false);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

} // namespace

bool LoadWebLinks(const QString& documentUrl, WebLinkStore& links) {
    static const std::pair<const char*, WebLinkStore::Link> keys[] = {
        {"helpURL", WebLinkStore::Link::Help},
        {"faqURL", WebLinkStore::Link::Faq},
        {"siteURL", WebLinkStore::Link::Site},
    };

    const QString text = FetchUrlText(documentUrl);
    if (text.isEmpty())
        return false;

    const std::vector<std::string> wanted = {keys[0].first, keys[1].first, keys[2].first};
    WebLinksSaxHandler document(wanted);
    const QByteArray utf8 = text.toUtf8();
    bool parsed = parse(utf8, document);
    if (!parsed && document.stoppedAtHugeNumber()) {
        // Still JSON: read again with such numbers as their own text, so a member nobody reads (a
        // "version":1e400) does not make the lookup retry all session.
        document = WebLinksSaxHandler(wanted);
        parsed = parse(quoteHugeNumbers(utf8), document);
    }
    if (!parsed)
        return false;
    if (!document.isObject())
        throw std::runtime_error("the web-links document is not an object");

    for (const auto& [key, link] : keys) {
        const std::optional<QString> value = document.member(key);
        if (!value)
            throw std::runtime_error(std::string("the web-links document lacks ") + key);
        links.write(link, *value);
    }
    return true;
}

} // namespace weblinks
