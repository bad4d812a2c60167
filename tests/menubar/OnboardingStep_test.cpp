/*
 * Checks the onboarding rules without opening a window: the footer of each step, the shortcuts
 * picked by key or button, and the practice texts. The footer and text checks compare plain return
 * values. The shortcut checks share a fixture in which AppSettings and HotkeyCenter work on a fake
 * key registry and a fake clipboard history, so a refusal by the desktop can be switched on. A key
 * or button goes to OnboardingChords together with the settings; an optional note comes back, and
 * the chord is then read from the settings. An accepted chord stays stored, so the table tests put
 * a known one back before each row.
 */
#include "app/AppSettings.h"
#include "input/HotkeyCenter.h"
#include "input/ModifierFlags.h"
#include "input/QtKeyEvents.h"
#include "menubar/OnboardingStep.h"
#include "platform/UserDefaults.h"
#include "session/SessionPhase.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/SettingsServiceDoubles.h"
#include "support/TestPlatform.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// These are Mac virtual key codes, which number keys by position: C is 8 and K is 40. They are
// neither characters nor Qt::Key values.
constexpr std::uint32_t escapeKey = 53, deleteKey = 51, returnKey = 36, space = 49, f5 = 96, keyC = 8, keyK = 40;
constexpr std::uint64_t fShift = EventFlags::shift, fCtrl = EventFlags::control, fOpt = EventFlags::option,
                        fCmd = EventFlags::command, fFn = EventFlags::function;
// Stored chords use these bits, while key events use the f-prefixed flags above. A case therefore
// has one set going in and the other coming out: C with fCtrl | fCmd must be stored as { keyC,
// ctrl | cmd }.
constexpr std::uint32_t cmd = CarbonModifiers::command, shift = CarbonModifiers::shift, opt = CarbonModifiers::option,
                        ctrl = CarbonModifiers::control;

KeyEvent key(std::uint32_t code, std::uint64_t flags = 0) { return { code, flags, 0, false }; }
// Ctrl+Alt+ö on a German keyboard, as the shortcut recorder reads it: a key outside the US table.
KeyEvent oUmlaut()
{
    return keyEventFromQt(QKeyEvent(QEvent::KeyPress, Qt::Key_Odiaeresis, Qt::ControlModifier | Qt::AltModifier));
}
// The session recorder and the clipboard recorder must both answer with this same sentence, so one
// constant serves both tables.
const QString keyRefusal = QStringLiteral("That key can't be used in a shortcut: pick a letter, a digit or a function key.");

} // namespace

