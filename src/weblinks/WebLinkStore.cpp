/*
 * Each link's text is read and written under one mutex, with the enum's value as the index into
 * the array; the process-wide store is allocated on first use and never deleted.
 */
#include "weblinks/WebLinkStore.h"

namespace weblinks {

QString WebLinkStore::read(Link link) const {
    const std::lock_guard lock(m_mutex);
    return m_texts[static_cast<std::size_t>(link)];
}

void WebLinkStore::write(Link link, const QString& text) {
    const std::lock_guard lock(m_mutex);
    m_texts[static_cast<std::size_t>(link)] = text;
}

WebLinkStore& WebLinkStore::processLinks() {
    static WebLinkStore* const links = new WebLinkStore;
    return *links;
}

} // namespace weblinks
