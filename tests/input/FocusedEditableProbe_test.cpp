#include "input/FocusedEditableProbe.h"
#include "support/Await.h"
#include "support/FakeFocusedElementProbe.h"
#include "support/FakeWorkspace.h"
#include "support/TestPlatform.h"

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace tolvane;
using Element = FocusedElementProbe::Element;
using Outcome = FocusedElementProbe::Outcome;

TEST(FocusedEditableProbe, Classification)
{
    struct Case {
        Element element;
        FocusedEditability expected;
    } const cases[] = {
        { { "AXTextField", std::nullopt, std::nullopt, false }, FocusedEditability::editable },
        { { "AXSearchField", false, false, false }, FocusedEditability::editable },
        { { "AXStaticText", std::nullopt, true, false }, FocusedEditability::editable }, // settable, role says text
        { { "AXStaticText", std::nullopt, false, false }, FocusedEditability::notEditable },
        { { "AXButton", std::nullopt, std::nullopt, true }, FocusedEditability::editable }, // selection first
        { { "AXButton", false, std::nullopt, false }, FocusedEditability::notEditable },
        { { "AXWebArea", std::nullopt, std::nullopt, false }, FocusedEditability::unknown },
        { { "AXGroup", std::nullopt, true, false }, FocusedEditability::unknown },
        { { std::nullopt, true, std::nullopt, false }, FocusedEditability::editable },
        { { std::nullopt, std::nullopt, std::nullopt, false }, FocusedEditability::unknown },
        { { "terminal", std::nullopt, std::nullopt, false }, FocusedEditability::terminal },
        { { "terminal", false, false, false }, FocusedEditability::terminal }, // a read-only flag is no matter
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemFocusedEditableProbe::classify(c.element), c.expected)
            << c.element.role.value_or("(none)").toStdString();
}

class FocusedEditableProbeTest : public test::PlatformTest { };

TEST_F(FocusedEditableProbeTest, OnlyADefiniteAnswerStopsThePaste)
{
    SystemFocusedEditableProbe probe;
    EXPECT_EQ(probe.probe(), FocusedEditability::unknown); // no probe at all

    auto fake = std::make_shared<test::FakeFocusedElementProbe>();
    platform().focusProbe = fake;
    fake->answer = { Outcome::unavailable, { "AXTextField", true, true, true } };
    EXPECT_EQ(probe.probe(), FocusedEditability::unknown); // not trusted, even on a text field
    fake->answer = { Outcome::noFocusedElement, {} };
    EXPECT_EQ(probe.probe(), FocusedEditability::notEditable);
    fake->answer = { Outcome::focused, { "AXTextArea", std::nullopt, std::nullopt, false } };
    EXPECT_EQ(probe.probe(), FocusedEditability::editable);
}

namespace {

// A probe that holds its answer until the test lets it go, and may already know it cannot answer.
class HeldProbe final : public FocusedElementProbe {
public:
    FocusedElementProbe::Answer answer { Outcome::noFocusedElement, {} };
    bool known = false;
    std::atomic_int calls = 0;
    QSemaphore release;
    std::atomic_bool holds = true;

    std::atomic_int warmUps = 0;
    std::atomic<QThread*> askedOn = nullptr, warmedOn = nullptr;

    Answer focusedElement() override
    {
        ++calls;
        askedOn = QThread::currentThread();
        if (holds)
            release.acquire();
        return answer;
    }
    bool knownUnavailable() const override { return known; }
    void warmUp() override
    {
        ++warmUps;
        warmedOn = QThread::currentThread();
    }
};

} // namespace

TEST_F(FocusedEditableProbeTest, TheAwaitedProbeAnswersWhatTheSystemSaysOffTheCallersThread)
{
    auto held = std::make_shared<HeldProbe>();
    held->holds = false;
    platform().focusProbe = held;
    // A budget no busy machine runs out of: this is about the answers, not the time.
    SystemFocusedEditableProbe probe(std::chrono::seconds(30));
    struct Case {
        FocusedElementProbe::Answer answer;
        FocusedEditability expected;
    } const cases[] = {
        { { Outcome::noFocusedElement, {} }, FocusedEditability::notEditable },
        { { Outcome::focused, { "AXTextArea", std::nullopt, std::nullopt, false } }, FocusedEditability::editable },
        { { Outcome::focused, { "terminal", std::nullopt, std::nullopt, false } }, FocusedEditability::terminal },
        { { Outcome::unavailable, { "AXTextField", true, true, true } }, FocusedEditability::unknown },
    };
    for (const auto& c : cases) {
        held->answer = c.answer;
        EXPECT_EQ(test::awaitTask(probe.probeAsync()), c.expected) << c.answer.element.role.value_or("(none)").toStdString();
    }
    EXPECT_EQ(held->calls, 4);
}