TEST(OnboardingFooterTest, EveryStepsCounterButtonsAndPrimaryTitle)
{
    struct Case {
        OnboardingStep step;
        bool onDisk;
        bool downloading;
        // Empty means no progress has been reported, which differs from a tiny fraction: empty
        // keeps the label Download, while 0.004 already reads "Downloading 0%".
        std::optional<double> fraction;
        bool practice;
        OnboardingFooter expected;
    };
    using S = OnboardingStep;
    const QString cont = QStringLiteral("Continue");
    // The model step is the one whose primary button depends on the disk: Continue when the model
    // is there, Download when it is not, and disabled while the download runs. The percentage is
    // rounded, not cut off, so 0.995 shows 100% before the download is complete. On the practice
    // step a running practice disables the primary button, but a running download does not.
    const Case cases[] = {
        { S::welcome, false, false, {}, false, { "1 / 9", true, false, true, cont, true, false } },
        { S::permissions, false, false, {}, false, { "2 / 9", true, true, true, cont, true, false } },
        { S::shortcut, false, false, {}, false, { "3 / 9", true, true, true, cont, true, false } },
        { S::clipboard, false, false, {}, false, { "4 / 9", true, true, true, cont, true, false } },
        { S::appearance, false, false, {}, false, { "5 / 9", true, true, true, cont, true, false } },
        { S::language, false, false, {}, false, { "6 / 9", true, true, true, cont, true, false } },
        { S::model, true, false, {}, false, { "7 / 9", true, true, true, cont, true, false } },
        { S::model, false, false, {}, false, { "7 / 9", true, true, true, "Download", true, true } },
        // A download started reports no fraction for a moment: the label stays Download, disabled.
        { S::model, false, true, {}, false, { "7 / 9", true, true, false, "Download", false, true } },
        { S::model, false, true, 0.004, false, { "7 / 9", true, true, false, "Downloading 0%", false, true } },
        { S::model, false, true, 0.42, false, { "7 / 9", true, true, false, "Downloading 42%", false, true } },
        { S::model, false, true, 0.5, false, { "7 / 9", true, true, false, "Downloading 50%", false, true } },
        { S::model, false, true, 0.995, false, { "7 / 9", true, true, false, "Downloading 100%", false, true } },
        { S::model, false, true, 1.0, false, { "7 / 9", true, true, false, "Downloading 100%", false, true } },
        { S::practice, true, false, {}, false, { "8 / 9", true, true, true, cont, true, false } },
        { S::practice, true, false, {}, true, { "8 / 9", true, true, false, cont, false, false } },
        // A download left running elsewhere still holds Skip and Back, not the primary button.
        { S::practice, true, true, 0.3, false, { "8 / 9", true, true, false, cont, true, false } },
        { S::ready, true, false, {}, false, { "9 / 9", false, true, true, "open tolvane", true, false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(OnboardingSteps::title(c.step).toStdString() + " " + c.expected.primaryTitle.toStdString());
        EXPECT_EQ(onboardingFooter({ c.step, c.onDisk, c.downloading, c.fraction, c.practice }), c.expected);
    }
}

TEST(OnboardingFooterTest, StepsRoundTripTheirRawValuesAndRefuseOthers)
{
    // Raw values must run from 0 without gaps, because code that walks the steps gets the next one
    // by adding 1 to the current raw value.
    for (int raw = 0; raw < OnboardingSteps::count; ++raw)
        EXPECT_EQ(OnboardingSteps::rawValue(*OnboardingSteps::fromRawValue(raw)), raw);
    EXPECT_FALSE(OnboardingSteps::fromRawValue(-1));
    // The nine steps are numbered 0 to 8, so 9 is the first value outside. A new step changes this
    // number and the "/ 9" counters in the footer table.
    EXPECT_FALSE(OnboardingSteps::fromRawValue(9));
    EXPECT_EQ(OnboardingSteps::railLabels().size(), OnboardingSteps::count);
}

// Wires settings, hotkey center and clipboard history together over fakes. The settings are handed
// plain pointers to the center and the history, and the fixture owns both objects.
class OnboardingChordTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        // The base class comes first because the settings are built on platform().defaults just
        // below.
        PlatformTest::SetUp();
        registry = std::make_shared<test::FakeHotKeyRegistry>();
        settings = std::make_unique<AppSettings>(*platform().defaults);
        center = std::make_unique<HotkeyCenter>(registry);
        // The center is given the stored chord and behavior before the settings learn about it, so
        // both sides agree from the first change a test makes.
        center->install(settings->chord(), settings->hotkeyBehavior());
        settings->setHotkeyCenter(center.get());
        history = std::make_unique<test::FakeSettingsClipboardHistory>(settings.get());
        settings->setClipboardHistory(history.get());
    }
    void TearDown() override
    {
        // The settings hold pointers they do not own, so these are cleared before the center is
        // destroyed. The settings in turn go before the base class takes down the platform whose
        // defaults they were built on.
        settings->setHotkeyCenter(nullptr);
        settings->setClipboardHistory(nullptr);
        center.reset();
        settings.reset();
        PlatformTest::TearDown();
    }
    // Shared with the center, so a test can add to refused or read grabbed while the center is
    // using the same registry.
    std::shared_ptr<test::FakeHotKeyRegistry> registry;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<HotkeyCenter> center;
    std::unique_ptr<test::FakeSettingsClipboardHistory> history;
};

