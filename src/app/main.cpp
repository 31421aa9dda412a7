#include "app/TMainFrm.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    TMainFrm window;
    window.show();
    return app.exec();
}
