#include "TestHttpServer.h"

#include "weblinks/WebLinks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

const char urlVariable[] = "QUILLET_WEBLINKS_HANGING_URL";

// Run only as a child of the test below: starts the lookup against a server that never answers, waits
// until the parent has seen the request arrive, then lets the program end while the request hangs.
TEST(WebLinkExit, DISABLED_ChildStartsLookupAndReturns) {
    weblinks::WebLinksSettings settings;
    settings.documentUrl = qEnvironmentVariable(urlVariable);
    ASSERT_FALSE(settings.documentUrl.isEmpty());
    weblinks::startWebLinkLookup(settings);
    std::string line;
    std::getline(std::cin, line);
}

TEST(WebLinkExit, ProgramEndsAtOnceWhileARequestHangs) {
    TestHttpServer server({std::nullopt});
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(urlVariable), server.url());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=WebLinkExit.DISABLED_ChildStartsLookupAndReturns")});
    ASSERT_TRUE(child.waitForStarted());

    const bool requested = server.waitForRequests(1);
    // The lookup is neither kept nor waited for: the program ends as soon as
    // its own work is done. Its end takes a moment (the test framework's
    // report, the sanitizers' check at exit), far less than this.
    constexpr qint64 kPromptExitMs = 1000;
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    child.write("\n");
    child.closeWriteChannel();
    const bool ended = child.waitForFinished(60000);
    const qint64 exitMs = sinceReturn.elapsed();
    if (!ended)
        child.kill();
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    ASSERT_TRUE(requested) << output.toStdString();
    ASSERT_TRUE(ended) << "the program waited for the hanging lookup";
    EXPECT_LT(exitMs, kPromptExitMs) << "the program waited for the hanging lookup";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains("Sanitizer") || output.contains("runtime error")) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