TEST_F(OnboardingChordTest, StartStopChordKeys)
{
    struct Case {
        const char* name;
        KeyEvent event;
        // Empty means there is nothing to tell the user, which is true both for an accepted chord
        // and for Escape. Only the chord column tells the two apart.
        std::optional<QString> note;
        HotkeyChord chord; // afterwards
    };
    // Differs from every chord a row can store, so "kept" cannot be mistaken for "restored" or
    // "taken".
    const HotkeyChord before { keyK, ctrl | cmd };
    // HotkeyChord::fnAlone() is the chord the user sees as Right Ctrl. F5 arrives with the
    // function flag but is stored with no modifiers. The note expected for Return is computed by
    // conflictMessage, so its wording is not fixed here.
    const Case cases[] = {
        { "Escape keeps the chord", key(escapeKey), std::nullopt, before },
        { "Delete restores Right Ctrl", key(deleteKey), std::nullopt, HotkeyChord::fnAlone() },
        { "a Right Ctrl tap picks it", key(HotkeyChord::soloKeyCode), std::nullopt, HotkeyChord::fnAlone() },
        { "Return alone is refused", key(returnKey), HotkeyChord::fromEvent(key(returnKey)).conflictMessage(settings->screenshotKey(), settings->annotateKey()), before },
        { "Super-Space stays with the system", key(space, fCmd), QString("Command-Space and Option-Command-Space stay with the system."), before },
        { "F5 alone is taken", key(f5, fFn), std::nullopt, HotkeyChord { f5, 0 } },
        { "Ctrl-Super-C is taken", key(keyC, fCtrl | fCmd), std::nullopt, HotkeyChord { keyC, ctrl | cmd } },
        { "Ctrl-Alt-ö has no stored key", oUmlaut(), keyRefusal, before },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted row leaves its chord behind: without this, the row after F5 would start from
        // F5.
        ASSERT_TRUE(settings->setChord(before));
        EXPECT_EQ(OnboardingChords::sessionChordKey(c.event, *settings), c.note);
        EXPECT_EQ(settings->chord(), c.chord);
    }
    // Return's refusal is a real sentence, not an empty one.
    EXPECT_FALSE(OnboardingChords::sessionChordKey(key(returnKey), *settings).value_or(QString()).isEmpty());

    ASSERT_TRUE(settings->setChord(before));
    // The table above accepts this same chord, so the refusal can only come from the registry. The
    // previous chord must survive it.
    registry->refused.insert({ keyC, ctrl | cmd });
    EXPECT_EQ(OnboardingChords::sessionChordKey(key(keyC, fCtrl | fCmd), *settings),
        "That shortcut is already used, or the desktop would not register it.");
    EXPECT_EQ(settings->chord(), before);
}

TEST_F(OnboardingChordTest, AChordThatTurnsTheAnnotateKeyOffSaysSo)
{
    // A fresh install's settings: "Use ⌥Space" moves the annotate hold to Control.
    EXPECT_EQ(OnboardingChords::useOptionSpace(*settings), std::nullopt);
    ASSERT_EQ(settings->annotateKey(), SessionModifier::control);
    // A note does not always mean a refusal. Control is the annotate hold by now and the new chord
    // contains it, so the chord is stored, the hold is switched off, and the note reports that.
    EXPECT_EQ(OnboardingChords::sessionChordKey(key(keyK, fCtrl | fOpt), *settings),
        "Start and stop uses ⌃⌥K, so the annotate key is Off now.");
    EXPECT_EQ(settings->chord(), (HotkeyChord { keyK, ctrl | opt }));
    EXPECT_EQ(settings->annotateKey(), std::nullopt);
}

