#include "design/InkButtons.h"
#include "design/QXScrollView.h"
#include "design/QXTitleStrip.h"
#include "menubar/OnboardingPresenter.h"
#include "menubar/PracticeRun.h"
#include "platform/UserDefaults.h"
#include "settings/pages/ShortcutCapture.h"
#include "session/SessionControllerFixture.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/ManualScheduler.h"
#include "support/OffscreenDisplay.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"
#include "support/XTestKeyboard.h"
#include "support/XUser.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <QTest>

using namespace tolvane;

namespace {

constexpr std::uint32_t returnKey = 36;

// The onboarding window on a real display under openbox, the user's keys and clicks played
// through XTest; the model is on disk and every permission reads on.
class OnboardingWalkX11Test : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        SessionControllerTest::SetUp();
        ASSERT_TRUE(keyboard.isOpen());
        ASSERT_TRUE(user.isOpen());
        ASSERT_TRUE(windowManager.start());
        OnboardingPresenter& presenter = OnboardingPresenter::shared();
        presenter.settings = settings.get();
        presenter.services = [this] {
            OnboardingFlow::Services services;
            services.session = controller.get();
            services.scheduler = &scheduler;
            services.modelState.whisperModelAvailable = [] { return true; };
            services.registry = std::make_shared<test::FakeHotKeyRegistry>();
            return services;
        };
        presenter.show();
        flow = presenter.flow();
        ASSERT_TRUE(flow);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(flow));
        flow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(flow));
    }
    void TearDown() override
    {
        OnboardingPresenter::shared().dropWindow();
        OnboardingPresenter::shared().services = nullptr;
        OnboardingPresenter::shared().settings = nullptr;
        SessionControllerTest::TearDown();
    }
    void pressReturn()
    {
        keyboard.tap(returnKey);
        QTest::qWait(150);
    }

    // Clicks the middle of a widget on screen.
    void click(QWidget* widget)
    {
        user.click(widget->mapToGlobal(widget->rect().center()));
        QTest::qWait(150);
    }
    void walkTo(OnboardingStep step)
    {
        while (flow->step() != step)
            flow->goToStep(*OnboardingSteps::fromRawValue(OnboardingSteps::rawValue(flow->step()) + 1));
        flow->refreshNow();
        QTest::qWait(400); // the page's transition
    }
    // Clicks a point of the screen and waits until the widget under it has had the release.
    void clickAndWait(QPoint global)
    {
        QWidget* under = QApplication::widgetAt(global);
        ASSERT_TRUE(under);
        int releases = 0;
        ReleaseCounter counter(under, releases);
        user.click(global);
        ASSERT_TRUE(test::waitUntil([&] { return releases > 0; }));
    }
    struct ReleaseCounter : QObject {
        ReleaseCounter(QWidget* widget, int& count) : m_widget(widget), m_count(count) { qApp->installEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            m_count += watched == m_widget && event->type() == QEvent::MouseButtonRelease;
            return false;
        }
        QWidget* m_widget;
        int& m_count;
    };
    InkPrimaryButton* practiceButton() const
    {
        return flow->pageContent()->findChild<InkPrimaryButton*>(QStringLiteral("practiceButton"));
    }

    test::XWindowManager windowManager;
    test::XTestKeyboard keyboard;
    test::XUser user;
    test::ManualClock runClock;
    test::ManualScheduler scheduler { runClock };
    QPointer<OnboardingFlow> flow;
};

} // namespace

