// The settings window's level on a real X server under openbox: "keep on top" changed while the
// window is shown leaves it mapped and above; changed while it is hidden, it applies at the next
// showing.
#include "settings/SettingsPresenter.h"

#include "app/AppSettings.h"
#include "design/Appearance.h"
#include "design/QXTitleStrip.h"
#include "support/FakePermissionProbes.h"
#include "support/OffscreenDisplay.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"
#include "support/XUser.h"

#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class SettingsWindowX11Test : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().permissions = std::make_shared<FakePermissionProbes>();
        Appearance::shared();
        ASSERT_TRUE(startOpenbox());
    }
    void TearDown() override
    {
        if (wm.state() != QProcess::NotRunning) {
            wm.terminate();
            if (!wm.waitForFinished(2000))
                wm.kill();
            wm.waitForFinished(2000);
        }
        PlatformTest::TearDown();
    }

    // openbox announces itself before it has finished starting; a window mapped in that time
    // stayed unmapped: wait for its theme, the last step of its start, and a little more.
    bool startOpenbox()
    {
        wm.setProgram(QStringLiteral("openbox"));
        wm.setArguments({ QStringLiteral("--sm-disable") });
        wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        wm.start();
        if (!wm.waitForStarted(5000))
            return false;
        const bool up = waitUntil([] { return openboxStarted(); }, 15000);
        QTest::qWait(1000);
        return up && wm.state() == QProcess::Running;
    }

    static bool above(QWidget* window)
    {
        QByteArray out;
        runCommand({ "xprop", "-id", QString::number(nativeId(window)), "_NET_WM_STATE" }, {}, &out);
        return out.contains("_NET_WM_STATE_ABOVE");
    }
    static bool mapped(QWidget* window) { return isWindowViewable(nativeId(window)); }
    // The X window now: a flag change may give the widget a new one.
    static quint32 nativeId(QWidget* window) { return quint32(window->windowHandle()->winId()); }

    QProcess wm;
};

} // namespace

TEST_F(SettingsWindowX11Test, KeepOnTopWhileShownStaysMappedAndGoesAbove)
{
    SettingsPresenter& presenter = SettingsPresenter::shared();
    presenter.show();
    QWidget* window = presenter.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return mapped(window); }, 5000));
    EXPECT_FALSE(above(window));

    AppSettings::shared().setKeepWindowOnTop(true);
    presenter.applyWindowLevel();
    EXPECT_TRUE(waitUntil([&] { return above(window); }, 5000));
    QTest::qWait(300);
    EXPECT_TRUE(mapped(window));
    EXPECT_TRUE(window->isVisible());

    AppSettings::shared().setKeepWindowOnTop(false);
    presenter.applyWindowLevel();
    EXPECT_TRUE(waitUntil([&] { return !above(window); }, 5000));
    QTest::qWait(300);
    EXPECT_TRUE(mapped(window));
}

TEST_F(SettingsWindowX11Test, KeepOnTopSetWhileHiddenAppliesAtTheNextShowing)
{
    SettingsPresenter& presenter = SettingsPresenter::shared();
    presenter.show();
    QWidget* window = presenter.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !mapped(window); }, 5000));

    AppSettings::shared().setKeepWindowOnTop(true);
    presenter.applyWindowLevel();
    QTest::qWait(300);
    EXPECT_FALSE(mapped(window)) << "a hidden window stays hidden";

    presenter.show();
    ASSERT_TRUE(waitUntil([&] { return mapped(window); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return above(window); }, 5000));
}