TEST_F(OnboardingChordTest, ClipboardChordKeys)
{
    struct Case {
        const char* name;
        KeyEvent event;
        std::optional<QString> note;
        HotkeyChord chord; // afterwards
    };
    const HotkeyChord before { keyK, cmd | opt };
    const HotkeyChord standard { keyC, cmd | shift };
    const QString modifierNote = "Add at least one modifier or use a function key.";
    const QString system = "Command-Space and Option-Command-Space stay with the system.";
    // The system's share of Space is an exact set: Super and Alt-Super are refused, yet
    // Shift-Super goes through. A function key needs no modifier here, while Return and the solo
    // key do.
    const Case cases[] = {
        { "Escape keeps the chord", key(escapeKey), std::nullopt, before },
        { "Delete restores the default", key(deleteKey), std::nullopt, standard },
        // No grab can hold the solo key: it must not become the history chord.
        { "a Right Ctrl tap is refused", key(HotkeyChord::soloKeyCode), modifierNote, before },
        { "Return alone is refused", key(returnKey), modifierNote, before },
        { "Super-Space is the system's", key(space, fCmd), system, before },
        { "Alt-Super-Space is the system's", key(space, fCmd | fOpt), system, before },
        { "Shift-Super-Space is passed on", key(space, fCmd | fShift), std::nullopt, HotkeyChord { space, cmd | shift } },
        { "F5 alone is accepted", key(f5, fFn), std::nullopt, HotkeyChord { f5, 0 } },
        { "Ctrl-Alt-ö has no stored key", oUmlaut(), keyRefusal, before },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings->setClipboardChord(before));
        EXPECT_EQ(OnboardingChords::clipboardChordKey(c.event, *settings), c.note);
        EXPECT_EQ(settings->clipboardChord(), c.chord);
    }
}

TEST_F(OnboardingChordTest, UseRightCtrlRefusedPutsThePreviousActivationBack)
{
    // Neither the chord nor the behavior is what useSoloKey would set, so a half-finished change
    // would show. Note the two conventions: setChord returns true when it accepts, while
    // setSessionKeys returns an empty optional, so ASSERT_TRUE and ASSERT_FALSE both mean
    // accepted.
    ASSERT_TRUE(settings->setChord({ f5, 0 }));
    settings->setHotkeyBehavior(HotkeyBehavior::toggleOnly);
    ASSERT_EQ(settings->hotkeyBehavior(), HotkeyBehavior::toggleOnly);
    // Right Ctrl is held as Control: with Control as the screenshot key the store refuses it.
    ASSERT_FALSE(settings->setSessionKeys(SessionModifier::control, std::nullopt));
    EXPECT_EQ(OnboardingChords::useSoloKey(*settings), "Could not enable the Right Ctrl shortcut.");
    EXPECT_EQ(settings->hotkeyBehavior(), HotkeyBehavior::toggleOnly);
    EXPECT_EQ(settings->chord(), (HotkeyChord { f5, 0 }));

    // With the screenshot key moved from Control to Shift, the same button succeeds and also
    // replaces toggleOnly with holdAndDoubleTap.
    ASSERT_FALSE(settings->setSessionKeys(SessionModifier::shift, std::nullopt));
    EXPECT_EQ(OnboardingChords::useSoloKey(*settings), std::nullopt);
    EXPECT_EQ(settings->hotkeyBehavior(), HotkeyBehavior::holdAndDoubleTap);
    EXPECT_EQ(settings->chord(), HotkeyChord::fnAlone());
}

TEST_F(OnboardingChordTest, UseOptionSpaceOnAFreshInstallTakesControlForDrawingAndRightCtrlGivesItBack)
{
    using M = SessionModifier;
    ASSERT_EQ(settings->chord(), HotkeyChord::fnAlone());
    ASSERT_EQ(settings->annotateKey(), M::option);
    EXPECT_EQ(OnboardingChords::useOptionSpace(*settings), std::nullopt);
    // ⌥Space contains Option, which was the annotate hold, so the hold moves to Control. The saved
    // setting and the registry's grab are checked too, since a change in memory alone would not be
    // enough.
    EXPECT_EQ(settings->chord(), (HotkeyChord { space, opt }));
    EXPECT_EQ(settings->annotateKey(), M::control);
    EXPECT_EQ(platform().defaults->typedString("session.annotateKey"), "control");
    EXPECT_TRUE(registry->grabbed.contains({ space, opt }));

    // Right Ctrl counts as Control, which the hold now occupies, so the hold goes back to Option
    // and that is saved as well.
    EXPECT_EQ(OnboardingChords::useSoloKey(*settings), std::nullopt);
    EXPECT_EQ(settings->annotateKey(), M::option);
    EXPECT_EQ(platform().defaults->typedString("session.annotateKey"), "option");

    // A hold chosen by hand is never moved: a chord that holds it is refused with the reason.
    ASSERT_EQ(settings->setSessionKeys(M::shift, std::nullopt), std::nullopt); // drawing off
    // With drawing off there is no hold to move, and taking ⌥Space must not switch drawing on
    // again.
    EXPECT_EQ(OnboardingChords::useOptionSpace(*settings), std::nullopt);
    EXPECT_EQ(settings->annotateKey(), std::nullopt);
    // Leaves ⌥Space first, so that the refusal below has a different chord to preserve.
    ASSERT_TRUE(settings->setChord({ f5, 0 }));
    ASSERT_EQ(settings->setSessionKeys(M::shift, M::option), std::nullopt);
    EXPECT_EQ(OnboardingChords::useOptionSpace(*settings), "Option is held to draw, so the shortcut cannot include Option.");
    EXPECT_EQ(settings->chord(), (HotkeyChord { f5, 0 }));
    EXPECT_EQ(settings->annotateKey(), M::option);
}

