#include <QGuiApplication>

#include <gtest/gtest.h>

// The model's test programs run inside a QGuiApplication: fonts, text
// layout and painting need one, widgets are never linked.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quillet"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