TEST_F(OnboardingWalkX11Test, ReturnWalksToReadyAndIsRecordedWhileAChordIsCaptured)
{
    pressReturn();
    EXPECT_EQ(flow->step(), OnboardingStep::permissions);
    pressReturn();
    ASSERT_EQ(flow->step(), OnboardingStep::shortcut);

    // Capturing: Return is the captured key, refused as a chord, and the step stays.
    const HotkeyChord chord = settings->chord();
    flow->startCapture(false);
    QTest::qWait(100);
    ASSERT_TRUE(flow->capture()->isCapturing());
    pressReturn();
    EXPECT_EQ(flow->step(), OnboardingStep::shortcut);
    EXPECT_FALSE(flow->isListening());
    EXPECT_TRUE(flow->shortcutNote());
    EXPECT_EQ(settings->chord(), chord);

    for (OnboardingStep next : { OnboardingStep::clipboard, OnboardingStep::appearance, OnboardingStep::language,
             OnboardingStep::model, OnboardingStep::practice, OnboardingStep::ready }) {
        pressReturn();
        EXPECT_EQ(flow->step(), next);
        EXPECT_FALSE(flow->shortcutNote()); // a step move clears it
    }
    pressReturn(); // "open tolvane"
    EXPECT_TRUE(UserDefaults::standard().boolValue(QStringLiteral("onboarding.finished")));
    EXPECT_FALSE(flow->isVisible());
}

TEST_F(OnboardingWalkX11Test, TheCloseLightThrowsAwayAPracticeSessionStillRecordingAndMinimisingDoesNot)
{
    walkTo(OnboardingStep::practice);
    ASSERT_TRUE(practiceButton());
    click(practiceButton());
    ASSERT_TRUE(test::waitUntil([&] { return controller->isRecording(); }));
    ASSERT_TRUE(flow->practice().isRunning());

    click(flow->titleStrip()->lights()->light(QXWindowButtonKind::close));
    EXPECT_FALSE(flow->isVisible());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_FALSE(flow->practice().isRunning());
    EXPECT_EQ(scheduler.pending(), 0u);
    // The five seconds pass: nothing is stopped, transcribed or copied any more.
    scheduler.advance(PracticeRun::recordSeconds + 1);
    settle(100);
    EXPECT_FALSE(board->string().has_value());
    EXPECT_FALSE(flow->practice().outcome());

    // Shown again, the window starts afresh; minimised, it is still there and the run goes on.
    OnboardingPresenter::shared().show();
    flow = OnboardingPresenter::shared().flow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(flow));
    EXPECT_EQ(flow->step(), OnboardingStep::welcome);
    clock().advance(1); // past the controller's quarter second between toggles
    walkTo(OnboardingStep::practice);
    click(practiceButton());
    ASSERT_TRUE(test::waitUntil([&] { return controller->isRecording(); }));
    click(flow->titleStrip()->lights()->light(QXWindowButtonKind::miniaturize));
    ASSERT_TRUE(test::waitUntil([&] { return flow->isMinimized(); }));
    QTest::qWait(200);
    EXPECT_TRUE(controller->isRecording());
    EXPECT_TRUE(flow->practice().isRunning());
}

// A click on what takes no focus (the title strip, the step page's empty part) keeps a chord
// capture listening, also when it brings the window back from behind another application's.
TEST_F(OnboardingWalkX11Test, AClickOnTheStripOrTheEmptyPageKeepsAChordCaptureListening)
{
    walkTo(OnboardingStep::shortcut);
    flow->startCapture(false);
    ASSERT_TRUE(flow->capture()->isCapturing());
    const QPoint strip = flow->titleStrip()->mapToGlobal(flow->titleStrip()->rect().center());
    const QPoint emptyPage = flow->page()->mapToGlobal(QPoint(flow->page()->width() / 2, flow->page()->height() - 12));
    for (const QPoint at : { strip, emptyPage }) {
        ASSERT_EQ(QApplication::widgetAt(at)->focusPolicy(), Qt::NoFocus);
        clickAndWait(at);
        EXPECT_TRUE(flow->isListening());
        EXPECT_TRUE(flow->capture()->isCapturing());
    }

    // Another application's window comes forward; a click on the empty page brings this one back.
    flow->startCapture(false); // listening still, or again to tell this case apart
    test::XClientWindow other(QRect(flow->geometry().right() + 20, 40, 200, 200), QStringLiteral("tolvane-other"),
        QStringLiteral("TolvaneOther"));
    other.map();
    user.click(QPoint(flow->geometry().right() + 120, 140));
    ASSERT_TRUE(test::waitUntil([&] { return !flow->isActiveWindow(); }));
    EXPECT_FALSE(flow->capture()->isCapturing());
    clickAndWait(emptyPage);
    ASSERT_TRUE(test::waitUntil([&] { return flow->isActiveWindow(); }));
    EXPECT_TRUE(flow->isListening());
    EXPECT_TRUE(flow->capture()->isCapturing());

    // The next key is the chord.
    constexpr std::uint32_t f6 = 97;
    keyboard.tap(f6);
    ASSERT_TRUE(test::waitUntil([&] { return !flow->isListening(); }));
    EXPECT_EQ(settings->chord(), (HotkeyChord { f6, 0 }));
}