TEST_F(FocusedEditableProbeTest, AProbeThatDoesNotAnswerWithinTheBudgetIsUnknownAndHoldsUpNothingAfter)
{
    auto held = std::make_shared<HeldProbe>();
    platform().focusProbe = held;
    SystemFocusedEditableProbe probe;
    // The answer would stop the paste, but it comes too late to count.
    EXPECT_EQ(test::awaitTask(probe.probeAsync()), FocusedEditability::unknown);
    EXPECT_EQ(held->calls, 1);

    // Once the stuck call returns, the next look gets the system's answer again.
    held->holds = false;
    held->answer = { Outcome::focused, { "AXButton", std::nullopt, std::nullopt, false } };
    held->release.release();
    FocusedEditability next = FocusedEditability::unknown;
    for (int attempt = 0; attempt < 100 && next == FocusedEditability::unknown; ++attempt)
        next = test::awaitTask(probe.probeAsync());
    EXPECT_EQ(next, FocusedEditability::notEditable);
}

TEST_F(FocusedEditableProbeTest, AProbeThatKnowsItCannotAnswerIsNotAsked)
{
    auto held = std::make_shared<HeldProbe>();
    held->known = true;
    platform().focusProbe = held;
    SystemFocusedEditableProbe probe;
    // Answered without an event loop turn: the task is already done when it is made.
    auto task = probe.probeAsync();
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(test::awaitTask(std::move(task)), FocusedEditability::unknown);
    EXPECT_EQ(held->calls, 0);
}

// A terminal without an accessibility bridge is told by the class of the window in front: the
// class decides the terminal's keys and no accessibility call is made; a class that is no known
// terminal's but looks like one keeps the result on the clipboard, unless the accessibility
// interface reports a terminal (which pastes with Control+Shift+V).
TEST_F(FocusedEditableProbeTest, TerminalsAreToldByTheirWindowClassToo)
{
    using E = FocusedEditability;
    auto workspace = std::make_shared<test::FakeWorkspace>();
    platform().workspace = workspace;
    auto held = std::make_shared<HeldProbe>();
    held->holds = false;
    platform().focusProbe = held;
    SystemFocusedEditableProbe probe(std::chrono::seconds(30));
    const Element terminalRole { "terminal", std::nullopt, std::nullopt, false };
    const Element textArea { "AXTextArea", std::nullopt, std::nullopt, false };
    struct Case {
        QString windowClass;
        Element reported;
        E expected;
        bool asked;
    } const cases[] = {
        { "XTerm", {}, E::selectionTerminal, false },
        { "URxvt", {}, E::selectionTerminal, false },
        { "kitty", {}, E::terminal, false },
        { "Alacritty", textArea, E::terminal, false },
        { "Gnome-terminal", terminalRole, E::terminal, false },
        { "konsole", {}, E::terminal, false },
        { "Xfce4-terminal", {}, E::terminal, false },
        { "st-256color", {}, E::terminal, false },
        { "Eterm", {}, E::unknownTerminal, true }, // looks like one, keys unknown
        { "Eterm", terminalRole, E::terminal, true },
        { "Emacs", textArea, E::ownKeysEditor, false }, // Control+V scrolls
        { "Gvim", textArea, E::ownKeysEditor, false }, // Control+V selects a block
        { "Gedit", textArea, E::editable, true },
        { "Gedit", terminalRole, E::terminal, true },
        { "", {}, E::unknown, true }, // no class known
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowClass.toStdString());
        workspace->front = FrontApplication { 42, c.windowClass, c.windowClass };
        held->answer = { Outcome::focused, c.reported };
        const int before = held->calls;
        EXPECT_EQ(test::awaitTask(probe.probeAsync()), c.expected);
        EXPECT_EQ(probe.probe(), c.expected);
        EXPECT_EQ(held->calls - before, c.asked ? 2 : 0);
    }
    workspace->front.reset();
    held->answer = { Outcome::focused, textArea };
    EXPECT_EQ(test::awaitTask(probe.probeAsync()), E::editable) << "no window in front";
}

// After launch the platform's probe is warmed on the probes' own thread, ahead of the first look
// and off the caller's; a probe that knows it cannot answer is left alone.
TEST_F(FocusedEditableProbeTest, TheWarmUpRunsOnTheProbesThreadAheadOfTheFirstLook)
{
    auto held = std::make_shared<HeldProbe>();
    held->holds = false;
    platform().focusProbe = held;
    SystemFocusedEditableProbe::warmUp();
    // A look queues behind the warm-up on the same thread.
    EXPECT_EQ(test::awaitTask(SystemFocusedEditableProbe(std::chrono::seconds(30)).probeAsync()),
        FocusedEditability::notEditable);
    EXPECT_EQ(held->warmUps, 1);
    EXPECT_EQ(held->warmedOn.load(), held->askedOn.load());
    EXPECT_NE(held->warmedOn.load(), QThread::currentThread());

    held->known = true;
    SystemFocusedEditableProbe::warmUp();
    held->known = false;
    test::awaitTask(SystemFocusedEditableProbe(std::chrono::seconds(30)).probeAsync());
    EXPECT_EQ(held->warmUps, 1);
}
