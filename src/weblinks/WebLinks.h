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

// Links longer than this, in characters and once encoded, count as invalid.
inline constexpr qsizetype kMaxLinkLength = 8 * 1024;

// The link when it is a valid http or https address of at most kMaxLinkLength, without any user name and
// password it carried; otherwise DefaultSiteUrl().
QString LinkOrSite(const QString& link);

// What the Help commands do: LinkOrSite(link) handed to settings.openUrl; nothing ever reaches the user.
void openHelpLink(const QString& link, const WebLinksSettings& settings);

} // namespace weblinks
