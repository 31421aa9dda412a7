#pragma once

#include "weblinks/WebLinksSettings.h"

#include <QString>

namespace weblinks {

// Thread-safe readers of the process-wide links; empty until the lookup has delivered them.
QString HelpUrl();
QString FaqUrl();
QString SiteUrl();

// Starts the background lookup once per process; later calls do nothing. Never waits, never fails.
void startWebLinkLookup(const WebLinksSettings& settings);

// The link when it is a valid http or https address, otherwise DefaultSiteUrl().
QString LinkOrSite(const QString& link);

// What the Help commands do: LinkOrSite(link) handed to settings.openUrl; nothing ever reaches the user.
void openHelpLink(const QString& link, const WebLinksSettings& settings);

} // namespace weblinks
