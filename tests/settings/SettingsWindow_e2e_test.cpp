// The real tolvane on a private X server: with the onboarding finished it maps its settings
// window at launch, hides it on a close request without quitting, maps it again when started a
// second time, and switches pages with the tab shortcuts.
#include "app/AppLog.h"
#include "platform/UserDefaults.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"
#include "support/XUser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace tolvane;

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > qint64(timeoutMs) * kSlowdown)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// Another client's view of the app's windows, on a connection of its own.
class XObserver {
public:
    XObserver() : m_display(XOpenDisplay(nullptr)) { }
    ~XObserver()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }

    // The mapped top-level window named so, or 0.
    Window find(const char* name)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            if (XFetchName(m_display, children[i], &title) && title) {
                if (qstrcmp(title, name) == 0 && viewable(children[i]))
                    found = children[i];
                XFree(title);
            }
        }
        if (children)
            XFree(children);
        return found;
    }
    // The window has the keyboard focus.
    bool focused(Window window)
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus == window;
    }
    bool viewable(Window window)
    {
        XWindowAttributes a {};
        return window && XGetWindowAttributes(m_display, window, &a) && a.map_state == IsViewable;
    }
    QRect frame(Window window)
    {
        XWindowAttributes a {};
        if (!window || !XGetWindowAttributes(m_display, window, &a))
            return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return { x, y, a.width, a.height };
    }
    // What a window manager sends when the user closes the window.
    void requestClose(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    Display* m_display;
};

class SettingsWindowE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        QFile::remove(UserDefaults::standardFilePath());
        platform().defaults = std::make_shared<UserDefaults>(UserDefaults::standardFilePath(), QStringList {});
        platform().defaults->set("onboarding.finished", true);
        ASSERT_TRUE(x.isOpen());
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
        }
        PlatformTest::TearDown();
    }
    std::string said() { return app.readAllStandardError().toStdString(); }

    // The tab strip's bottom line, just inside the window's left edge: the selected page's accent.
    QColor shelfColor(Window window)
    {
        const QRect f = x.frame(window);
        const QImage pixels = test::grabRootPixels(QRect(f.x() + 10, f.y() + 40 + 37, 1, 1));
        return pixels.isNull() ? QColor() : pixels.pixelColor(0, 0);
    }

    QProcess app;
    XObserver x;
    test::XUser user;
};

} // namespace

TEST_F(SettingsWindowE2ETest, MapsAtLaunchHidesOnCloseReopensOnASecondStartAndSwitchesByShortcut)
{
    app.setProgram(QStringLiteral(TOLVANE_BINARY));
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000));

    Window window = 0;
    ASSERT_TRUE(waitUntil([&] { return x.viewable(window = x.find("tolvane")); }, 30000))
        << "no window; app said:\n" << said();
    EXPECT_EQ(x.frame(window).size(), QSize(1040, 700));
    ASSERT_TRUE(waitUntil([&] { return x.focused(window); }, 10000));

    // Ctrl+5 is Models and Ctrl+6 General: the strip's order, not the declaration's.
    const QColor orange(0xFF, 0x7F, 0x27), teal(0x00, 0x80, 0x80);
    user.keyDown("Control_L");
    user.tap("5");
    user.keyUp("Control_L");
    EXPECT_TRUE(waitUntil([&] { return shelfColor(window) == orange; }, 5000)) << shelfColor(window).name().toStdString();
    user.keyDown("Control_L");
    user.tap("6");
    user.keyUp("Control_L");
    EXPECT_TRUE(waitUntil([&] { return shelfColor(window) == teal; }, 5000)) << shelfColor(window).name().toStdString();

    x.requestClose(window);
    ASSERT_TRUE(waitUntil([&] { return x.find("tolvane") == 0; }, 10000));
    QThread::msleep(300);
    EXPECT_EQ(app.state(), QProcess::Running) << "closing the window does not quit";

    // A second start hands over to the running app and leaves.
    QProcess second;
    second.start(QStringLiteral(TOLVANE_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(20000 * kSlowdown));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return (window = x.find("tolvane")) != 0; }, 10000)) << said();
    EXPECT_EQ(x.frame(window).size(), QSize(1040, 700));
    // Mapped before it is painted: wait for the strip, which never turns teal on another page.
    EXPECT_TRUE(waitUntil([&] { return shelfColor(window) == teal; }, 5000)) << "still on the page it showed, not "
                                                                             << shelfColor(window).name().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}
