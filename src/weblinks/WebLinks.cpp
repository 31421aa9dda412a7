#include "weblinks/WebLinks.h"

#include "weblinks/TGetWebUrlobj.h"
#include "weblinks/WebLinkStore.h"

#include <QDesktopServices>

#include <algorithm>
#include <atomic>

namespace weblinks {

QString DefaultSiteUrl() {
    return QStringLiteral("http://www.quillet-sms.com");
}

std::chrono::milliseconds retryPause(int failedAttempts) {
    // Doubling from 1 ms: a brief hiccup is retried at once, an unreachable site is not hammered.
    constexpr std::chrono::milliseconds longest = std::chrono::minutes(1);
    if (failedAttempts <= 1)
        return std::chrono::milliseconds(1);
    if (failedAttempts > 17)
        return longest;
    return std::min(std::chrono::milliseconds(1LL << (failedAttempts - 1)), longest);
}

void openWithDesktop(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

WebLinksSettings WebLinksSettings::defaults() {
    return {};
}

QString HelpUrl() {
    return WebLinkStore::processLinks().read(WebLinkStore::Link::Help);
}
QString FaqUrl() {
    return WebLinkStore::processLinks().read(WebLinkStore::Link::Faq);
}
QString SiteUrl() {
    return WebLinkStore::processLinks().read(WebLinkStore::Link::Site);
}

void startWebLinkLookup(const WebLinksSettings& settings) {
    // The links are written at most once per run, so a window shown a second time starts nothing new.
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return;
    try {
        TGetWebUrlobj::start(settings, WebLinkStore::processLinks());
    } catch (...) {
        // Without a thread the Help commands simply keep opening our site.
    }
}

QString LinkOrSite(const QString& link) {
    // Longer than any page address needs: the desktop fails to launch it and logs it whole.
    if (link.size() > kMaxLinkLength)
        return DefaultSiteUrl();
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    // Only web pages go to the desktop: a local path, "file:" or "javascript:" could run or reveal
    // something on the user's machine.
    if (!url.isValid() || !web || url.host().isEmpty())
        return DefaultSiteUrl();
    // A user name and password have no business in a Help page's address: they would reach the browser's
    // history and the site's logs.
    const QByteArray bare = url.adjusted(QUrl::RemoveUserInfo).toEncoded();
    if (bare.size() > kMaxLinkLength)
        return DefaultSiteUrl();
    return url.userInfo().isEmpty() ? link : QString::fromLatin1(bare);
}

void openHelpLink(const QString& link, const WebLinksSettings& settings) {
    try {
        const QUrl url(LinkOrSite(link), QUrl::StrictMode);
        if (settings.openUrl)
            settings.openUrl(url);
        else
            openWithDesktop(url);
    } catch (...) {
        // Whatever the desktop makes of the address, the user sees no message from us.
    }
}

} // namespace weblinks
