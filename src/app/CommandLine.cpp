/*
 * Turns the raw arguments into a CommandLineRequest and carries out the requests that need no
 * window. parseCommandLine first drops the window toolkit's own options, parses the rest with the
 * options Parser declares, then checks option combinations in a fixed order: help, version, the
 * convert/extract clash, merge, dry-run, from/to, the two-path commands, contacts/password-file,
 * the conversation export, and a single FILE. runWithoutWindow sends each action to its own
 * function. Each of these opens its input, runs the work through runFromTerminal or the same
 * pattern (progress on a terminal, the stop signals cancelling), prints failures on stderr through
 * printError and a closing line on stdout, and returns one of the k exit statuses.
 */
#include "app/CommandLine.h"

#include "app/ConversationExportCommand.h"
#include "app/StopSignals.h"
#include "formats/BackupConversion.h"
#include "formats/SourceKind.h"
#include "formats/iphone/IphoneBackup.h"
#include "formats/merge/BackupMerge.h"
#include "output/AttachmentExport.h"
#include "output/PhoneXmlExport.h"
#include "platform/Console.h"
#include "platform/LocalPath.h"
#include "platform/PasswordPrompt.h"
#include "store/BackupDetails.h"
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "text/TextRules.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>

#ifndef QUILLET_VERSION
// The text --version prints after the application name when the build defines no version.
#define QUILLET_VERSION "unknown"
#endif

