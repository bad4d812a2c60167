// The settings window's level on a real X server under openbox: "keep on top" changed while the
// window is shown leaves it mapped and above; changed while it is hidden, it applies at the next
// showing.
#include "settings/SettingsPresenter.h"

#include "app/AppSettings.h"
#include "design/Appearance.h"
#include "support/FakePermissionProbes.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"

#include <QProcess>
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
