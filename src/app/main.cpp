#include "app/CommandLine.h"
#include "app/TMainFrm.h"
#include "formats/iphone/BackupKeys.h"
#include "platform/Console.h"
#include "store/PrivateCopy.h"
#include "views/TAddSmsFrm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// While the window toolkit starts, its own messages are held back: when it
// finds no display it writes several lines and aborts, and a person needs one
// line that says why. Once it has started they go out as usual.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QtMessageHandler g_previousHandler = nullptr;
std::vector<HeldMessage> g_held;

void whileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_held.push_back({type, QByteArray(context.category), text});
        return;
    }
    // "could not connect to display :99" says more than the toolkit's last word.
    QString reason = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        reason = QStringLiteral("no display (DISPLAY is not set)");
    } else {
        for (const HeldMessage& held : g_held) {
            if (held.category.startsWith("qt.qpa")) {
                reason = held.text.trimmed();
                break;
            }
        }
    }
    std::fprintf(stderr, "quillet: the window cannot start: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void startedOrNot() {
    qInstallMessageHandler(g_previousHandler);
    for (const HeldMessage& held : g_held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        qt_message_output(held.type, context, held.text);
    }
    g_held.clear();
}

} // namespace

int main(int argc, char** argv) {
    // A key still being made after its Cancel runs on while the program ends.
    iphone::keepCryptoPastExit();
    // The command line is read before anything needs a display: a conversion,
    // --help, --version and a mistake in the arguments get a QCoreApplication,
    // and no QApplication is ever made.
    const CommandLineRequest request = parseCommandLine(commandLineArguments(argc, argv));
    if (request.action == CommandLineRequest::Action::ExportConversation) {
        // Pages and pictures need fonts and painting, but never a display.
        attachParentConsole();
        paintWithoutDisplay();
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("Quillet"));
        removeAbandonedPrivateCopies();
        return runWithoutWindow(request);
    }
    if (request.action != CommandLineRequest::Action::OpenWindow) {
        attachParentConsole();
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
        removeAbandonedPrivateCopies();
        return runWithoutWindow(request);
    }

    g_previousHandler = qInstallMessageHandler(&whileStarting);
    QApplication app(argc, argv);
    startedOrNot();
    Q_INIT_RESOURCE(app); // the icon is in a static library: without this the linker leaves it out
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/quillet.svg")));
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    // Copies of sources that a killed run was reading are of no use to anyone.
    removeAbandonedPrivateCopies();

    TMainFrm window;
    // The start-up editor instance; it stays hidden, every edit makes its own.
    TAddSmsFrm addSmsFrm;
    window.show();
    if (!request.file.isEmpty())
        QTimer::singleShot(0, &window, [&window, file = request.file, conversation = request.conversation] {
            window.OpenFile(file);
            if (!conversation.isEmpty() && window.DbConnecttion().isConnected())
                window.ShowConversationOf(conversation);
        });
    return app.exec();
}
