#include <QGuiApplication>

#include <gtest/gtest.h>

// The model's test programs run inside a QGuiApplication: fonts, text
// layout and painting need one, widgets are never linked.
int main(int argc, char** argv) {
#ifdef _WIN32
    // Qt for Windows as built here has no offscreen platform; minimal draws
    // nowhere too and, asked to, measures text with the system's fonts.
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quillet"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
