#include "platform/Displays.h"
#include "platform/Platform.h"
#include "support/FakeScreenCapture.h"
#include "support/TestPlatform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace tolvane;

TEST(Displays, AFrameHoldsItsTopAndLeftEdgesButNotItsRightAndBottomOnes)
{
    // Two screens side by side, a third below the first (top-left coordinates, y down).
    const QList<QRect> frames { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024), QRect(0, 1080, 1920, 1200) };
    const std::pair<QPointF, qsizetype> cases[] = {
        { { 0, 0 }, 0 }, // the top-left corner
        { { 1919.5, 500 }, 0 },
        { { 1920, 500 }, 1 }, // the shared vertical edge belongs to the right screen
        { { 3199.9, 1023.9 }, 1 },
        { { 3200, 500 }, -1 }, // the right edge of the last screen
        { { 500, 1080 }, 2 }, // the shared horizontal edge belongs to the lower screen
        { { 500, 1079.99 }, 0 },
        { { 2000, 1030 }, -1 }, // below the shorter screen
        { { -1, 10 }, -1 },
        { { 500, 2280 }, -1 }, // the bottom edge
    };
    for (const auto& [point, expected] : cases)
        EXPECT_EQ(indexOfFrameContainingPoint(frames, point), expected) << point.x() << "," << point.y();
    EXPECT_EQ(indexOfFrameContainingPoint({}, QPointF(0, 0)), -1);
}

TEST(Displays, TheScreensOfTheApplication)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QRect frame = primary->geometry();
    EXPECT_EQ(screenContainingPoint(frame.topLeft()), primary);
    EXPECT_EQ(screenContainingPoint(QPointF(frame.x() + frame.width(), frame.y())), nullptr);
    QCursor::setPos(frame.center());
    EXPECT_EQ(screenUnderMouse(), primary);
    // A pointer off every screen (no window active): the primary screen.
    QCursor::setPos(frame.x() - 500, frame.y() - 500);
    ASSERT_EQ(screenContainingPoint(QCursor::pos()), nullptr);
    EXPECT_EQ(screenUnderMouse(), primary);
}

namespace {

// Installs a test platform with the given displays for the scope.
struct InstalledDisplays {
    explicit InstalledDisplays(std::shared_ptr<Displays> displays)
    {
        auto platform = test::makeTestPlatform();
        platform->displays = std::move(displays);
        Platform::install(platform);
    }
    ~InstalledDisplays() { Platform::install(nullptr); }
};

} // namespace

TEST(Displays, ThePlatformsDisplaysAnswerByIdUnderThePointerAndForThePrimary)
{
    // Two side by side, a third below the first that has no id.
    auto paper = std::make_shared<test::PaperDisplays>(QList<DisplayFrame> {
        { 5, QRect(0, 0, 1920, 1080), true }, { 7, QRect(1920, 0, 1280, 1024), false }, { 0, QRect(0, 1080, 1920, 1200), false } });
    InstalledDisplays installed(paper);

    const std::pair<QPointF, std::optional<quint32>> atCursor[] = {
        { { 10, 10 }, 5 },
        { { 1920, 500 }, 7 }, // the shared edge belongs to the right display
        { { 100, 1100 }, 0 }, // a display without an id is still the one under the pointer
        { { 3200, 500 }, std::nullopt },
    };
    for (const auto& [point, expected] : atCursor) {
        paper->cursor = point;
        const auto display = displayAtCursor();
        EXPECT_EQ(display ? std::optional(display->id) : std::nullopt, expected) << point.x() << "," << point.y();
    }
    EXPECT_EQ(cursorPosition(), QPointF(3200, 500));

    ASSERT_TRUE(displayWithID(7));
    EXPECT_EQ(displayWithID(7)->geometry, QRect(1920, 0, 1280, 1024));
    EXPECT_FALSE(displayWithID(0)) << "0 names no display, even beside one without an id";
    EXPECT_FALSE(displayWithID(42));
    ASSERT_TRUE(primaryDisplay());
    EXPECT_EQ(primaryDisplay()->id, 5u);
    ASSERT_TRUE(displayUnderMouse());
    EXPECT_EQ(displayUnderMouse()->id, 5u) << "off every display: the primary";
}

TEST(Displays, WithoutADisplaysServiceQtsScreensHaveNoId)
{
    InstalledDisplays installed(nullptr);
    const QList<DisplayFrame> frames = displayFrames();
    ASSERT_EQ(frames.size(), QGuiApplication::screens().size());
    for (const DisplayFrame& frame : frames)
        EXPECT_EQ(frame.id, 0u);
    EXPECT_EQ(primaryDisplay()->geometry, QGuiApplication::primaryScreen()->geometry());
    EXPECT_FALSE(displayWithID(1));
}
