/*
 * Drives a ShortcutCapture with synthetic key, focus, mouse and window events, and checks what it
 * reports through onKey against the registry's suspension and the keys that ordinary widgets still
 * receive. setActive() states the wish to listen, while isCapturing() also depends on the window
 * being shown and active, so the tests check the two separately. The fake registry makes a
 * suspension visible: its grabbed list is empty while suspended and holds the one registered chord
 * otherwise. Most state is checked straight after the call that changes it, without waiting, so
 * the capture has to react synchronously once the window is active.
 */
#include "input/ModifierFlags.h"
#include "settings/pages/ShortcutCapture.h"
#include "support/FakeHotKeyRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Qt::Key_Control is the same for both Ctrl keys; only the native keysym in the event tells the
// right one from the left.
constexpr quint32 rightControlKeysym = 0xffe4, leftShiftKeysym = 0xffe1;
// 49 is also the key code the capture reports for Qt::Key_Space in the table below.
constexpr std::uint32_t space = 49, ctrlAlt = 0x1800;

// A window with a text field, a Return shortcut and a capture, over a registry holding a chord.
class ShortcutCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry = std::make_shared<test::FakeHotKeyRegistry>();
        // Without a registered chord, grabbed would be empty in either state and could not show
        // that a suspension was lifted.
        ASSERT_TRUE(registry->registerHotKey(space, ctrlAlt, {}));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new QLineEdit;
        layout->addWidget(field);
        capture = new ShortcutCapture(window.get(), registry);
        layout->addWidget(capture);
        // Competes with the capture for Return: the counter rises only when the key was let
        // through.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), window.get());
        QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcutsFired; });
        capture->onKey = [this](const KeyEvent& event) {
            reported.push_back(event);
            suspendedDuringReport = registry->isSuspended();
        };
        window->show();
        window->activateWindow();
        // Focus needs an active window: before that QApplication::focusWidget() may be null, and
        // the helpers below send their events to it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The field starts with the focus, so a test can see the capture take it on activation.
        field->setFocus();
    }

    // Right Ctrl as X reports it: the press carries Control, the release no modifier.
    void rightControl(bool press, Qt::KeyboardModifiers modifiers)
    {
        // Built by hand because QTest::keyClick takes no native key. The arguments after the
        // modifiers are the scan code, the native virtual key and the native modifiers.
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control, modifiers, 0,
            rightControlKeysym, 0);
        // Delivered before sendEvent returns, so the caller can check the reports at once.
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    void shift(bool press, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Shift, modifiers, 0, leftShiftKeysym, 0);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }

    std::shared_ptr<test::FakeHotKeyRegistry> registry;
    // Declared after the registry and so destroyed before it, taking the field and the capture
    // along as its children.
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    ShortcutCapture* capture = nullptr;
    std::vector<KeyEvent> reported;
    // Starts as true, so that the expected false can only come from a report that ran.
    bool suspendedDuringReport = true;
    int shortcutsFired = 0;
};

} // namespace

// The keys are sent to the field, which has lost the focus, and the capture must still take them
// before the field or the Return shortcut does.
TEST_F(ShortcutCaptureTest, KeyDownsAreReportedAndSwallowed)
{
    // Holds a Qt key and the event expected for it. Ctrl+Alt+Space, for example, must come out as
    // key code 49 with control and option, and Meta+Shift+K as 40 with command and shift. The
    // letter A has code 0, so a zero code is a real key and not a missing one.
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::uint32_t keyCode;
        std::uint64_t flags;
    };
    const Case cases[] = {
        { "escape", Qt::Key_Escape, Qt::NoModifier, 53, 0 },
        { "forward delete", Qt::Key_Delete, Qt::NoModifier, 117, 0 },
        { "backspace", Qt::Key_Backspace, Qt::NoModifier, 51, 0 },
        { "a letter", Qt::Key_A, Qt::NoModifier, 0, 0 },
        { "a control-alt chord", Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, 49,
            EventFlags::control | EventFlags::option },
        { "a super chord", Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier, 40, EventFlags::command | EventFlags::shift },
        { "return, which is also a shortcut", Qt::Key_Return, Qt::NoModifier, 36, 0 },
    };
    capture->setActive(true);
    ASSERT_TRUE(capture->isCapturing());
    EXPECT_TRUE(capture->hasFocus());
    EXPECT_TRUE(registry->isSuspended());
    // The chord is still registered but no longer grabbed, so pressing it could reach the capture.
    EXPECT_TRUE(registry->grabbed.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        QTest::keyClick(field, c.key, c.modifiers);
        // Exactly one: keyClick sends a press and a release, and the release must add nothing.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].keyCode, c.keyCode);
        EXPECT_EQ(reported[0].modifierFlags, c.flags);
        // The report runs with the shortcuts lifted, so a chord stored there registers for real.
        EXPECT_FALSE(suspendedDuringReport);
        // The lift lasts only for the callback; the registry is suspended again once it has
        // returned.
        EXPECT_TRUE(registry->isSuspended());
    }
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(shortcutsFired, 0);
}

