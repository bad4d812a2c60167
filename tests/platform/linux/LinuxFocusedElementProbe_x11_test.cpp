#include "input/FocusedEditableProbe.h"
#include "platform/linux/LinuxFocusedElementProbe.h"
#include "support/QtPrinters.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// A private session bus (the accessibility bus is started from it on demand) and another
// application with a focused widget that reports itself over AT-SPI.
class AccessibleDesktop {
public:
    explicit AccessibleDesktop(const QString& widget)
    {
        m_bus.start("dbus-daemon", { "--session", "--nofork", "--print-address" });
        if (!m_bus.waitForReadyRead(10000))
            return;
        const QByteArray address = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        m_app.setProcessEnvironment(env);
        m_app.start(TOLVANE_TEST_WINDOW, { widget });
        m_ready = m_app.waitForReadyRead(10000) && m_app.readLine().trimmed() == "ready";
    }
    ~AccessibleDesktop()
    {
        m_app.kill();
        m_app.waitForFinished();
        m_bus.kill();
        m_bus.waitForFinished();
    }
    bool ready() const { return m_ready; }

private:
    QProcess m_bus;
    QProcess m_app;
    bool m_ready = false;
};

// The application registers on the accessibility bus a moment after it shows its window.
FocusedElementProbe::Answer probeUntilFocused(LinuxFocusedElementProbe& probe)
{
    QDeadlineTimer deadline(10000);
    FocusedElementProbe::Answer answer;
    while (!deadline.hasExpired()) {
        answer = probe.focusedElement();
        if (answer.outcome == FocusedElementProbe::Outcome::focused)
            break;
        QThread::msleep(100);
    }
    return answer;
}

} // namespace

TEST(LinuxFocusedElementProbe, AFocusedTextFieldInAnotherApplicationIsEditable)
{
    AccessibleDesktop desktop("lineedit");
    ASSERT_TRUE(desktop.ready());
    LinuxFocusedElementProbe probe(2000);
    const auto answer = probeUntilFocused(probe);
    ASSERT_EQ(answer.outcome, FocusedElementProbe::Outcome::focused);
    EXPECT_EQ(answer.element.role, std::optional<QString>("AXTextField"));
    EXPECT_EQ(SystemFocusedEditableProbe::classify(answer.element), FocusedEditability::editable);
}

TEST(LinuxFocusedElementProbe, AFocusedButtonIsNotEditable)
{
    AccessibleDesktop desktop("button");
    ASSERT_TRUE(desktop.ready());
    LinuxFocusedElementProbe probe(2000);
    const auto answer = probeUntilFocused(probe);
    ASSERT_EQ(answer.outcome, FocusedElementProbe::Outcome::focused);
    EXPECT_EQ(answer.element.role, std::optional<QString>("AXButton"));
    EXPECT_EQ(SystemFocusedEditableProbe::classify(answer.element), FocusedEditability::notEditable);
}