TEST_F(OnboardingChordTest, ButtonsThatTheDesktopRefusesSaySo)
{
    // Not the default chord, so a refused reset to the default would be noticed if it changed
    // anything.
    ASSERT_TRUE(settings->setClipboardChord({ keyK, cmd | opt }));
    // The two refusals are separate switches: the registry's set blocks the session chord, and the
    // history's flag blocks the clipboard chord. The button and the Delete key word the same
    // clipboard refusal differently.
    registry->refused.insert({ space, opt });
    history->refuse = true;
    EXPECT_EQ(OnboardingChords::useOptionSpace(*settings), "The desktop would not register that shortcut.");
    EXPECT_EQ(OnboardingChords::useDefaultClipboardChord(*settings), "The desktop would not register that shortcut.");
    EXPECT_EQ(OnboardingChords::clipboardChordKey(key(deleteKey), *settings),
        "The desktop would not register the default shortcut.");
    EXPECT_EQ(settings->clipboardChord(), (HotkeyChord { keyK, cmd | opt }));
    EXPECT_EQ(settings->annotateKey(), SessionModifier::option); // a refused chord moves no hold
    // Once the registry gives way the same button works, so an earlier refusal leaves nothing
    // behind that blocks a retry.
    registry->refused.clear();
    EXPECT_EQ(OnboardingChords::useOptionSpace(*settings), std::nullopt);
    EXPECT_EQ(settings->chord(), (HotkeyChord { space, opt }));
}

TEST(OnboardingPracticeTextTest, OutcomeAndButtonTitles)
{
    // "No speech detected" is the one message here that is turned into a success text. Another
    // message is passed on as it stands, and no message at all gives the success text with the
    // shortcut's name in it.
    EXPECT_EQ(OnboardingPractice::outcomeText(QString("No speech detected"), "Right Ctrl"),
        "That worked. Quiet rooms show “No speech detected” in the menu — intentional, not broken. Say a sentence next "
        "time; the words go to the clipboard.");
    EXPECT_EQ(OnboardingPractice::outcomeText(QString("Transcription failed."), "Right Ctrl"), "Transcription failed.");
    EXPECT_EQ(OnboardingPractice::outcomeText(std::nullopt, "⌥Space"),
        "That worked. Your words are on the clipboard. ⌥Space starts and stops anytime from the tray icon.");
    EXPECT_EQ(OnboardingPractice::refusedStartText(std::nullopt), "Couldn't start. Check permissions, then try again.");
    EXPECT_EQ(OnboardingPractice::refusedStartText(QString("Microphone is off.")), "Microphone is off.");

    EXPECT_EQ(OnboardingPractice::runningTitle(SessionPhase::recording()), "Listening…");
    // The expected title comes from the phase itself, so two empty strings would also match; the
    // next check rules that out. Idle has its own fallback title, "Working…".
    EXPECT_EQ(OnboardingPractice::runningTitle(SessionPhase::transcribing()), SessionPhase::transcribing().statusText());
    EXPECT_FALSE(SessionPhase::transcribing().statusText().isEmpty());
    EXPECT_EQ(OnboardingPractice::runningTitle(SessionPhase::idle()), "Working…");
}
