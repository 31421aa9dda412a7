#include "weblinks/WebLinks.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

using namespace weblinks;

namespace {

TEST(WebLinksDefaults, AreOurSiteAndItsDocument) {
    EXPECT_EQ(DefaultSiteUrl(), QStringLiteral("http://www.quillet-sms.com"));
    const WebLinksSettings settings = WebLinksSettings::defaults();
    EXPECT_EQ(settings.documentUrl, QStringLiteral("http://www.quillet-sms.com/vexo.json"));
    ASSERT_TRUE(settings.pause && settings.openUrl);
    EXPECT_EQ(settings.pause(1), std::chrono::milliseconds(1));
}

TEST(RetryPause, StartsAtOneMillisecondAndDoublesUpToAMinute) {
    const std::pair<int, long long> table[] = {{1, 1},      {2, 2},      {3, 4},      {11, 1024},
                                               {16, 32768}, {17, 60000}, {18, 60000}, {INT_MAX, 60000}};
    for (const auto& [failed, millis] : table)
        EXPECT_EQ(retryPause(failed).count(), millis) << failed << " failed attempts";
}

TEST(LinkOrSite, KeepsOnlyWebAddresses) {
    const QString site = DefaultSiteUrl();
    const std::pair<QString, QString> table[] = {
        {QStringLiteral("http://s.example/help"), QStringLiteral("http://s.example/help")},
        {QStringLiteral("https://s.example/faq?x=1#top"), QStringLiteral("https://s.example/faq?x=1#top")},
        {QString(), site},
        {QStringLiteral("   "), site},
        {QStringLiteral("/usr/bin/xterm"), site},
        {QStringLiteral("file:///etc/passwd"), site},
        {QStringLiteral("javascript:alert(1)"), site},
        {QStringLiteral("ftp://s.example/"), site},
        {QStringLiteral("www.quillet-sms.com/help"), site},
        {QStringLiteral("http://"), site},
        {QStringLiteral("http://s.example/a b"), site},
        {QStringLiteral("http://[::1"), site},
    };
    for (const auto& [link, expected] : table)
        EXPECT_EQ(LinkOrSite(link), expected) << link.toStdString();
}

TEST(HelpCommand, HandsTheCheckedAddressToTheOpenerAndSwallowsItsFailure) {
    WebLinksSettings settings;
    std::vector<QUrl> opened;
    settings.openUrl = [&opened](const QUrl& url) { opened.push_back(url); };
    openHelpLink(QStringLiteral("https://s.example/help"), settings);
    openHelpLink(QString(), settings);
    openHelpLink(QStringLiteral("file:///etc/passwd"), settings);
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://s.example/help")),
                                         QUrl(DefaultSiteUrl()), QUrl(DefaultSiteUrl())}));

    settings.openUrl = [](const QUrl&) { throw std::runtime_error("no browser"); };
    EXPECT_NO_THROW(openHelpLink(QString(), settings));
}

} // namespace
