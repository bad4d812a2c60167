#include "input/FocusedEditableProbe.h"
#include "platform/linux/LinuxFocusedElementProbe.h"
#include "support/QtPrinters.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// A private session bus (the accessibility bus is started from it on demand) and, one at a time,
// other applications with a focused widget that report themselves over AT-SPI.
class AccessibleDesktop {
public:
    AccessibleDesktop()
    {
        m_bus.start("dbus-daemon", { "--session", "--nofork", "--print-address" });
        if (m_bus.waitForReadyRead(10000))
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
    }
    ~AccessibleDesktop()
    {
        m_bus.kill();
        m_bus.waitForFinished();
    }

    // What the probe finds while the test window shows the widget focused.
    FocusedElementProbe::Answer probeWith(const QString& widget)
    {
        QProcess app;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        app.setProcessEnvironment(env);
        app.start(TOLVANE_TEST_WINDOW, { widget });
        FocusedElementProbe::Answer answer;
        if (app.waitForReadyRead(10000) && app.readLine().trimmed() == "ready") {
            // The application registers on the accessibility bus a moment after it shows.
            LinuxFocusedElementProbe probe(2000);
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                answer = probe.focusedElement();
                if (answer.outcome == FocusedElementProbe::Outcome::focused)
                    break;
                QThread::msleep(100);
            }
        }
        app.kill();
        app.waitForFinished();
        return answer;
    }

private:
    QProcess m_bus;
};

} // namespace

TEST(LinuxFocusedElementProbe, TheFocusOfAnotherApplication)
{
    AccessibleDesktop desktop;
    const struct {
        const char* widget;
        const char* role;
        FocusedEditability expected;
    } cases[] = {
        { "lineedit", "AXTextField", FocusedEditability::editable },
        { "button", "AXButton", FocusedEditability::notEditable },
        { "terminal", "terminal", FocusedEditability::terminal },
        // A password field takes text, but never a dictation.
        { "password", "AXStaticText", FocusedEditability::notEditable },
    };
    for (const auto& c : cases) {
        const auto answer = desktop.probeWith(c.widget);
        ASSERT_EQ(answer.outcome, FocusedElementProbe::Outcome::focused) << c.widget;
        EXPECT_EQ(answer.element.role, std::optional<QString>(c.role));
        EXPECT_EQ(SystemFocusedEditableProbe::classify(answer.element), c.expected) << c.widget;
    }
}
