// The front application on a private X server: none without a window manager that names the
// active window; with openbox, the focused client's window class and process, announced when it
// changes.
#include "platform/linux/LinuxWorkspace.h"
#include "support/QtPrinters.h"
#include "support/Services.h"
#include "support/WaitUntil.h"

#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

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
    ASSERT_TRUE(waitUntil([] {
        QByteArray out;
        runCommand({ "xprop", "-root", "_OB_THEME" }, {}, &out);
        return out.contains("=");
    }, 15000));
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