// Each sequence releases every key it pressed, so the next one starts with nothing held.
TEST_F(ShortcutCaptureTest, ModifiersAloneAndTheSoloKey)
{
    capture->setActive(true);

    // Shift alone reports nothing.
    shift(true, Qt::ShiftModifier);
    shift(false, Qt::NoModifier);
    EXPECT_TRUE(reported.empty());

    // A Right Ctrl tap reports one solo event, on the release.
    rightControl(true, Qt::ControlModifier);
    // At the press it is still open whether this is a tap or the start of a chord, so the report
    // has to wait for the release.
    EXPECT_TRUE(reported.empty());
    rightControl(false, Qt::NoModifier);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].keyCode, 63u);
    // The press carried Control, but the solo key is reported as a key of its own, without its own
    // modifier.
    EXPECT_EQ(reported[0].modifierFlags, 0u);
    reported.clear();

    // With Shift held it is no tap.
    shift(true, Qt::ShiftModifier);
    rightControl(true, Qt::ShiftModifier | Qt::ControlModifier);
    rightControl(false, Qt::ShiftModifier);
    shift(false, Qt::NoModifier);
    EXPECT_TRUE(reported.empty());

    // Nor is it when Shift goes down while it is held.
    rightControl(true, Qt::ControlModifier);
    // Shift is already up again when Right Ctrl is released, so that release looks just like the
    // one ending a clean tap. The capture must remember that another key came in between.
    shift(true, Qt::ControlModifier | Qt::ShiftModifier);
    shift(false, Qt::ControlModifier);
    rightControl(false, Qt::NoModifier);
    EXPECT_TRUE(reported.empty());

    // Right Ctrl+K is K with Control, and the release after it reports nothing.
    rightControl(true, Qt::ControlModifier);
    // The one report expected below is from K's press. A second one would mean that the release of
    // Right Ctrl was still taken for a tap.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    rightControl(false, Qt::NoModifier);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].keyCode, 40u);
    EXPECT_EQ(reported[0].modifierFlags, EventFlags::control);
    reported.clear();

    // Without the solo key, a tap passes like any modifier.
    capture->setReportsSoloKey(false);
    rightControl(true, Qt::ControlModifier);
    rightControl(false, Qt::NoModifier);
    EXPECT_TRUE(reported.empty());
}

TEST_F(ShortcutCaptureTest, WhileInactiveNothingIsTouched)
{
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Return);
    // Turned on and off with no key in between: the field and the shortcut must work afterwards as
    // they did before.
    capture->setActive(true);
    capture->setActive(false);
    QTest::keyClick(field, Qt::Key_C);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(field->text(), "abc");
    // One Return before the capture was turned on and one after it was turned off.
    EXPECT_EQ(shortcutsFired, 2);
    EXPECT_FALSE(registry->isSuspended());
    EXPECT_EQ(registry->grabbed.size(), 1u);
}

TEST_F(ShortcutCaptureTest, ACaptureInAHiddenWindowTakesNothing)
{
    capture->setActive(true);
    ASSERT_TRUE(registry->isSuspended());

    // The window is hidden but kept; the user types in another window of the app.
    window->hide();
    // No setActive(false) was called: hiding the window is enough to stop the capture and bring
    // the chord back.
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_FALSE(registry->isSuspended());
    EXPECT_EQ(registry->grabbed.size(), 1u);
    QWidget other;
    auto* search = new QLineEdit(&other);
    // Stays 0 if the capture still swallows keys meant for other windows.
    int findFired = 0;
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), &other);
    QObject::connect(find, &QShortcut::activated, [&] { ++findFired; });
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    search->setFocus();
    QTest::keyClick(search, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(search, "x");
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(findFired, 1);
    EXPECT_EQ(search->text(), "x");

    // Shown again and active, it captures again.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // setActive is not called again: the earlier request outlived the hiding.
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_TRUE(registry->isSuspended());
}

// A recorder left waiting in a window the user went away from must not keep every shortcut of
// the app dead in other applications; it listens again when its window returns.
TEST_F(ShortcutCaptureTest, AWindowLeftBehindLiftsTheSuspensionUntilItReturns)
{
    QWidget other;
    other.setGeometry(0, 0, 100, 100);
    // An ASSERT inside one of these lambdas returns from the lambda only, so the loop goes on to
    // its own checks after a failure there.
    struct Case {
        const char* name;
        std::function<void()> leave;
        std::function<void()> back;
    };
    const Case cases[] = {
        { "another window activated",
            [&] {
                other.show();
                other.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            },
            [&] {
                window->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
            } },
        { "minimised", [&] { window->showMinimized(); },
            [&] {
                window->showNormal();
                window->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
            } },
    };
    // Called once for all rows, so each row relies on the previous back() having restored the
    // capture.
    capture->setActive(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(capture->isCapturing());
        ASSERT_TRUE(registry->isSuspended());
        c.leave();
        EXPECT_FALSE(capture->isCapturing());
        EXPECT_FALSE(registry->isSuspended());
        EXPECT_EQ(registry->grabbed.size(), 1u);
        EXPECT_TRUE(capture->isActive()) << "still listening";

        c.back();
        EXPECT_TRUE(capture->isCapturing());
        EXPECT_TRUE(registry->isSuspended());
        reported.clear();
        // Sent to the window itself, neither to the field nor to the capture, and still recorded.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(reported.size(), 1u) << "the key after the return is recorded";
    }
}

