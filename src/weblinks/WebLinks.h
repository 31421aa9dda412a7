#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace weblinks {

// The root of our web site: scheme and host, nothing after them.
QString DefaultSiteUrl(); // "http://www.quillet-sms.com"

// After `failedAttempts` failed lookups in a row: 1 ms, then doubling, capped at one minute.
std::chrono::milliseconds retryPause(int failedAttempts);

// Hands an address to the user's default browser; the outcome is ignored.
void openWithDesktop(const QUrl& url);

struct WebLinksSettings {
    QString documentUrl = DefaultSiteUrl() + QStringLiteral("/vexo.json");
    std::function<std::chrono::milliseconds(int failedAttempts)> pause = retryPause;
    std::function<void(const QUrl&)> openUrl = openWithDesktop;
    static WebLinksSettings defaults();
};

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
