#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/TMainFrm.h"
#include "views/TAddSmsFrm.h"

#include <QApplication>
#include <QTimer>

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    // A conversion, --help and --version run where there is no display: they
    // get a QCoreApplication, and no QApplication is ever made.
    if (runsWithoutWindow(argumentsOf(argc, argv))) {
        attachParentConsole();
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
        return runWithoutWindow(parseCommandLine(QCoreApplication::arguments()));
    }

    QApplication app(argc, argv);
    Q_INIT_RESOURCE(app); // the icon is in a static library: without this the linker leaves it out
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/quillet.svg")));
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    // Parsed after QApplication has taken its own options (-platform, -style).
    const CommandLineRequest request = parseCommandLine(QApplication::arguments());
    if (request.action != CommandLineRequest::Action::OpenWindow) {
        attachParentConsole();
        return runWithoutWindow(request);
    }

    TMainFrm window;
    // The start-up editor instance; it stays hidden, every edit makes its own.
    TAddSmsFrm addSmsFrm;
    window.show();
    if (!request.file.isEmpty())
        QTimer::singleShot(0, &window, [&window, file = request.file] { window.OpenFile(file); });
    return app.exec();
}
