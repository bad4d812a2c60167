#include "app/OwnWindowFocus.h"
#include "support/Await.h"
#include "support/FakeFocusedElementProbe.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

using E = FocusedEditability;

class OwnWindowFocusTest : public test::PlatformTest {
protected:
    // A window of the app, shown and active, with `focus` (when given) focused.
    void activate(QWidget& window, QWidget* focus)
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        if (focus) {
            focus->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }, 2000));
        }
    }
};

} // namespace

// Whether the app's own active window takes a dictation, from Qt's focus widget.
TEST_F(OwnWindowFocusTest, TheActiveWindowsFocusWidgetSaysWhetherItTakesText)
{
    EXPECT_EQ(OwnWindowFocus::editability(), std::nullopt) << "no window of the app is active";

    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        E expected;
    } const cases[] = {
        { "line edit", [] { return new QLineEdit; }, E::editable },
        { "read-only line edit", [] { auto* w = new QLineEdit; w->setReadOnly(true); return w; }, E::notEditable },
        { "password field", [] { auto* w = new QLineEdit; w->setEchoMode(QLineEdit::Password); return w; }, E::notEditable },
        { "plain text edit", [] { return new QPlainTextEdit; }, E::editable },
        { "editable combo box", [] { auto* w = new QComboBox; w->setEditable(true); return w; }, E::editable },
        { "button", [] { return new QPushButton("OK"); }, E::notEditable },
        { "nothing focused", [] { return nullptr; }, E::notEditable },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* focus = c.make();
        if (focus)
            layout->addWidget(focus);
        activate(window, focus);
        EXPECT_EQ(OwnWindowFocus::editability(), c.expected);
    }
}

// An alert of the app in front (the focus on its button): without an accessibility bus the
// platform answers unknown, which would paste into the alert; the app's own answer comes first.
TEST_F(OwnWindowFocusTest, AnAlertInFrontIsNoFieldForTheSystemsProbe)
{
    auto platformProbe = std::make_shared<test::FakeFocusedElementProbe>();
    platform().focusProbe = platformProbe; // answers unavailable: unknown
    OwnWindowFocus::install();
    SystemFocusedEditableProbe probe;

    QMessageBox alert(QMessageBox::Warning, "The microphone went away", "It went away.", QMessageBox::Ok);
    activate(alert, alert.button(QMessageBox::Ok));
    EXPECT_EQ(test::awaitTask(probe.probeAsync()), E::notEditable);
    EXPECT_EQ(probe.probe(), E::notEditable);
    EXPECT_EQ(platformProbe->calls, 0);

    alert.hide();
    ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activeWindow(); }, 2000));
    EXPECT_EQ(test::awaitTask(probe.probeAsync()), E::unknown) << "another application is in front";
    SystemFocusedEditableProbe::setOwnWindowAnswer(nullptr);
}
