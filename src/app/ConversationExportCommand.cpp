#include "app/ConversationExportCommand.h"

#include "app/ExportCommand.h"
#include "output/ConversationExport.h"
#include "store/ConversationReader.h"
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "text/LocalPath.h"
#include "text/TextRules.h"

#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iterator>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitError = 1;

std::atomic<bool> g_cancel{false};
std::atomic<int> g_signal{0};

extern "C" void stopExport(int signal) {
    g_signal.store(signal);
    g_cancel.store(true);
}

constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

void printError(const QString& text) {
    std::fprintf(stderr, "quillet: %s\n", displayLocalPath(text).toLocal8Bit().constData());
}

bool isPdf(const QString& out) {
    return out.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

} // namespace

bool isConversationExportName(const QString& out) {
    return isPdf(out) || out.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
           out.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

int exportConversationCommand(const QString& file, const QString& address, const QString& out) {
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
        thread = ConversationReader::threadForAddress(database.handle(), address);
    } catch (const DatabaseError& error) {
        printError(QStringLiteral("%1: %2").arg(file, QString::fromUtf8(error.what())));
        return kExitError;
    }
    if (!thread) {
        printError(QStringLiteral("%1: no conversation with %2").arg(file, address));
        return kExitError;
    }

    ConversationExportOptions options;
    options.replace = false;
    options.cancel = &g_cancel;
    g_cancel.store(false);
    g_signal.store(0);
    void (*previous[std::size(kStopSignals)])(int) = {};
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        previous[i] = std::signal(kStopSignals[i], &stopExport);
    const ConversationExportResult result =
        isPdf(out) ? exportConversationPdf(database.handle(), *thread, out, options)
                   : exportConversationHtml(database.handle(), *thread, out, options);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        std::signal(kStopSignals[i], previous[i]);

    switch (result.status) {
    case ConversationExportResult::Status::Failed:
        printError(result.error);
        return kExitError;
    case ConversationExportResult::Status::Cancelled:
        printError(QStringLiteral("interrupted; %1 was not written").arg(out));
        return 128 + (g_signal.load() ? g_signal.load() : SIGINT);
    case ConversationExportResult::Status::Done:
        break;
    }
    QString closing = TextRules::counted(result.messages, "message", "messages");
    if (result.pages > 0)
        closing += QStringLiteral(", ") + TextRules::counted(result.pages, "page", "pages");
    if (!result.attachmentsFolder.isEmpty())
        closing +=
            QStringLiteral("; the attachments are in %1").arg(displayLocalPath(result.attachmentsFolder));
    if (result.leftOut > 0)
        closing += QStringLiteral("; ") + leftOutNote(result.leftOut, QStringLiteral("export"));
    std::printf("%s\n", closing.toLocal8Bit().constData());
    std::fflush(stdout);
    return kExitDone;
}
