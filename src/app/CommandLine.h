#pragma once

#include "output/ExportPeriod.h"

#include <QString>
#include <QStringList>

// What the command line asks for.
struct CommandLineRequest {
    enum class Action {
        OpenWindow,         // the window, opening `file` when one is given
        Convert,            // make a backup from `source` at `destination`, with no window
        ExtractAttachments, // save the attachments of backup `source` into folder `destination`
        ExportXml,          // write backup `source` as the phone's XML backup `destination`
        // write the conversation `address` of `file` to `destination` (a web
        // page or a PDF), with no window
        ExportConversation,
        Merge, // join `sources` into the new backup `destination`, with no window
        Help,
        Version,
        Error, // `error` says what is wrong with the arguments
    };
    Action action = Action::OpenWindow;
    QString file;
    // With OpenWindow and a file: the conversation to show in its own window
    // (--conversation ADDRESS, as the tree shows it).
    QString conversation;
    QString source;
    QString destination;
    QStringList contactFiles; // --contacts FILE, as often as given
    bool contactFilesGiven = false;
    QString passwordFile; // --password-file FILE: an encrypted backup's password, "-" for stdin
    QString address;      // --export-conversation: the conversation, as the tree shows it
    ExportPeriod period;  // --export-conversation --from DATE --to DATE: the days written
    QStringList sources;  // --merge: the backups to join, in the order given
    bool dryRun = false;  // --merge --dry-run: say what would be joined, write nothing
    QString error;
};

// Whether the raw arguments ask for something that runs without a window, so
// that main() can choose between a QCoreApplication and a QApplication before
// making either: a conversion, --help, --version and an error in the
// arguments must all work where there is no display at all.
bool runsWithoutWindow(const QStringList& arguments);

// Parses the raw arguments (argv, program name first), passing over the
// options the window toolkit takes for itself (-platform NAME, -style NAME,
// -reverse, ...), so that they can be read before the toolkit starts. Needs
// no application object.
CommandLineRequest parseCommandLine(const QStringList& arguments);

// Carries out a request other than OpenWindow and returns the exit status:
// for a conversion 0 when done (a contact file that cannot be read is a note,
// not an error), 1 on an error (the reason goes to stderr),
// 2 when the source ends early and the messages before that were kept, 128
// and the signal's number when stopped by SIGINT, SIGTERM or SIGHUP (nothing
// is then left behind). Saving attachments exits the same way: 0 done (also
// when the backup keeps none), 1 on an error, 128 and the signal's number
// when stopped (the files saved before stay, and no part of one). Writing
// an XML backup exits as a conversion does (0, 1, 128 and the signal's
// number; never 2), and never replaces a file.
// Needs a QCoreApplication.
int runWithoutWindow(const CommandLineRequest& request);
