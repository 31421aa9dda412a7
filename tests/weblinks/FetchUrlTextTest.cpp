#include "ExpectedRequest.h"
#include "TestHttpServer.h"

#include "weblinks/FetchUrlText.h"

#include <gtest/gtest.h>

using weblinks::FetchUrlText;

namespace {

struct FetchCase {
    const char* name;
    QByteArray answer;
    QString expected;
};

void PrintTo(const FetchCase& c, std::ostream* os) {
    *os << c.name;
}

class FetchUrlTextTest : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchUrlTextTest, SendsOneExactRequestAndDecodesTheBody) {
    TestHttpServer server({GetParam().answer});
    EXPECT_EQ(FetchUrlText(server.url()), GetParam().expected);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "a redirect must not be followed";
    EXPECT_EQ(requests[0], expectedRequest(server.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FetchUrlTextTest,
    ::testing::Values(
        FetchCase{"Ok", TestHttpServer::answer(200, R"({"a":1})"), QStringLiteral(R"({"a":1})")},
        FetchCase{"Created", TestHttpServer::answer(201, "made"), QStringLiteral("made")},
        FetchCase{"NotFound", TestHttpServer::answer(404, "not here"), QString()},
        FetchCase{"ServerError", TestHttpServer::answer(500, "broken"), QString()},
        FetchCase{"Redirect", TestHttpServer::answer(302, "moved", "text/plain", "Location: /elsewhere\r\n"),
                  QString()},
        FetchCase{"EmptyOk", TestHttpServer::answer(200, ""), QString()},
        FetchCase{"Windows1251",
                  TestHttpServer::answer(200, "\xcf\xf0\xe8\xe2\xe5\xf2", "text/plain; charset=windows-1251"),
                  QStringLiteral(u"Привет")},
        FetchCase{"QuotedCharset",
                  TestHttpServer::answer(200, "caf\xc3\xa9", "text/plain; Charset=\"UTF-8\""),
                  QStringLiteral(u"café")},
        FetchCase{"NoCharsetIsByteForByte",
                  TestHttpServer::answer(200, "caf\xc3\xa9 \xf0\x9f\x98\x80", "text/plain"),
                  QString::fromLatin1("caf\xc3\xa9 \xf0\x9f\x98\x80")},
        FetchCase{"UnknownCharsetIsByteForByte",
                  TestHttpServer::answer(200, "caf\xc3\xa9", "text/plain; charset=x-no-such-set"),
                  QString::fromLatin1("caf\xc3\xa9")},
        FetchCase{"NoContentType", TestHttpServer::answer(200, "\xe9t\xe9", {}),
                  QString::fromLatin1("\xe9t\xe9")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FetchUrlTextFailures, GiveTheEmptyText) {
    quint16 closedPort = 0;
    {
        TestHttpServer gone({TestHttpServer::answer(200, "x")});
        closedPort = gone.port();
    }
    EXPECT_EQ(FetchUrlText(QStringLiteral("http://127.0.0.1:%1/vexo.json").arg(closedPort)), QString());
    EXPECT_EQ(FetchUrlText(QStringLiteral("file:///etc/hostname")), QString());
    EXPECT_EQ(FetchUrlText(QStringLiteral("not an address")), QString());
    EXPECT_EQ(FetchUrlText(QString()), QString());
}

} // namespace

namespace {

TEST(FetchUrlTextProxy, TheEnvironmentsProxyIsNeverUsed) {
    TestHttpServer server({TestHttpServer::answer(200, "direct")});
    const QByteArray unused =
        QStringLiteral("http://127.0.0.1:%1").arg(server.port() == 9 ? 10 : 9).toLatin1();
    const char* variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : variables)
        qputenv(name, unused);
    const QString text = FetchUrlText(server.url());
    for (const char* name : variables)
        qunsetenv(name);
    EXPECT_EQ(text, QStringLiteral("direct"));
}

} // namespace