TEST_F(ShortcutCaptureTest, AnotherControlTakingTheFocusEndsTheCaptureAndTheKeysGoThere)
{
    int ended = 0;
    // The capture must already be inactive when it calls onEnded, so the callback sees the final
    // state.
    capture->onEnded = [&] {
        ++ended;
        EXPECT_FALSE(capture->isActive());
    };
    capture->setActive(true);
    ASSERT_TRUE(capture->hasFocus());

    // The window going to the back and coming forward again is no other control.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_EQ(ended, 0);

    // A focus change without a click also counts as choosing another control.
    field->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_FALSE(registry->isSuspended());
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(field->text(), "ab");
    // The Return reaches the shortcut again, so the key was neither recorded nor lost.
    EXPECT_EQ(shortcutsFired, 1);
}

// Qt answers a click on what takes no focus by focusing the first container around it that does
// (a window's root, a page's scroll area): the user chose no control, so the capture listens on.
// A click on a control that takes keys ends it.
TEST_F(ShortcutCaptureTest, OnlyAClickOnAControlThatTakesKeysEndsTheCapture)
{
    QWidget root;
    root.setFocusPolicy(Qt::StrongFocus); // arrows the focused control leaves move between pages
    root.setGeometry(0, 0, 400, 300);
    auto* column = new QVBoxLayout(&root);
    auto* strip = new QWidget;
    strip->setFixedHeight(40);
    column->addWidget(strip);
    auto* area = new QScrollArea;
    auto* page = new QWidget;
    // Together with the stretch below the field, this leaves bare page to click on near the
    // bottom.
    page->setMinimumHeight(100);
    auto* pageColumn = new QVBoxLayout(page);
    auto* pageField = new QLineEdit;
    pageColumn->addWidget(pageField);
    pageColumn->addStretch(1);
    area->setWidget(page);
    area->setWidgetResizable(true);
    column->addWidget(area, 1);
    // A second capture on the same registry; the fixture's own one is never activated here.
    auto* rootCapture = new ShortcutCapture(&root, registry);
    int ended = 0;
    rootCapture->onEnded = [&] { ++ended; };
    rootCapture->onKey = [&](const KeyEvent& event) { reported.push_back(event); };
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));

    struct Case {
        const char* name;
        QWidget* clicked;
        QPoint at;
    };
    // Filled in after the window is shown, because the points come from sizes the layout has set
    // by then. x = 0 at half height lies on the scroll area's frame, outside its viewport.
    const Case keep[] = {
        { "the strip", strip, strip->rect().center() },
        { "the root's own margin", &root, QPoint(2, 2) },
        { "the page's background", page, QPoint(page->width() / 2, page->height() - 5) },
        { "the scroll area's own frame", area, QPoint(0, area->height() / 2) },
    };
    rootCapture->setActive(true);
    for (const auto& c : keep) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.clicked->childAt(c.at), nullptr) << "the click lands on a child";
        // The previous click left the focus on a container. Without taking it back, the check that
        // this click moved the focus would pass by itself.
        rootCapture->setFocus();
        QTest::mouseClick(c.clicked, Qt::LeftButton, {}, c.at);
        EXPECT_NE(QApplication::focusWidget(), rootCapture) << "the click moved no focus: the case proves nothing";
        EXPECT_EQ(ended, 0);
        EXPECT_TRUE(rootCapture->isCapturing());
        reported.clear();
        // Goes to the container that took the focus, and the capture must still get it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
        EXPECT_EQ(reported.size(), 1u);
    }

    QTest::mouseClick(pageField, Qt::LeftButton, {}, pageField->rect().center());
    // The count was never reset, so it also shows that none of the clicks above ended the capture.
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(rootCapture->isActive());
    QTest::keyClicks(pageField, "ab");
    EXPECT_EQ(pageField->text(), "ab");
}

TEST_F(ShortcutCaptureTest, TheReportMayEndTheCaptureAndDestructionLiftsTheSuspension)
{
    // Ends the capture from inside its own report. Normally the registry is suspended again after
    // the callback, which must not happen once the callback has turned the capture off.
    capture->onKey = [this](const KeyEvent&) { capture->setActive(false); };
    capture->setActive(true);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(capture->isActive());
    EXPECT_FALSE(registry->isSuspended());
    EXPECT_EQ(registry->grabbed.size(), 1u);

    capture->setActive(true);
    capture->setActive(true); // twice: one suspension
    ASSERT_TRUE(registry->isSuspended());
    // Deleting a child widget removes it from its parent, so the window will not delete it again.
    // The fixture's pointer must not be used after this.
    delete capture;
    // One destruction has to undo both setActive(true) calls; a suspension counted twice would
    // still be in force here.
    EXPECT_FALSE(registry->isSuspended());
    EXPECT_EQ(registry->grabbed.size(), 1u);
}
