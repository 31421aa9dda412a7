#include "weblinks/TGetWebUrlobj.h"

#include "weblinks/FetchUrlText.h"
#include "weblinks/LoadWebLinks.h"

#include <climits>
#include <thread>

namespace weblinks {

TGetWebUrlobj::TGetWebUrlobj(std::shared_ptr<const WebLinksSettings> settings, WebLinkStore& links)
    : m_settings(std::move(settings)), m_links(links) {}

void TGetWebUrlobj::start(const WebLinksSettings& settings, WebLinkStore& links) {
    // libcurl's global set-up is not safe to race with a thread already inside libcurl.
    prepareHttpClient();
    // The thread only fetches and pauses; it must not keep alive, nor be the one to destroy, whatever the
    // window's opener holds on to.
    auto own = std::make_shared<WebLinksSettings>(settings);
    own->openUrl = nullptr;
    auto lookup = std::make_unique<TGetWebUrlobj>(std::move(own), links);
    std::thread([lookup = std::move(lookup)] { lookup->Execute(); }).detach();
}

void TGetWebUrlobj::Execute() {
    try {
        int failedAttempts = 0;
        while (!LoadWebLinks(m_settings->documentUrl, m_links)) {
            failedAttempts = failedAttempts == INT_MAX ? INT_MAX : failedAttempts + 1;
            const auto pause =
                m_settings->pause ? m_settings->pause(failedAttempts) : retryPause(failedAttempts);
            std::this_thread::sleep_for(pause);
        }
    } catch (...) {
        // A document that is not what we expect ends the lookup for this run; the Help commands fall
        // back to our site.
    }
}

} // namespace weblinks
