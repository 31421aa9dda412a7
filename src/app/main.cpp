#include "app/TMainFrm.h"
#include "views/TAddSmsFrm.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(app); // the icon is in a static library: without this the linker leaves it out
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/quillet.svg")));
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    TMainFrm window;
    // The start-up editor instance; it stays hidden, every edit makes its own.
    TAddSmsFrm addSmsFrm;
    window.show();
    return app.exec();
}
