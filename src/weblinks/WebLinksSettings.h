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

} // namespace weblinks
