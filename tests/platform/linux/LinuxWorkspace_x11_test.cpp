// The front application on a private X server: none without a window manager that names the
// active window; with openbox, the focused client's window class and process, announced when it
// changes. Activating an application by its class brings its window to the focus, with and
// without a window manager.
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/X11Clients.h"
#include "support/QtPrinters.h"
#include "support/Services.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"

#include <QProcess>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>
#include <X11/Xlib.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class Stopping {
public:
    explicit Stopping(QProcess& process) : m_process(process) { }
    ~Stopping()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess& m_process;
};

} // namespace

TEST(LinuxWorkspaceX11Test, TheFrontApplicationIsTheActiveWindowsClientOnceAWindowManagerNamesIt)
{
    LinuxWorkspace workspace("/bin/true", {});
    QSignalSpy changes(&workspace, &Workspace::frontApplicationChanged);

    QProcess window;
    Stopping stopWindow(window);
    window.start(TOLVANE_TEST_WINDOW, { "lineedit" });
    ASSERT_TRUE(waitUntil([&] { return window.canReadLine() && window.readLine().trimmed() == "ready"; }, 15000));
    EXPECT_FALSE(workspace.frontApplication()); // no window manager: nobody names it
    window.kill();
    window.waitForFinished(5000);

    QProcess openbox;
    Stopping stopOpenbox(openbox);
    openbox.start("openbox", { "--sm-disable" });
    ASSERT_TRUE(openbox.waitForStarted());
    // Openbox announces itself before it has finished starting: wait for its theme, then a little.
    ASSERT_TRUE(waitUntil(test::openboxStarted, 15000));
    waitUntil([] { return false; }, 1000);
    // A window that asks for the focus under the window manager becomes the active one.
    window.start(TOLVANE_TEST_WINDOW, { "lineedit" });
    ASSERT_TRUE(waitUntil([&] { return workspace.frontApplication().has_value(); }, 15000))
        << openbox.readAllStandardError().toStdString();
    const auto front = workspace.frontApplication();
    EXPECT_EQ(front->identifier, "tolvane_test_window");
    EXPECT_EQ(front->name, "tolvane_test_window");
    EXPECT_EQ(front->pid, window.processId());
    EXPECT_TRUE(waitUntil([&] { return changes.count() >= 1; }, 2000));
}

namespace {

// The window class of the window that has the keyboard focus (or of the top-level window it is in).
QString focusedClass()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    QString found;
    while (focus != None && focus != PointerRoot && found.isEmpty()) {
        found = x11::windowClass(display, focus);
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        focus = parent == root ? None : parent;
    }
    XCloseDisplay(display);
    return found;
}

} // namespace

TEST(LinuxWorkspaceX11Test, ActivatingAnApplicationByItsClassTakesTheFocusFromAnotherWindow)
{
    LinuxWorkspace workspace("/bin/true", {});
    QWidget other;
    other.resize(200, 100);
    other.show();
    const auto takeFocus = [&] {
        other.activateWindow();
        Display* display = XOpenDisplay(nullptr);
        XSetInputFocus(display, Window(other.winId()), RevertToParent, CurrentTime);
        XCloseDisplay(display);
        return waitUntil([&] { return other.isActiveWindow(); }, 5000);
    };

    QProcess window;
    Stopping stopWindow(window);
    window.start(TOLVANE_TEST_WINDOW, { "lineedit" });
    ASSERT_TRUE(waitUntil([&] { return window.canReadLine() && window.readLine().trimmed() == "ready"; }, 15000));
    EXPECT_FALSE(workspace.activateApplication("no_such_class"));

    // Without a window manager the window is given the focus directly.
    ASSERT_TRUE(takeFocus());
    EXPECT_TRUE(workspace.activateApplication("tolvane_test_window"));
    EXPECT_TRUE(waitUntil([] { return focusedClass() == "tolvane_test_window"; }, 5000)) << focusedClass().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !other.isActiveWindow(); }, 5000));

    // With one, it is asked to make the window the active one.
    QProcess openbox;
    Stopping stopOpenbox(openbox);
    openbox.start("openbox", { "--sm-disable" });
    ASSERT_TRUE(openbox.waitForStarted());
    ASSERT_TRUE(waitUntil(test::openboxStarted, 15000));
    waitUntil([] { return false; }, 1000);
    ASSERT_TRUE(takeFocus());
    ASSERT_TRUE(waitUntil([&] { return workspace.frontApplication() && workspace.frontApplication()->identifier != "tolvane_test_window"; }, 5000));
    EXPECT_TRUE(workspace.activateApplication("tolvane_test_window"));
    EXPECT_TRUE(waitUntil([&] {
        const auto front = workspace.frontApplication();
        return front && front->identifier == "tolvane_test_window";
    }, 5000));
}
