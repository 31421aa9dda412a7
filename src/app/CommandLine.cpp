#include "app/CommandLine.h"

#include "formats/BackupConversion.h"
#include "text/LocalPath.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "unknown"
#endif

namespace {

constexpr int kExitDone = 0;
constexpr int kExitError = 1;
constexpr int kExitTruncated = 2;
constexpr int kExitInterrupted = 130;

const QString kConvert = QStringLiteral("convert");

struct Parser {
    QCommandLineParser parser;
    Parser() {
        parser.setApplicationDescription(QStringLiteral(
            "Reads, searches, prints and exports a backup of a phone's SMS messages.\n"
            "FILE may be a Quillet backup, the phone's own message database or an XML backup;\n"
            "the last two are offered for conversion into a Quillet backup."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(QCommandLineOption(
            kConvert, QStringLiteral("Make a Quillet backup at DEST from SOURCE (the phone's own message "
                                     "database or an XML backup), with no window. DEST must not exist. Exit "
                                     "status: 0 done, 1 error, 2 the source ends early (the messages before "
                                     "that are kept).")));
        parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to open."),
                                     QStringLiteral("[FILE | --convert SOURCE DEST]"));
    }
};

// Cancels the running conversion on Ctrl+C, so that its temporary file goes.
std::atomic<BackupConversion*> g_running{nullptr};

extern "C" void interrupt(int) {
    if (BackupConversion* conversion = g_running.load())
        conversion->cancel();
}

void printError(const QString& text) {
    std::fprintf(stderr, "quillet: %s\n", displayLocalPath(text).toLocal8Bit().constData());
}

int convert(const QString& source, const QString& destination) {
    BackupConversion conversion(source, destination);
    conversion.setOnTruncation(BackupConversion::OnTruncation::Keep);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    int shown = -1;
    if (terminal) {
        conversion.setProgressCallback([&shown](double fraction) {
            const int percent = static_cast<int>(fraction * 100);
            if (percent != shown) {
                shown = percent;
                std::fprintf(stderr, "\rConverting... %3d%%", percent);
                std::fflush(stderr);
            }
        });
    }
    g_running.store(&conversion);
    auto* previous = std::signal(SIGINT, &interrupt);
    const ConversionResult result = conversion.run();
    std::signal(SIGINT, previous);
    g_running.store(nullptr);
    if (terminal && shown >= 0)
        std::fputc('\n', stderr);

    switch (result.status) {
    case ConversionResult::Status::Failed:
        printError(QStringLiteral("%1: %2").arg(source, result.error));
        return kExitError;
    case ConversionResult::Status::Cancelled:
        printError(QStringLiteral("interrupted; %1 was not written").arg(destination));
        return kExitInterrupted;
    case ConversionResult::Status::Truncated:
        printError(QStringLiteral("%1: %2; they are kept in %3").arg(source, result.error, destination));
        break;
    case ConversionResult::Status::Done:
        break;
    }
    std::printf("%lld messages, %lld conversations\n", static_cast<long long>(result.messages),
                static_cast<long long>(result.conversations));
    std::fflush(stdout);
    return result.status == ConversionResult::Status::Truncated ? kExitTruncated : kExitDone;
}

} // namespace

bool runsWithoutWindow(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--convert") || argument == QLatin1String("--help") ||
            argument == QLatin1String("-h") || argument == QLatin1String("--help-all") ||
            argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return true;
    }
    return false;
}

CommandLineRequest parseCommandLine(const QStringList& arguments) {
    Parser p;
    CommandLineRequest request;
    if (!p.parser.parse(arguments)) {
        request.action = CommandLineRequest::Action::Error;
        request.error = p.parser.errorText();
        return request;
    }
    if (p.parser.isSet(QStringLiteral("help")) || p.parser.isSet(QStringLiteral("help-all"))) {
        request.action = CommandLineRequest::Action::Help;
        return request;
    }
    if (p.parser.isSet(QStringLiteral("version"))) {
        request.action = CommandLineRequest::Action::Version;
        return request;
    }
    const QStringList positional = p.parser.positionalArguments();
    if (p.parser.isSet(kConvert)) {
        if (positional.size() != 2) {
            request.action = CommandLineRequest::Action::Error;
            request.error = QStringLiteral("--convert needs a SOURCE and a DEST");
            return request;
        }
        request.action = CommandLineRequest::Action::Convert;
        request.source = positional[0];
        request.destination = positional[1];
        return request;
    }
    if (positional.size() > 1) {
        request.action = CommandLineRequest::Action::Error;
        request.error = QStringLiteral("only one FILE can be opened");
        return request;
    }
    request.file = positional.value(0);
    return request;
}

int runWithoutWindow(const CommandLineRequest& request) {
    switch (request.action) {
    case CommandLineRequest::Action::Help: {
        Parser p;
        std::fputs(p.parser.helpText().toLocal8Bit().constData(), stdout);
        return kExitDone;
    }
    case CommandLineRequest::Action::Version:
        std::printf("%s %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                    QUILLET_VERSION);
        return kExitDone;
    case CommandLineRequest::Action::Convert:
        return convert(request.source, request.destination);
    case CommandLineRequest::Action::Error:
        printError(request.error + QStringLiteral(" (see quillet --help)"));
        return kExitError;
    case CommandLineRequest::Action::OpenWindow:
        break;
    }
    return kExitError;
}
