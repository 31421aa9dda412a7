#pragma once

#include "weblinks/WebLinksSettings.h"

#include <memory>

namespace weblinks {

class WebLinkStore;

// The background lookup of the Help addresses: tries LoadWebLinks until it delivers or gives up for good,
// pausing between failed attempts as the settings say.
class TGetWebUrlobj {
public:
    TGetWebUrlobj(std::shared_ptr<const WebLinksSettings> settings, WebLinkStore& links);

    // Runs the lookup on a detached thread that owns the object and releases it when Execute() ends.
    // Nobody waits for it: at exit the process simply ends with it.
    static void start(const WebLinksSettings& settings, WebLinkStore& links);

    // The thread body. Never throws; no failure reaches anyone.
    void Execute();

private:
    std::shared_ptr<const WebLinksSettings> m_settings;
    WebLinkStore& m_links;
};

} // namespace weblinks
