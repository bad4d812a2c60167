#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <gtest/gtest.h>

// The test main gives every x11 test process a display of its own.
TEST(TestServices, EachX11TestGetsARealDisplay)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1280, 800));
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    EXPECT_FALSE(QGuiApplication::primaryScreen()->grabWindow(0).isNull());
}
