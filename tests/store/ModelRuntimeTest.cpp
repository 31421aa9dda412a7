#include <QCoreApplication>

#include <gtest/gtest.h>

// The model's tests run in a QGuiApplication: nothing in the model may need
// the widget application (the ldd checks beside these programs make sure no
// widget library is even loaded).
TEST(ModelRuntimeTest, RunsWithoutAWidgetApplication) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(QCoreApplication::instance()->inherits("QGuiApplication"));
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QApplication"));
}
