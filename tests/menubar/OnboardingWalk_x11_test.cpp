#include "menubar/OnboardingPresenter.h"
#include "platform/UserDefaults.h"
#include "settings/pages/ShortcutCapture.h"
#include "session/SessionControllerFixture.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/ManualScheduler.h"
#include "support/XTestKeyboard.h"

#include <QTest>

using namespace tolvane;

namespace {

constexpr std::uint32_t returnKey = 36;

// The onboarding window on a real display, the user's keys played through XTest; the model is
// on disk and every permission reads on.
class OnboardingWalkX11Test : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        SessionControllerTest::SetUp();
        ASSERT_TRUE(keyboard.isOpen());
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

    test::XTestKeyboard keyboard;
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
