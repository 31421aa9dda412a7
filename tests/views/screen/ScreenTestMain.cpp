#include <QApplication>

#include <gtest/gtest.h>

// Runs on the display the environment names (Xvfb in the test suite), so the
// tests see the pixels that reach the X server.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