namespace {

// Exit statuses returned by the commands; kExitTruncated is returned only by convert.
constexpr int kExitDone = 0;
constexpr int kExitError = 1;
constexpr int kExitTruncated = 2;
// Never returned as is: every stopped command hands it to StopSignals::exitStatus and returns what
// that gives.
constexpr int kExitInterrupted = 130;

// Each name both declares its option in Parser and is used to query the parsed result, so renaming
// one here renames the option everywhere, including in the help text.
const QString kConvert = QStringLiteral("convert");
const QString kExtract = QStringLiteral("extract-attachments");
const QString kContacts = QStringLiteral("contacts");
const QString kPasswordFile = QStringLiteral("password-file");
const QString kConversation = QStringLiteral("conversation");
const QString kExportConversation = QStringLiteral("export-conversation");
const QString kExportXml = QStringLiteral("export-xml");
const QString kMerge = QStringLiteral("merge");
const QString kDryRun = QStringLiteral("dry-run");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");

// --from and --to into `period`; what is wrong with them, or empty.
QString parsePeriod(const QCommandLineParser& parser, ExportPeriod& period) {
    // Checks --from, then --to. The first one given whose text parsePeriodDay rejects ends the
    // loop with its message, and the other is then not looked at.
    for (const QString& option : {kFrom, kTo}) {
        if (!parser.isSet(option))
            continue;
        const QString text = parser.value(option);
        const std::optional<QDate> day = parsePeriodDay(text);
        if (!day)
            return QStringLiteral("--%1 takes a day as YYYY-MM-DD, not %2").arg(option, text);
        (option == kFrom ? period.first : period.last) = day;
    }
    // Both days parsed: ExportPeriod's own check of the pair decides, and an empty string means
    // the period is usable.
    return period.error();
}

// Declares every option in one place. It is built once to parse and once more in runWithoutWindow
// for the help text, so both always show the same options.
struct Parser {
    QCommandLineParser parser;
    Parser() {
        parser.setApplicationDescription(QStringLiteral(
            "Reads, searches, prints and exports a backup of a phone's SMS messages.\n"
            "FILE may be a Quillet backup, the phone's own message database or an XML backup;\n"
            "the last two are offered for conversion into a Quillet backup."));
        // Adds --help and --help-all; parseCommandLine checks both names.
        parser.addHelpOption();
        parser.addVersionOption();
        // This option and the other commands with no value name are plain switches; their paths
        // come from the positional arguments, not from an option value.
        parser.addOption(QCommandLineOption(
            kConvert,
            QStringLiteral(
                "Make a Quillet backup at DEST from SOURCE (the phone's own message "
                "database, an XML backup, an iPhone's sms.db, or an iPhone backup folder "
                "or its Manifest.db), with no window. DEST must not exist. Exit "
                "status: 0 done, 1 error, 2 the source ends early (the messages before "
                "that are kept), 128 and the signal's number when stopped by Ctrl+C, SIGTERM or SIGHUP "
                "(nothing is left behind).")));
        parser.addOption(QCommandLineOption(
            kExtract,
            QStringLiteral("Save the attachments (pictures, clips, contact cards...) of the Quillet "
                           "backup BACKUP as files in FOLDER, with no window. FOLDER is made when it "
                           "is not there; no file in it is ever replaced. Exit status: 0 done (also "
                           "when the backup keeps no attachments), 1 error, 128 and the signal's "
                           "number when stopped.")));
        // Has a value name, so it takes a value; given more than once, parser.values collects
        // every value in order.
        parser.addOption(QCommandLineOption(
            kContacts,
            QStringLiteral("With --convert: take people's names and pictures from FILE, a vCard file "
                           "(.vcf) or the phone's contacts2.db; may be given more than once. Without it, "
                           "a contacts2.db beside the phone's message database is read."),
            QStringLiteral("FILE")));
        parser.addOption(QCommandLineOption(
            kPasswordFile,
            QStringLiteral("With --convert: the password of an encrypted iPhone backup, the first line of "
                           "FILE, or of standard input when FILE is -. Without it, the password is asked "
                           "for, unseen, when standard input is a terminal. A password is never taken from "
                           "the arguments or the environment."),
            QStringLiteral("FILE")));
        parser.addOption(QCommandLineOption(
            kConversation,
            QStringLiteral(
                "With FILE: show the conversation with ADDRESS (as the tree lists it) in its own window."),
            QStringLiteral("ADDRESS")));
        parser.addOption(QCommandLineOption(
            kExportConversation,
            QStringLiteral(
                "Write the conversation with ADDRESS (as the tree lists it, or by the name it shows "
                "with View > Show names) in the backup FILE "
                "to OUT, a web page (.html) or a PDF (.pdf), with no window. OUT must not exist. "
                "Exit status: 0 done, 1 error, 128 and the signal's number when stopped (nothing "
                "is left behind).")));
        parser.addOption(QCommandLineOption(
            kFrom,
            QStringLiteral("With --export-conversation: only the messages from DATE (YYYY-MM-DD) on, the day "
                           "as the times are shown (the local time zone)."),
            QStringLiteral("DATE")));
        parser.addOption(QCommandLineOption(
            kTo,
            QStringLiteral("With --export-conversation: only the messages up to DATE (YYYY-MM-DD), the "
                           "whole day included."),
            QStringLiteral("DATE")));
        parser.addOption(QCommandLineOption(
            kExportXml,
            QStringLiteral("Write every message of the Quillet backup BACKUP to OUT.xml as the XML backup "
                           "that the phone's SMS backup-and-restore app restores, with no window. OUT.xml "
                           "must not exist. Exit status: 0 done, 1 error, 128 and the signal's number when "
                           "stopped (nothing is left behind).")));
        parser.addOption(QCommandLineOption(
            kMerge,
            QStringLiteral(
                "Join the SOURCEs (any kinds --convert reads, and Quillet backups) into a new Quillet "
                "backup OUT, each message once, with no window. OUT must not exist. Exit status as "
                "--convert: 0 done, 1 error (a source that cannot be read to its end stops the merge), "
                "128 and the signal's number when stopped (nothing is left behind).")));
        parser.addOption(QCommandLineOption(
            kDryRun, QStringLiteral("With --merge: say what the merge would keep, and write nothing.")));
        // A single positional is declared; its syntax text lists how many positionals each command
        // expects, and parseCommandLine counts them itself.
        parser.addPositionalArgument(
            QStringLiteral("FILE"), QStringLiteral("The file to open."),
            QStringLiteral(
                "[FILE | --convert SOURCE DEST | --extract-attachments "
                "BACKUP FOLDER | --export-conversation FILE ADDRESS OUT | --export-xml BACKUP OUT.xml | "
                "--merge [--dry-run] OUT SOURCE SOURCE...]"));
    }
};

// "Converting...  42%" on stderr while it is a terminal, on one line that
// ends when the work does.
class TerminalProgress {
public:
    // Whether stderr is a terminal is settled once, at construction.
    explicit TerminalProgress(const char* doing) : m_doing(doing), m_terminal(standardErrorIsTerminal()) {}
    // Ends the progress line only when at least one percentage was printed, so a run with no
    // terminal or no progress writes no stray newline.
    ~TerminalProgress() {
        if (m_shown >= 0)
            std::fputc('\n', stderr);
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Off a terminal the callback is empty, so the work is handed no progress function at all. The
    // lambda captures this, so it must not be called after this object is destroyed.
    std::function<void(double)> callback() {
        if (!m_terminal)
            return {};
        return [this](double fraction) {
            // The fraction is truncated, so 0.429 shows as 42. A line is written only when the
            // whole percentage changes: at most 101 writes however often the work reports.
            const int percent = static_cast<int>(fraction * 100);
            if (percent != m_shown) {
                m_shown = percent;
                // The carriage return rewrites the same line, and the width of 3 keeps " 5%" and "
                // 42%" the same length, so a shorter number leaves no leftover digits.
                std::fprintf(stderr, "\r%s %3d%%", m_doing, percent);
                std::fflush(stderr);
            }
        };
    }

private:
    const char* m_doing;
    bool m_terminal;
    int m_shown = -1;
};

// Runs `work` (through `run`) with its progress on a terminal and the stop
// signals cancelling it.
template <class Work, class Run> auto runFromTerminal(const char* doing, Work& work, const Run& run) {
    // Declared before the stop signals, so it is destroyed after them and its closing newline
    // comes after the work has fully ended.
    TerminalProgress progress(doing);
    work.setProgressCallback(progress.callback());
    // The handler has no captures and gets the work through the void pointer; it calls cancel() on
    // that work. The signals stay attached only for this call.
    const StopSignals stop([](void* running) { static_cast<Work*>(running)->cancel(); }, &work);
    auto result = run();
    // Drops the callback before progress is destroyed, because the callback refers to progress.
    work.setProgressCallback({});
    return result;
}

// Options the window toolkit takes for itself before the program sees its
// arguments: those followed by a value, and those on their own. Either may
// start with one dash or two.
const char* const kToolkitValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "title",         "icon",   "name",
};
// Toolkit options that stand alone and take no value.
const char* const kToolkitFlags[] = {
    "reverse", "widgetcount", "testability", "qdevel", "qdebug", "nograb", "dograb", "sync",
};

// Every error line starts with "quillet: " and goes through displayLocalPath before being encoded
// in the local 8-bit encoding.
void printError(const QString& text) {
    std::fprintf(stderr, "quillet: %s\n", displayLocalPath(text).toLocal8Bit().constData());
}

// The first line of `file` (standard input for "-"), without its line end,
// into the conversion; false with `why` said when it cannot be read. The
// bytes read are wiped.
bool readPassword(const QString& file, BackupConversion& conversion, QString& why) {
    // "-" means standard input; any other name must open as a regular file through
    // openRegularFile, which may give its own reason.
    QFile in;
    if (file == QLatin1String("-") ? !in.open(stdin, QIODevice::ReadOnly)
                                   : !openRegularFile(in, file, QIODevice::ReadOnly, &why)) {
        // When openRegularFile gave no reason, or for standard input, the device's error text is
        // the reason.
        if (why.isEmpty())
            why = in.errorString();
        return false;
    }
    // Reads at most 64 KiB of the first line; anything after it is never read.
    QByteArray line = in.readLine(64 * 1024);
    // Strips any run of trailing \n and \r, so a file saved with CRLF line ends gives the same
    // password. Other whitespace stays part of it.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    conversion.setPassword(line);
    // The local copy is wiped once it has been handed to the conversion.
    iphone::wipeBytes(line);
    return true;
}

// Builds the conversion, gives it a password and contact files when there are any, runs it, and
// maps its status to the exit status and output.
int convert(const CommandLineRequest& request) {
    const QString& source = request.source;
    const QString& destination = request.destination;
    BackupConversion conversion(source, destination);
    // Keep makes a source that ends early come back as Truncated with the messages before that
    // point written, rather than as a failure.
    conversion.setOnTruncation(BackupConversion::OnTruncation::Keep);
    // Reads a password file only when one was named; `why` is scoped to this check.
    if (QString why;
        !request.passwordFile.isEmpty() && !readPassword(request.passwordFile, conversion, why)) {
        printError(QStringLiteral("the password file %1 cannot be read: %2").arg(request.passwordFile, why));
        return kExitError;
    }
    // Without a file, a person at a terminal types the password, unseen.
    if (QByteArray typed;
        request.passwordFile.isEmpty() && standardInputIsTerminal() && identifySource(source).encrypted &&
        readPasswordFromTerminal(QStringLiteral("Password of %1: ").arg(displayLocalPath(source)), typed)) {
        conversion.setPassword(typed);
        iphone::wipeBytes(typed);
    }
    // Contact files are set only when --contacts was given at all, so without it the conversion
    // keeps its own default.
    if (request.contactFilesGiven)
        conversion.setContactFiles(request.contactFiles);
    const ConversionResult result =
        runFromTerminal("Converting...", conversion, [&conversion] { return conversion.run(); });

    switch (result.status) {
    case ConversionResult::Status::Failed:
        // A missing password: say how to give one.
        printError(QStringLiteral("%1: %2%3")
                       .arg(source, result.error,
                            result.error == QLatin1String(IphoneBackup::noPassword())
                                ? QStringLiteral("; give it with --password-file FILE (its first line), or "
                                                 "--password-file - to read it from standard input")
                                : QString()));
        return kExitError;
    case ConversionResult::Status::Cancelled:
        printError(QStringLiteral("interrupted; %1 was not written").arg(destination));
        return StopSignals::exitStatus(kExitInterrupted);
    case ConversionResult::Status::Truncated:
        // Truncated is reported on stderr but does not return; it goes on to print the counts and
        // ends with kExitTruncated.
        printError(QStringLiteral("%1: %2; they are kept in %3").arg(source, result.error, destination));
        break;
    case ConversionResult::Status::Done:
        break;
    }
    // The counts first, as scripts read them, then anything the user should know.
    QString closing = QStringLiteral("%1, %2").arg(
        TextRules::counted(result.messages, "message", "messages"),
        TextRules::counted(result.conversations, "conversation", "conversations"));
    // Each note from the result follows, separated by "; ".
    for (const QString& note : result.notes())
        closing += QStringLiteral("; ") + note;
    std::printf("%s\n", closing.toLocal8Bit().constData());
    std::fflush(stdout);
    // Only Truncated and Done reach here.
    return result.status == ConversionResult::Status::Truncated ? kExitTruncated : kExitDone;
}

// Joins the sources into a new backup; the closing line says how many
// messages came from how many sources and what became of them.
int merge(const CommandLineRequest& request) {
    // The sources are passed in the order given on the command line.
    BackupMerge merging(request.sources, request.destination);
    merging.setDryRun(request.dryRun);
    // Merging has no truncated case: any failure, including a source that ends early, comes back
    // as Failed.
    const MergeResult result = runFromTerminal("Merging...", merging, [&merging] { return merging.run(); });
    switch (result.status) {
    case MergeResult::Status::Failed:
        printError(QStringLiteral("%1; %2 was not written").arg(result.error, request.destination));
        return kExitError;
    case MergeResult::Status::Cancelled:
        printError(QStringLiteral("interrupted; %1 was not written").arg(request.destination));
        return StopSignals::exitStatus(kExitInterrupted);
    case MergeResult::Status::Done:
        break;
    }
    // The whole summary goes through displayLocalPath, as paths may appear in it.
    QString closing = result.summary();
    // The dry-run note is added only after a Done merge; Failed and Cancelled returned above.
    if (request.dryRun)
        closing += QStringLiteral("; nothing was written (a dry run)");
    std::printf("%s\n", displayLocalPath(closing).toLocal8Bit().constData());
    std::fflush(stdout);
    return kExitDone;
}

// Whether an open failure is prefixed with the backup's path.
enum class NameTheBackup { No, Yes };

// `backup` opened as a Quillet backup; null once the reason is printed: a
// file of another kind is to be converted first (`then` says what to do
// with the new backup), or it cannot be opened (SQLite's reason, after the
// backup's name with NameTheBackup::Yes).
std::unique_ptr<ReaderConnection> openQuilletBackup(const QString& backup, const char* then,
                                                    NameTheBackup name) {
    // Sources of any kind other than QuilletBackup and Unsupported are refused with a hint.
    // Unsupported is let through, so a file that is no backup at all gets SQLite's own reason
    // below.
    if (const SourceKind kind = identifySource(backup).kind;
        kind != SourceKind::QuilletBackup && kind != SourceKind::Unsupported) {
        // %1 is used twice, for the name in the message and in the suggested --convert command.
        // `then` is appended as given, so it starts with its own space or is empty.
        printError(QStringLiteral("%1 is %2, not a Quillet backup; convert it first (--convert %1 NEW.db)%3")
                       .arg(backup, describeSourceKind(kind), QLatin1String(then)));
        return nullptr;
    }
    try {
        // Opening failure is reported by ReaderConnection throwing DatabaseError; its message is
        // the reason printed.
        return std::make_unique<ReaderConnection>(backup);
    } catch (const DatabaseError& failure) {
        const QString reason = QString::fromUtf8(failure.what());
        printError(name == NameTheBackup::Yes ? QStringLiteral("%1: %2").arg(backup, reason) : reason);
        return nullptr;
    }
}

// Saves every attachment of `backup` into `folder`. The folder is made when
// it is not there, but not for a backup that keeps no attachments at all.
int extractAttachments(const QString& backup, const QString& folder) {
    // A file of another kind keeps its attachments its own way: they are read
    // once it is converted.
    const std::unique_ptr<ReaderConnection> reader =
        openQuilletBackup(backup, " and save the attachments of the new backup", NameTheBackup::No);
    // The reason has already been printed by openQuilletBackup.
    if (!reader)
        return kExitError;
    // A backup without attachments ends here with exit 0, before the folder is looked at, so no
    // folder is made for it.
    if (!BackupDetails(reader->handle()).available()) {
        std::printf("0 files written: %s keeps no attachments (it was made without them)\n",
                    displayLocalPath(backup).toLocal8Bit().constData());
        return kExitDone;
    }
    // `folder` is expected to be a folder, or nothing yet.
    const QFileInfo where(folder);
    if (!where.isDir()) {
        QString why;
        // A file, or a symbolic link that does not resolve to a folder (even a dangling one, for
        // which exists() is false), is refused rather than replaced. Otherwise the folder and its
        // parents are made; makeFolders gives an empty reason on success.
        if (where.exists() || where.isSymLink())
            why = QStringLiteral("not a folder");
        else if (const QString reason = makeFolders(folder); !reason.isEmpty())
            why = QStringLiteral("the folder cannot be made: ") + reason;
        if (!why.isEmpty()) {
            printError(QStringLiteral("%1: %2").arg(folder, why));
            return kExitError;
        }
    }
    // The export reads through the same connection that passed the check above.
    AttachmentExport extraction(reader->handle(), folder);
    const AttachmentExportResult result =
        runFromTerminal("Saving attachments...", extraction, [&extraction] { return extraction.saveAll(); });
    // The count of files written comes first in every outcome below, with the folder's path after
    // it.
    const QString written = QStringLiteral("%1 written in %2")
                                .arg(TextRules::counted(result.files.size(), "file", "files"), folder);
    // Cancellation is checked before an error, so a stopped run is reported as stopped even when
    // it also carries an error.
    if (result.cancelled) {
        printError(QStringLiteral("interrupted; %1").arg(written));
        return StopSignals::exitStatus(kExitInterrupted);
    }
    // An error still reports how many files were written before it.
    if (!result.error.isEmpty()) {
        printError(QStringLiteral("%1; %2").arg(result.error, written));
        return kExitError;
    }
    // The count first, as scripts read it, then what was left out.
    QString closing = written;
    // Notes come in a fixed order, the note on attachments without data first, each only when not
    // empty.
    if (const QString note = result.withoutDataNote(); !note.isEmpty())
        closing += QStringLiteral("; ") + note;
    if (const QString note = result.notedNote(); !note.isEmpty())
        closing += QStringLiteral("; ") + note;
    std::printf("%s\n", displayLocalPath(closing).toLocal8Bit().constData());
    std::fflush(stdout);
    return kExitDone;
}

// Writes every message of `backup` as the phone's XML backup `out`.
int exportXml(const QString& backup, const QString& out) {
    // The output is refused before the backup is opened. isSymLink also catches a dangling link,
    // for which exists() is false.
    if (QFileInfo::exists(out) || QFileInfo(out).isSymLink()) {
        printError(QStringLiteral("%1 exists already; it is not replaced").arg(out));
        return kExitError;
    }
    // An empty `then`: the refusal hint ends at the --convert command.
    const std::unique_ptr<ReaderConnection> reader = openQuilletBackup(backup, "", NameTheBackup::Yes);
    if (!reader)
        return kExitError;
    // Reaches the export through options.cancel; the stop signals' handler sets it.
    std::atomic<bool> cancel{false};
    PhoneXmlExportOptions options;
    options.cancel = &cancel;
    TerminalProgress progress("Writing...");
    options.progress = progress.callback();
    PhoneXmlExportResult result;
    {
        const StopSignals stop([](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); },
                               &cancel);
        result = exportPhoneXml(reader->handle(), out, options);
    }
    switch (result.status) {
    case PhoneXmlExportResult::Status::Failed:
        printError(result.error);
        return kExitError;
    case PhoneXmlExportResult::Status::Cancelled:
        printError(QStringLiteral("interrupted; %1 was not written").arg(out));
        return StopSignals::exitStatus(kExitInterrupted);
    case PhoneXmlExportResult::Status::Done:
        break;
    }
    // The message count gets its word from TextRules::counted; the MMS count is the bare number.
    std::printf("%s\n", QStringLiteral("%1 written, %2 of them as MMS")
                            .arg(TextRules::counted(result.messages, "message", "messages"))
                            .arg(result.mms)
                            .toLocal8Bit()
                            .constData());
    std::fflush(stdout);
    return kExitDone;
}

