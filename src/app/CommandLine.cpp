#include "app/CommandLine.h"

#include "app/ConversationExportCommand.h"
#include "formats/BackupConversion.h"
#include "text/LocalPath.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iterator>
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
const QString kConversation = QStringLiteral("conversation");
const QString kExportConversation = QStringLiteral("export-conversation");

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
            kConvert,
            QStringLiteral(
                "Make a Quillet backup at DEST from SOURCE (the phone's own message "
                "database or an XML backup), with no window. DEST must not exist. Exit "
                "status: 0 done, 1 error, 2 the source ends early (the messages before "
                "that are kept), 128 and the signal's number when stopped by Ctrl+C, SIGTERM or SIGHUP "
                "(nothing is left behind).")));
        parser.addOption(QCommandLineOption(
            kConversation,
            QStringLiteral(
                "With FILE: show the conversation with ADDRESS (as the tree lists it) in its own window."),
            QStringLiteral("ADDRESS")));
        parser.addOption(QCommandLineOption(
            kExportConversation,
            QStringLiteral("Write the conversation with ADDRESS (as the tree lists it) in the backup FILE "
                           "to OUT, a web page (.html) or a PDF (.pdf), with no window. OUT must not exist. "
                           "Exit status: 0 done, 1 error, 128 and the signal's number when stopped (nothing "
                           "is left behind).")));
        parser.addPositionalArgument(
            QStringLiteral("FILE"), QStringLiteral("The file to open."),
            QStringLiteral("[FILE | --convert SOURCE DEST | --export-conversation FILE ADDRESS OUT]"));
    }
};

// Cancels the running conversion on Ctrl+C, on a request to end (SIGTERM, as
// `kill` and the system's shutdown send) and when the terminal goes (SIGHUP),
// so that its temporary file goes in every case.
std::atomic<BackupConversion*> g_running{nullptr};
std::atomic<int> g_stoppedBy{0};

extern "C" void interrupt(int signal) {
    g_stoppedBy.store(signal);
    if (BackupConversion* conversion = g_running.load())
        conversion->cancel();
}

constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

// Options the window toolkit takes for itself before the program sees its
// arguments: those followed by a value, and those on their own. Either may
// start with one dash or two.
const char* const kToolkitValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "title",         "icon",   "name",
};
const char* const kToolkitFlags[] = {
    "reverse", "widgetcount", "testability", "qdevel", "qdebug", "nograb", "dograb", "sync",
};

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
    g_stoppedBy.store(0);
    void (*previous[std::size(kStopSignals)])(int) = {};
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        previous[i] = std::signal(kStopSignals[i], &interrupt);
    const ConversionResult result = conversion.run();
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        std::signal(kStopSignals[i], previous[i]);
    g_running.store(nullptr);
    if (terminal && shown >= 0)
        std::fputc('\n', stderr);

    switch (result.status) {
    case ConversionResult::Status::Failed:
        printError(QStringLiteral("%1: %2").arg(source, result.error));
        return kExitError;
    case ConversionResult::Status::Cancelled:
        printError(QStringLiteral("interrupted; %1 was not written").arg(destination));
        // The shell's way to say which signal ended a program: 128 and its number.
        return g_stoppedBy.load() ? 128 + g_stoppedBy.load() : kExitInterrupted;
    case ConversionResult::Status::Truncated:
        printError(QStringLiteral("%1: %2; they are kept in %3").arg(source, result.error, destination));
        break;
    case ConversionResult::Status::Done:
        break;
    }
    // The counts first, as scripts read them, then anything the user should know.
    QString closing =
        QStringLiteral("%1 messages, %2 conversations").arg(result.messages).arg(result.conversations);
    for (const QString& note : result.notes())
        closing += QStringLiteral("; ") + note;
    std::printf("%s\n", closing.toLocal8Bit().constData());
    std::fflush(stdout);
    return result.status == ConversionResult::Status::Truncated ? kExitTruncated : kExitDone;
}

QStringList withoutToolkitOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            kept << arguments.mid(i);
            break;
        }
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const auto named = [&name](const char* option) { return name == QLatin1String(option); };
        if (std::any_of(std::begin(kToolkitValueOptions), std::end(kToolkitValueOptions), named)) {
            ++i; // and its value
            continue;
        }
        if (std::any_of(std::begin(kToolkitFlags), std::end(kToolkitFlags), named) ||
            name.startsWith(QLatin1String("qmljsdebugger=")) || name.startsWith(QLatin1String("style=")) ||
            name.startsWith(QLatin1String("stylesheet=")))
            continue;
        kept << argument;
    }
    return kept;
}

} // namespace

bool runsWithoutWindow(const QStringList& arguments) {
    return parseCommandLine(arguments).action != CommandLineRequest::Action::OpenWindow;
}

CommandLineRequest parseCommandLine(const QStringList& arguments) {
    Parser p;
    CommandLineRequest request;
    if (!p.parser.parse(withoutToolkitOptions(arguments))) {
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
    if (p.parser.isSet(kExportConversation)) {
        request.action = CommandLineRequest::Action::Error;
        if (positional.size() != 3)
            request.error = QStringLiteral("--export-conversation needs a FILE, an ADDRESS and an OUT file");
        else if (!isConversationExportName(positional[2]))
            request.error = QStringLiteral("--export-conversation writes a web page (.html) or a PDF (.pdf)");
        else
            request.action = CommandLineRequest::Action::ExportConversation;
        request.file = positional.value(0);
        request.address = positional.value(1);
        request.destination = positional.value(2);
        return request;
    }
    if (positional.size() > 1) {
        request.action = CommandLineRequest::Action::Error;
        request.error = QStringLiteral("only one FILE can be opened");
        return request;
    }
    request.file = positional.value(0);
    if (p.parser.isSet(kConversation)) {
        if (request.file.isEmpty()) {
            request.action = CommandLineRequest::Action::Error;
            request.error = QStringLiteral("--conversation needs a FILE");
            return request;
        }
        request.conversation = p.parser.value(kConversation);
    }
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
    case CommandLineRequest::Action::ExportConversation:
        return exportConversationCommand(request.file, request.address, request.destination);
    case CommandLineRequest::Action::Error:
        printError(request.error + QStringLiteral(" (see quillet --help)"));
        return kExitError;
    case CommandLineRequest::Action::OpenWindow:
        break;
    }
    return kExitError;
}