// Moved to another screen, the window gets the size it opens with there (560 wide, 720 high or
// the screen's height when that is less), in points: in device pixels it is that size at the
// new ratio, and so are its size hints (minimum = maximum), which would otherwise keep the window
// manager from changing it. It stays on that screen from top to bottom, footer included.
// Screens split from the display's 1280 x 800 pixels; the window is moved from the left one to
// the right one as a drag through the window manager moves it.
TEST_F(OnboardingWalkX11Test, MovedToAnotherScreenTheWindowIsFittedThereInPoints)
{
    struct Case {
        const char* name;
        int leftWidth; // device pixels; the right screen has the rest
        qreal leftRatio, rightRatio;
        QSize opened, moved; // points
    };
    const Case cases[] = {
        { "ratio 1 to 2, onto a shorter screen", 640, 1, 2, { 560, 720 }, { 560, 400 } },
        { "ratio 2 to 1, onto a taller screen", 800, 2, 1, { 560, 400 }, { 560, 720 } },
        { "ratio 1 to 1.25", 580, 1, 1.25, { 560, 720 }, { 560, 640 } },
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        const QList<QScreen*> screens = test::splitIntoScreens({ { "L" + QByteArray::number(row), QRect(0, 0, c.leftWidth, 800) },
            { "R" + QByteArray::number(row), QRect(c.leftWidth, 0, 1280 - c.leftWidth, 800) } });
        ASSERT_EQ(screens.size(), 2);
        QScreen* left = screens[0];
        QScreen* right = screens[1];
        test::ScaledScreen leftScale(left, c.leftRatio);
        test::ScaledScreen rightScale(right, c.rightRatio);

        OnboardingPresenter::shared().show();
        flow = OnboardingPresenter::shared().flow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(flow));
        ASSERT_EQ(flow->windowHandle()->screen(), left);
        const auto native = [](QSize points, qreal ratio) {
            return QSize(qRound(points.width() * ratio), qRound(points.height() * ratio));
        };
        const auto sizesAre = [&](QSize expected) {
            const test::XWindowSizes sizes = test::windowSizes(quint32(flow->windowHandle()->winId()));
            return sizes.frame.size() == expected && sizes.minimum == expected && sizes.maximum == expected;
        };
        ASSERT_EQ(flow->size(), c.opened);
        ASSERT_TRUE(test::waitUntil([&] { return sizesAre(native(c.opened, c.leftRatio)); }));

        // Dragged there: the app hears of it from the server only.
        test::moveWindowFromOutside(quint32(flow->windowHandle()->winId()), QPoint(c.leftWidth + 20, 20));
        ASSERT_TRUE(test::waitUntil([&] { return flow->windowHandle()->screen() == right; }));
        const auto onRight = [&] {
            const QRect frame = test::windowSizes(quint32(flow->windowHandle()->winId())).frame;
            const bool fitsAcross = frame.width() <= 1280 - c.leftWidth;
            return frame.top() >= 0 && frame.bottom() < 800 && frame.left() >= c.leftWidth
                && (!fitsAcross || frame.right() < 1280);
        };
        EXPECT_TRUE(test::waitUntil([&] { return sizesAre(native(c.moved, c.rightRatio)) && flow->size() == c.moved && onRight(); }))
            << "device pixels " << test::windowSizes(quint32(flow->windowHandle()->winId())).frame.width() << " x "
            << test::windowSizes(quint32(flow->windowHandle()->winId())).frame.height() << " at "
            << test::windowSizes(quint32(flow->windowHandle()->winId())).frame.top() << ", points "
            << flow->width() << " x " << flow->height();
        OnboardingPresenter::shared().dropWindow();
    }
}
