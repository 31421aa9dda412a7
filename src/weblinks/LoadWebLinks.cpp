#include "weblinks/LoadWebLinks.h"

#include "weblinks/FetchUrlText.h"
#include "weblinks/WebLinkStore.h"
#include "weblinks/WebLinksSaxHandler.h"

#include <stdexcept>
#include <utility>

namespace weblinks {

bool LoadWebLinks(const QString& documentUrl, WebLinkStore& links) {
    static const std::pair<const char*, WebLinkStore::Link> keys[] = {
        {"helpURL", WebLinkStore::Link::Help},
        {"faqURL", WebLinkStore::Link::Faq},
        {"siteURL", WebLinkStore::Link::Site},
    };

    const QString text = FetchUrlText(documentUrl);
    if (text.isEmpty())
        return false;

    WebLinksSaxHandler document({keys[0].first, keys[1].first, keys[2].first});
    const QByteArray utf8 = text.toUtf8();
    bool parsed = false;
    try {
        // Not strict: whatever follows the first complete value is never looked at.
        parsed = nlohmann::json::sax_parse(utf8.cbegin(), utf8.cend(), &document,
                                           nlohmann::json::input_format_t::json,
                                           /*strict=*/false);
    } catch (const nlohmann::json::exception&) {
        parsed = false;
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
