#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test program runs its widgets offscreen inside one QApplication.
int main(int argc, char** argv) {
#ifndef Q_OS_WIN
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // The Qt built for Windows has no offscreen platform: there the tests
    // run on the one their ctest entry names.
    // What the window keeps in the user's settings (the recent files) goes
    // to a folder of the run's own, never into the real user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
