#include "ExpectedRequest.h"
#include "TestHttpServer.h"

#include "weblinks/TGetWebUrlobj.h"
#include "weblinks/WebLinkStore.h"
#include "weblinks/WebLinks.h"

#include <gtest/gtest.h>

#include <thread>

using weblinks::TGetWebUrlobj;
using weblinks::WebLinksSettings;
using weblinks::WebLinkStore;
using Link = WebLinkStore::Link;

namespace {

QByteArray json(const QByteArray& body) {
    return TestHttpServer::answer(200, body);
}

const QByteArray goodDocument =
    R"({"siteURL":"http://s.example/","other":[1,2],"helpURL":"http://s.example/help","faqURL":"http://s.example/faq"})";

struct LookupCase {
    const char* name;
    std::vector<TestHttpServer::Answer> script;
    QString help, faq, site;
    std::vector<int> pauses; // the failed-attempt counts the pause policy was asked about
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

// The thread body run on the test's own thread: it returns once the lookup has finished or given up,
// so the requests the server saw are all the requests there will ever be.
TEST_P(LookupTest, FillsTheLinksAndRetriesOnlyWhenNoDocumentCame) {
    const LookupCase& c = GetParam();
    TestHttpServer server(c.script);
    auto settings = std::make_shared<WebLinksSettings>();
    settings->documentUrl = server.url();
    std::vector<int> pauses;
    settings->pause = [&pauses](int failed) {
        pauses.push_back(failed);
        return std::chrono::milliseconds(0);
    };
    WebLinkStore links;

    TGetWebUrlobj(settings, links).Execute();

    EXPECT_EQ(links.read(Link::Help), c.help);
    EXPECT_EQ(links.read(Link::Faq), c.faq);
    EXPECT_EQ(links.read(Link::Site), c.site);
    EXPECT_EQ(pauses, c.pauses);
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), c.pauses.size() + 1);
    for (const QByteArray& request : requests)
        EXPECT_EQ(request, expectedRequest(server.port()));
}

const QString help = QStringLiteral("http://s.example/help");
const QString faq = QStringLiteral("http://s.example/faq");
const QString site = QStringLiteral("http://s.example/");

