/*
 * Runs the command-line export of one conversation. It checks that OUT is free and FILE is a
 * regular file, opens the backup, and finds the thread by ADDRESS, first as an address and then as
 * a shown name. It then writes HTML or PDF according to OUT's extension. While the export runs,
 * StopSignals sets the cancel flag handed to it. Each failure prints one line on stderr and
 * returns 1; success prints the counts, the attachments folder, any left-out messages and the
 * SHA-256 when the export gives one.
 */
#include "app/ConversationExportCommand.h"

#include "app/ExportCommand.h"
#include "app/StopSignals.h"
#include "output/ConversationExport.h"
#include "platform/LocalPath.h"
#include "store/ConversationNames.h"
#include "store/ConversationReader.h"
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "store/MessageCounts.h"
#include "store/Statement.h"
#include "text/TextRules.h"

#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitError = 1;

void printError(const QString& text) {
    // The whole message passes through displayLocalPath before it is converted to the local 8-bit
    // encoding for stderr.
    std::fprintf(stderr, "quillet: %s\n", displayLocalPath(text).toLocal8Bit().constData());
}

bool isPdf(const QString& out) {
    return out.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

// A conversation found by a name rather than its number.
struct NamedConversation {
    QVariant threadKey;
    QString address;
};

// The conversations the tree shows by `name` with names on (a contact's
// name, a group's own name or its members' names), or whose members' names
// as shown are `name`; letter case does not count. In the tree's order.
std::vector<NamedConversation> conversationsNamed(sqlite3* db, const QString& name) {
    std::vector<NamedConversation> found;
    const QString wanted = name.trimmed();
    const ConversationNames names = ConversationNames::read(db);
    // A blank name, or a backup with no conversation names, matches nothing.
    if (wanted.isEmpty() || names.empty())
        return found;
    // A shown name matches only when it is non-empty and equal to the wanted name ignoring case,
    // so "book club" matches "Book Club".
    const auto same = [&](const QString& shown) {
        return !shown.isEmpty() && shown.compare(wanted, Qt::CaseInsensitive) == 0;
    };
    // Column 0 of the conversation list is the address and column 2 the thread key; matches keep
    // the query's row order.
    Statement st(db, QLatin1String(MessageCounts::kConversations));
    while (st.step()) {
        const QString address = st.text(0);
        const QVariant key = st.value(2);
        if (same(names.conversationName(key, address)) || same(names.membersName(key)))
            found.push_back({key, address});
    }
    return found;
}

} // namespace

bool isConversationExportName(const QString& out) {
    return isPdf(out) || out.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
           out.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

int exportConversationCommand(const QString& file, const QString& address, const QString& out,
                              const ExportPeriod& period) {
    // A dangling symbolic link is not reported by QFileInfo::exists, so it is checked separately;
    // either way OUT is refused, never overwritten.
    if (QFileInfo::exists(out) || QFileInfo(out).isSymLink()) {
        printError(QStringLiteral("%1 exists already; it is not replaced").arg(out));
        return kExitError;
    }
    const QString notAFile = whyNotARegularFile(file);
    if (!notAFile.isEmpty()) {
        printError(QStringLiteral("%1: %2").arg(file, notAFile));
        return kExitError;
    }
    Database database;
    std::optional<QVariant> thread;
    try {
        database.connect(file);
        // An exact address match wins, and only when there is none is ADDRESS tried as a name.
        thread = ConversationReader::threadForAddress(database.handle(), address);
        if (!thread) {
            const std::vector<NamedConversation> named = conversationsNamed(database.handle(), address);
            // Several matches are an error that lists each candidate's address, so the user can
            // repeat the command with a number.
            if (named.size() > 1) {
                QStringList candidates;
                for (const NamedConversation& c : named)
                    candidates << c.address;
                printError(QStringLiteral("%1: %2 names %3 conversations: %4; give the number instead")
                               .arg(file, address)
                               .arg(named.size())
                               .arg(candidates.join(QStringLiteral("; "))));
                return kExitError;
            }
            if (named.size() == 1)
                thread = named.front().threadKey;
        }
    } catch (const DatabaseError& error) {
        printError(QStringLiteral("%1: %2").arg(file, QString::fromUtf8(error.what())));
        return kExitError;
    }
    if (!thread) {
        printError(QStringLiteral("%1: no conversation with %2").arg(file, address));
        return kExitError;
    }

    ConversationExportOptions options;
    // Replacing is off because OUT was checked as free above.
    options.replace = false;
    period.applyTo(options);
    options.backupPath = file;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    ConversationExportResult result;
    {
        // The handler gets the flag through a void pointer and only sets it; the StopSignals
        // object lives only for the export call.
        const StopSignals stop([](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); },
                               &cancel);
        result = isPdf(out) ? exportConversationPdf(database.handle(), *thread, out, options)
                            : exportConversationHtml(database.handle(), *thread, out, options);
    }

    switch (result.status) {
    case ConversationExportResult::Status::Failed:
        printError(result.error);
        return kExitError;
    case ConversationExportResult::Status::Cancelled:
        printError(QStringLiteral("interrupted; %1 was not written").arg(out));
        // 128 + SIGINT, that is 130, goes through StopSignals::exitStatus, which gives the final
        // exit status.
        return StopSignals::exitStatus(128 + SIGINT);
    case ConversationExportResult::Status::Done:
        break;
    }
    // Example: 12 messages and 3 pages give "12 messages, 3 pages"; pages appear only when the
    // export reports more than zero.
    QString closing = TextRules::counted(result.messages, "message", "messages");
    if (result.pages > 0)
        closing += QStringLiteral(", ") + TextRules::counted(result.pages, "page", "pages");
    if (!result.attachmentsFolder.isEmpty())
        closing +=
            QStringLiteral("; the attachments are in %1").arg(displayLocalPath(result.attachmentsFolder));
    if (result.leftOut > 0)
        closing += QStringLiteral("; ") + leftOutNote(result.leftOut, QStringLiteral("export"));
    std::printf("%s\n", closing.toLocal8Bit().constData());
    if (!result.sha256.isEmpty())
        std::printf("SHA-256 of %s: %s\n", out.toLocal8Bit().constData(),
                    result.sha256.toLatin1().constData());
    // Flushed before returning, so the summary is out before the process exits.
    std::fflush(stdout);
    return kExitDone;
}