// Drops the toolkit's own options, and the value after each value-taking one, so that
// QCommandLineParser does not report them as unknown.
QStringList withoutToolkitOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The program name and every argument not starting with a dash are kept as they are.
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        // After "--" nothing is looked at: it and everything after it are kept, so a FILE named
        // "-style" can still be given.
        if (argument == QLatin1String("--")) {
            kept << arguments.mid(i);
            break;
        }
        // One or two leading dashes are dropped before matching, so "-style" and "--style" both
        // match "style".
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const auto named = [&name](const char* option) { return name == QLatin1String(option); };
        // The value after the option is skipped too; when the option is the last argument, the
        // loop ends with nothing more dropped.
        if (std::any_of(std::begin(kToolkitValueOptions), std::end(kToolkitValueOptions), named)) {
            ++i; // and its value
            continue;
        }
        // The forms that carry their value after "=" in a single argument are dropped alone.
        if (std::any_of(std::begin(kToolkitFlags), std::end(kToolkitFlags), named) ||
            name.startsWith(QLatin1String("qmljsdebugger=")) || name.startsWith(QLatin1String("style=")) ||
            name.startsWith(QLatin1String("stylesheet=")))
            continue;
        // Any other dash argument is kept, so that the parser can report an unknown option.
        kept << argument;
    }
    return kept;
}

} // namespace

