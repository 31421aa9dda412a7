#include <QGuiApplication>

#include <gtest/gtest.h>

#include <ctime>

// The model's test programs run inside a QGuiApplication: fonts, text
// layout and painting need one, widgets are never linked.
int main(int argc, char** argv) {
#ifdef _WIN32
    // Qt for Windows as built here has no offscreen platform; minimal draws
    // nowhere too and, asked to, measures text with the system's fonts.
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    // Windows' C library reads no summer-time rules from TZ: local time is
    // the system's zone, which Wine takes from the TZ it was started with.
    qunsetenv("TZ");
    _tzset();
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quillet"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
