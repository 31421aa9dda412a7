#include "weblinks/WebLinks.h"

#include <QStringList>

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

// An address of `length` characters: our site's path filled with `fill`.
QString longLink(qsizetype length, const QString& fill = QStringLiteral("a")) {
    QString link = DefaultSiteUrl() + QLatin1Char('/');
    while (link.size() < length)
        link += fill;
    return link;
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
        // Credentials never reach the browser.
        {QStringLiteral("http://user:secret@s.example/help"), QStringLiteral("http://s.example/help")},
        {QStringLiteral("https://user@s.example:8080/faq?q=1"),
         QStringLiteral("https://s.example:8080/faq?q=1")},
        // 8 KB at the most, counted once encoded.
        {longLink(kMaxLinkLength), longLink(kMaxLinkLength)},
        {longLink(kMaxLinkLength + 1), site},
        {longLink(kMaxLinkLength / 3, QStringLiteral(u"é")), site},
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

    // Nothing is logged on the way: the address may carry what the user should not find in a log.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    opened.clear();
    openHelpLink(QStringLiteral("http://user:secret@s.example/help"), settings);
    openHelpLink(longLink(kMaxLinkLength + 1), settings);
    qInstallMessageHandler(previous);
    EXPECT_EQ(opened,
              (std::vector<QUrl>{QUrl(QStringLiteral("http://s.example/help")), QUrl(DefaultSiteUrl())}));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();

    settings.openUrl = [](const QUrl&) { throw std::runtime_error("no browser"); };
    EXPECT_NO_THROW(openHelpLink(QString(), settings));
}

} // namespace