// Every action other than OpenWindow counts, Error, Help and Version included, so that they work
// with no display.
bool runsWithoutWindow(const QStringList& arguments) {
    return parseCommandLine(arguments).action != CommandLineRequest::Action::OpenWindow;
}

CommandLineRequest parseCommandLine(const QStringList& arguments) {
    Parser p;
    CommandLineRequest request;
    // A parse failure, such as an unknown option or a missing value, becomes Error with the
    // parser's own text.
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
    // Checked before --merge, so this pair gets its own message even when --merge is also given.
    if (p.parser.isSet(kConvert) && p.parser.isSet(kExtract)) {
        request.action = CommandLineRequest::Action::Error;
        request.error = QStringLiteral("--convert and --extract-attachments cannot go together");
        return request;
    }
    // The positionals are copied even when the request ends as Error; positional.value(0) gives an
    // empty path when there are none.
    if (p.parser.isSet(kMerge)) {
        request.action = CommandLineRequest::Action::Error;
        if (p.parser.isSet(kConvert) || p.parser.isSet(kExtract) || p.parser.isSet(kExportConversation) ||
            p.parser.isSet(kExportXml) || p.parser.isSet(kPasswordFile))
            request.error = QStringLiteral("--merge goes with no other command");
        else if (positional.size() < 2)
            request.error = QStringLiteral("--merge needs an OUT and a SOURCE or more");
        else
            request.action = CommandLineRequest::Action::Merge;
        request.destination = positional.value(0);
        request.sources = positional.mid(1);
        request.dryRun = p.parser.isSet(kDryRun);
        return request;
    }
    // Reached only without --merge.
    if (p.parser.isSet(kDryRun)) {
        request.action = CommandLineRequest::Action::Error;
        request.error = QStringLiteral("--dry-run goes with --merge");
        return request;
    }
    // Reached only without --merge and --dry-run.
    if ((p.parser.isSet(kFrom) || p.parser.isSet(kTo)) && !p.parser.isSet(kExportConversation)) {
        request.action = CommandLineRequest::Action::Error;
        request.error = QStringLiteral("--from and --to go with --export-conversation");
        return request;
    }
    // The commands that run with no window, each on two paths.
    const struct {
        // A reference to one of the option names declared above, which outlive this table.
        const QString& option;
        CommandLineRequest::Action action;
        const char* needs;
    } commands[] = {
        {kConvert, CommandLineRequest::Action::Convert, "--convert needs a SOURCE and a DEST"},
        {kExtract, CommandLineRequest::Action::ExtractAttachments,
         "--extract-attachments needs a BACKUP and a FOLDER"},
        {kExportXml, CommandLineRequest::Action::ExportXml, "--export-xml needs a BACKUP and an OUT.xml"},
    };
    // The first option set in table order wins, and the others are not checked: with both
    // --extract-attachments and --export-xml given, extraction runs.
    for (const auto& command : commands) {
        if (!p.parser.isSet(command.option))
            continue;
        // Each of these commands takes exactly two paths, no more and no fewer.
        if (positional.size() != 2) {
            request.action = CommandLineRequest::Action::Error;
            request.error = QString::fromUtf8(command.needs);
            return request;
        }
        request.action = command.action;
        request.source = positional[0];
        request.destination = positional[1];
        request.contactFiles = p.parser.values(kContacts);
        request.contactFilesGiven = p.parser.isSet(kContacts);
        // --password-file is allowed only with --convert; with another command the request becomes
        // Error, though its paths are still filled in.
        if (p.parser.isSet(kPasswordFile) && command.action != CommandLineRequest::Action::Convert) {
            request.action = CommandLineRequest::Action::Error;
            request.error = QStringLiteral("--password-file goes with --convert");
        }
        request.passwordFile = p.parser.value(kPasswordFile);
        return request;
    }
    // Reached only when none of the two-path commands was given, so these options are here alone
    // or with other commands.
    if (p.parser.isSet(kContacts) || p.parser.isSet(kPasswordFile)) {
        request.action = CommandLineRequest::Action::Error;
        request.error = QStringLiteral("%1 goes with --convert")
                            .arg(p.parser.isSet(kContacts) ? QStringLiteral("--contacts")
                                                           : QStringLiteral("--password-file"));
        return request;
    }
    // Needs exactly three positionals, an OUT name that isConversationExportName accepts, and a
    // period with no error, checked in that order; the positionals are filled in even on an error.
    if (p.parser.isSet(kExportConversation)) {
        request.action = CommandLineRequest::Action::Error;
        if (positional.size() != 3)
            request.error = QStringLiteral("--export-conversation needs a FILE, an ADDRESS and an OUT file");
        else if (!isConversationExportName(positional[2]))
            request.error = QStringLiteral("--export-conversation writes a web page (.html) or a PDF (.pdf)");
        else if (const QString error = parsePeriod(p.parser, request.period); !error.isEmpty())
            request.error = error;
        else
            request.action = CommandLineRequest::Action::ExportConversation;
        request.file = positional.value(0);
        request.address = positional.value(1);
        request.destination = positional.value(2);
        return request;
    }
    // From here on the request opens the window: with one FILE or none.
    if (positional.size() > 1) {
        request.action = CommandLineRequest::Action::Error;
        request.error = QStringLiteral("only one FILE can be opened");
        return request;
    }
    // An empty file means the window opens with no backup.
    request.file = positional.value(0);
    // --conversation is kept only when there is a FILE to show it from.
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

// Expects a request from parseCommandLine; OpenWindow is not carried out here.
int runWithoutWindow(const CommandLineRequest& request) {
    switch (request.action) {
    case CommandLineRequest::Action::Help: {
        // A fresh Parser gives the same help text as the one used for parsing.
        Parser p;
        std::fputs(p.parser.helpText().toLocal8Bit().constData(), stdout);
        return kExitDone;
    }
    case CommandLineRequest::Action::Version:
        std::printf("%s %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                    QUILLET_VERSION);
        return kExitDone;
    case CommandLineRequest::Action::Convert:
        return convert(request);
    case CommandLineRequest::Action::ExtractAttachments:
        return extractAttachments(request.source, request.destination);
    case CommandLineRequest::Action::ExportXml:
        return exportXml(request.source, request.destination);
    case CommandLineRequest::Action::ExportConversation:
        return exportConversationCommand(request.file, request.address, request.destination, request.period);
    case CommandLineRequest::Action::Merge:
        return merge(request);
    // The error is printed with a pointer to --help and exits 1.
    case CommandLineRequest::Action::Error:
        printError(request.error + QStringLiteral(" (see quillet --help)"));
        return kExitError;
    // OpenWindow is not handled here and ends as an error.
    case CommandLineRequest::Action::OpenWindow:
        break;
    }
    return kExitError;
}
