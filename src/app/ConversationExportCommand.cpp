#include "app/ConversationExportCommand.h"

#include "app/ExportCommand.h"
#include "app/StopSignals.h"
#include "output/ConversationExport.h"
#include "platform/LocalPath.h"
#include "store/ConversationReader.h"
#include "store/Database.h"
#include "store/DatabaseError.h"
#include "text/TextRules.h"

#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitError = 1;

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
    options.backupPath = file;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    ConversationExportResult result;
    {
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
        return StopSignals::exitStatus(128 + SIGINT);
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
    if (!result.sha256.isEmpty())
        std::printf("SHA-256 of %s: %s\n", out.toLocal8Bit().constData(),
                    result.sha256.toLatin1().constData());
    std::fflush(stdout);
    return kExitDone;
}