INSTANTIATE_TEST_SUITE_P(
    Documents, LookupTest,
    ::testing::Values(
        LookupCase{"Good", {json(goodDocument)}, help, faq, site, {}},
        LookupCase{"LeadingSpaceAndTrailingText",
                   {json(" \r\n\t" + goodDocument + " ]]not json{")},
                   help,
                   faq,
                   site,
                   {}},
        LookupCase{"NotFoundThenGood",
                   {TestHttpServer::answer(404, goodDocument), json(goodDocument)},
                   help,
                   faq,
                   site,
                   {1}},
        LookupCase{"RedirectIsNotFollowed",
                   {TestHttpServer::answer(302, goodDocument, "application/json", "Location: /vexo.json\r\n"),
                    json(goodDocument)},
                   help,
                   faq,
                   site,
                   {1}},
        LookupCase{"EmptyAndHtmlThenGood",
                   {json(""), TestHttpServer::answer(200, "<html><body>{}</body></html>", "text/html"),
                    json(goodDocument)},
                   help,
                   faq,
                   site,
                   {1, 2}},
        // A document cut short yields nothing, not the links read before the cut.
        LookupCase{"TruncatedThenMissingFaq",
                   {json(R"({"helpURL":"t","faqURL":"t","siteURL":"t")"), json(R"({"helpURL":"g"})")},
                   QStringLiteral("g"),
                   {},
                   {},
                   {1}},
        LookupCase{"Array", {json(R"([{"helpURL":"a","faqURL":"b","siteURL":"c"}])")}, {}, {}, {}, {}},
        LookupCase{"String", {json(R"("http://s.example/")")}, {}, {}, {}, {}},
        LookupCase{"Number", {json("42")}, {}, {}, {}, {}},
        LookupCase{"True", {json("true")}, {}, {}, {}, {}},
        LookupCase{"False", {json("false")}, {}, {}, {}, {}},
        LookupCase{"Null", {json("null")}, {}, {}, {}, {}},
        LookupCase{"MissingFaq", {json(R"({"helpURL":"h","siteURL":"s"})")}, QStringLiteral("h"), {}, {}, {}},
        LookupCase{"KeyInOtherCapitals",
                   {json(R"({"helpURL":"h","FaqURL":"f","siteURL":"s"})")},
                   QStringLiteral("h"),
                   {},
                   {},
                   {}},
        LookupCase{
            "RepeatedKeyFirstCounts",
            {json(R"({"helpURL":"first","helpURL":"second","faqURL":null,"faqURL":"later","siteURL":"s"})")},
            QStringLiteral("first"),
            {},
            QStringLiteral("s"),
            {}},
        LookupCase{"NestedKeysDoNotCount",
                   {json(R"({"x":{"helpURL":"inner","faqURL":"inner"},"helpURL":[{"siteURL":"inner"}],)"
                         R"("faqURL":{},"siteURL":"outer"})")},
                   {},
                   {},
                   QStringLiteral("outer"),
                   {}},
        LookupCase{"NumbersAndBooleansAsJsonText",
                   {json(R"({"helpURL":-42,"faqURL":true,"siteURL":2.5})")},
                   QStringLiteral("-42"),
                   QStringLiteral("true"),
                   QStringLiteral("2.5"),
                   {}},
        LookupCase{"Windows1251Charset",
                   {TestHttpServer::answer(200,
                                           "{\"helpURL\":\"http://\xef\xf0\xe8\xec\xe5\xf0.example/\","
                                           "\"faqURL\":\"\",\"siteURL\":\"\xc0\"}",
                                           "application/json; charset=windows-1251")},
                   QStringLiteral(u"http://пример.example/"),
                   {},
                   QStringLiteral(u"А"),
                   {}},
        LookupCase{"NoCharsetUtf8BytesEachOneCharacter",
                   {json("{\"helpURL\":\"\xc3\xa9\",\"faqURL\":\"\xe2\x82\xac\",\"siteURL\":\"x\"}")},
                   QString::fromLatin1("\xc3\xa9"),
                   QString::fromLatin1("\xe2\x82\xac"),
                   QStringLiteral("x"),
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A document with the three links set to `link`, padded with a member nobody reads to exactly `size` bytes.
QByteArray paddedDocument(qsizetype size, const QByteArray& link) {
    const QByteArray head =
        R"({"helpURL":")" + link + R"(","faqURL":")" + link + R"(","siteURL":")" + link + R"(","pad":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// An answer with no length given: the body runs until the server closes the connection.
QByteArray untilClose(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}

const qsizetype mebibyte = 1024 * 1024;

// Oversized bodies fail the attempt, which is retried; numbers beyond a double's range are still JSON.
INSTANTIATE_TEST_SUITE_P(
    HostileDocuments, LookupTest,
    ::testing::Values(
        LookupCase{"OneMebibyteIsRead",
                   {json(paddedDocument(mebibyte, "m"))},
                   QStringLiteral("m"),
                   QStringLiteral("m"),
                   QStringLiteral("m"),
                   {}},
        LookupCase{"TwoMebibytesThenGood",
                   {json(paddedDocument(2 * mebibyte, "big")), json(goodDocument)},
                   help,
                   faq,
                   site,
                   {1}},
        LookupCase{"TwoMebibytesOfUndeclaredLengthThenGood",
                   {untilClose(paddedDocument(2 * mebibyte, "big")), json(goodDocument)},
                   help,
                   faq,
                   site,
                   {1}},
        LookupCase{
            "HugeNumbersAreJson",
            {json(R"({"version":1e400,"n":[-1e999,{"x":1E+400},2e-400],"helpURL":"http://s.example/help",)"
                  R"("faqURL":"1e400 stays","siteURL":1e400})"),
             json(goodDocument)},
            help,
            QStringLiteral("1e400 stays"),
            QStringLiteral("1e400"),
            {}},
        LookupCase{"HugeNumberAsTheDocumentIsNoObject", {json("-1e400"), json(goodDocument)}, {}, {}, {}, {}},
        LookupCase{"HugeNumberAsAKeyIsNotJson",
                   {json(R"({1e400:1,"helpURL":"k","faqURL":"k","siteURL":"k"})"), json(goodDocument)},
                   help,
                   faq,
                   site,
                   {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real thing: a detached thread started the way the main window starts it, filling the process links.
TEST(WebLinkLookupThread, FillsTheProcessLinksInTheBackground) {
    TestHttpServer server({TestHttpServer::answer(404, ""), json(goodDocument)});
    WebLinksSettings settings;
    settings.documentUrl = server.url();
    weblinks::startWebLinkLookup(settings);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (weblinks::SiteUrl().isEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(weblinks::HelpUrl(), help);
    EXPECT_EQ(weblinks::FaqUrl(), faq);
    EXPECT_EQ(weblinks::SiteUrl(), site);
}

} // namespace