// Moved to a screen of another ratio, the window is fitted there as at its first show, in
// points: its size as far as the screen's available area allows and at least its minimum there,
// whole on that screen. In device pixels it is that size at the new ratio, and so is its minimum
// size hint, which would otherwise keep the window manager from letting it grow. Screens split
// from the display's 1280 x 800 pixels; the window is moved from the left one to the right one
// as a drag through the window manager moves it, and back.
TEST_F(SettingsWindowX11Test, MovedToAScreenOfAnotherRatioItIsFittedThereInPointsAndStaysWhole)
{
    struct Case {
        const char* name;
        int leftWidth; // device pixels; the right screen has the rest
        qreal leftRatio, rightRatio;
        QSize opened, moved, movedMinimum; // points
    };
    const Case cases[] = {
        // 680 x 800 points, then 300 x 400.
        { "ratio 1 to 2", 680, 1, 2, { 680, 700 }, { 300, 400 }, { 300, 400 } },
        // 300 x 400 points, then 680 x 800: back to the minimum it has on a larger screen.
        { "ratio 2 to 1", 600, 2, 1, { 300, 400 }, { 680, 600 }, { 680, 600 } },
    };
    const auto native = [](QSize points, qreal ratio) {
        return QSize(qRound(points.width() * ratio), qRound(points.height() * ratio));
    };
    SettingsPresenter& presenter = SettingsPresenter::shared();
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        const QList<QScreen*> screens = splitIntoScreens({ { "L" + QByteArray::number(row), QRect(0, 0, c.leftWidth, 800) },
            { "R" + QByteArray::number(row), QRect(c.leftWidth, 0, 1280 - c.leftWidth, 800) } });
        ASSERT_EQ(screens.size(), 2);
        ScaledScreen leftScale(screens[0], c.leftRatio);
        ScaledScreen rightScale(screens[1], c.rightRatio);

        // Placed as at a launch: the first show centres it on the primary screen.
        QWidget* window = presenter.ensureWindow();
        window->hide();
        window->move(0, 0);
        presenter.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(waitUntil([&] { return mapped(window); }, 5000));
        ASSERT_EQ(window->windowHandle()->screen(), screens[0]);
        ASSERT_EQ(window->size(), c.opened);
        ASSERT_TRUE(waitUntil([&] { return windowSizes(nativeId(window)).frame.size() == native(c.opened, c.leftRatio); }));

        // Dragged there: the app hears of it from the server only.
        moveWindowFromOutside(nativeId(window), QPoint(c.leftWidth + 20, 20));
        ASSERT_TRUE(waitUntil([&] { return window->windowHandle()->screen() == screens[1]; }));
        const auto fitted = [&] {
            const XWindowSizes sizes = windowSizes(nativeId(window));
            return window->size() == c.moved && sizes.frame.size() == native(c.moved, c.rightRatio)
                && sizes.minimum == native(c.movedMinimum, c.rightRatio)
                && QRect(c.leftWidth, 0, 1280 - c.leftWidth, 800).contains(sizes.frame);
        };
        EXPECT_TRUE(waitUntil(fitted)) << [&] {
            const XWindowSizes sizes = windowSizes(nativeId(window));
            return QStringLiteral("points %1 x %2; device %3 x %4 at %5, %6; minimum %7 x %8")
                .arg(window->width()).arg(window->height()).arg(sizes.frame.width()).arg(sizes.frame.height())
                .arg(sizes.frame.x()).arg(sizes.frame.y()).arg(sizes.minimum.width()).arg(sizes.minimum.height())
                .toStdString();
        }();

        // And back: the size it had there, not the smaller one it was fitted to meanwhile.
        moveWindowFromOutside(nativeId(window), QPoint(20, 20));
        ASSERT_TRUE(waitUntil([&] { return window->windowHandle()->screen() == screens[0]; }));
        EXPECT_TRUE(waitUntil([&] {
            return window->size() == c.opened && windowSizes(nativeId(window)).frame.size() == native(c.opened, c.leftRatio);
        })) << "points " << window->width() << " x " << window->height();
        window->hide();
    }
}

// Dragged by its title strip onto a smaller screen, a window whose centre lands on no screen (it
// is larger than the screen it was dragged to, at the old ratio's pixels) is fitted whole where
// the pointer left it, not on the last screen it overlaps, as Qt has it. The drag is the window
// manager's, played with XTest.
TEST_F(SettingsWindowX11Test, DroppedByItsStripWithItsCentreOnNoScreenItIsFittedWhereThePointerLeftIt)
{
    // L: 680 x 500 at ratio 1, over a band of the display that no screen shows; R: 600 x 800 at
    // ratio 2, that is 300 x 400 points.
    const QList<QScreen*> screens = splitIntoScreens({ { "L", QRect(0, 0, 680, 500) }, { "R", QRect(680, 0, 600, 800) } });
    ASSERT_EQ(screens.size(), 2);
    ScaledScreen rightScale(screens[1], 2);
    XUser user;
    ASSERT_TRUE(user.isOpen());
    user.moveTo(QPoint(100, 450));
    SettingsPresenter& presenter = SettingsPresenter::shared();
    presenter.show();
    QWidget* window = presenter.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    moveWindowFromOutside(nativeId(window), QPoint(680, 0));
    ASSERT_TRUE(waitUntil([&] {
        return window->windowHandle()->screen() == screens[1] && windowSizes(nativeId(window)).frame == QRect(680, 0, 600, 800);
    }));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Pressed on the strip's empty middle; dropped with the window's top-left at (180, 200),
    // its centre at (480, 600) below L and left of R, the pointer on L.
    WindowDragRegion* strip = presenter.root()->titleStrip()->dragRegion();
    const QPoint inStrip = strip->mapTo(window, strip->rect().center());
    const QPoint grip = 2 * inStrip; // device pixels from the window's corner
    ASSERT_LT(180 + grip.x(), 680);
    user.moveTo(QPoint(680, 0) + grip);
    user.press();
    user.moveTo(QPoint(670, 0) + grip);
    // The window manager has the pointer and the keyboard.
    ASSERT_TRUE(waitUntil([&] { return !window->isActiveWindow(); }));
    user.moveTo(QPoint(400, 100) + grip);
    user.moveTo(QPoint(180, 200) + grip);
    user.release();

    const auto fitted = [&] {
        const XWindowSizes sizes = windowSizes(nativeId(window));
        return window->windowHandle()->screen() == screens[0] && window->size() == QSize(680, 500)
            && sizes.frame == QRect(0, 0, 680, 500) && sizes.minimum == QSize(680, 500);
    };
    EXPECT_TRUE(waitUntil(fitted)) << [&] {
        const XWindowSizes sizes = windowSizes(nativeId(window));
        return QStringLiteral("on %1: points %2 x %3; device %4 x %5 at %6, %7; minimum %8 x %9")
            .arg(window->windowHandle()->screen()->name()).arg(window->width()).arg(window->height())
            .arg(sizes.frame.width()).arg(sizes.frame.height()).arg(sizes.frame.x()).arg(sizes.frame.y())
            .arg(sizes.minimum.width()).arg(sizes.minimum.height()).toStdString();
    }();
}
