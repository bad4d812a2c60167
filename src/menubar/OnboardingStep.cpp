/*
 * Supplies the wording and decisions behind the onboarding steps, with no widgets of its own: step
 * texts, footer state, shortcut changes and practice messages. The functions keep no state between
 * calls; what they need comes in as arguments. The shortcut functions write straight to the given
 * AppSettings and hand back an optional message for the user, while the others only compute a
 * result.
 */
#include "menubar/OnboardingStep.h"

#include "app/AppSettings.h"
#include "input/HotkeyChord.h"
#include "input/ModifierFlags.h"
#include "session/SessionPhase.h"
#include "settings/pages/HomeChordEditor.h"

#include <cmath>

namespace tolvane {

namespace OnboardingSteps {

int rawValue(OnboardingStep step) { return int(step); }

// Turns a stored number back into a step, the reverse of rawValue(). This holds only while the
// list in all follows the numeric order of the enumerators. Negative numbers are refused before
// the cast, which would turn them into huge indexes.
std::optional<OnboardingStep> fromRawValue(int raw)
{
    if (raw < 0 || raw >= count)
        return std::nullopt;
    return all[std::size_t(raw)];
}

QString title(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return QStringLiteral("Welcome");
    case OnboardingStep::permissions: return QStringLiteral("Permissions");
    case OnboardingStep::shortcut: return QStringLiteral("Keybinds");
    case OnboardingStep::clipboard: return QStringLiteral("Clipboard history");
    case OnboardingStep::appearance: return QStringLiteral("Appearance");
    case OnboardingStep::language: return QStringLiteral("Language");
    case OnboardingStep::model: return QStringLiteral("Model");
    case OnboardingStep::practice: return QStringLiteral("Try a session");
    case OnboardingStep::ready: return QStringLiteral("Ready");
    }
    // Reached only by a value that matches no enumerator. Without a default case, the compiler can
    // warn when a new step has no title.
    return {};
}

QString subtitle(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome:
        return QStringLiteral("Talk, and capture the screen when you want the picture with the words.");
    case OnboardingStep::permissions:
        return QStringLiteral("Microphone, Screen Recording, Accessibility, and Input Monitoring (for Right Ctrl). "
                              "On Linux these are checks: fix what is Off, then Check again.");
    case OnboardingStep::shortcut:
        return QStringLiteral("Recording defaults to Right Ctrl (tap to toggle, hold to talk). Prefer ⌥Space? Rebind "
                              "below. Clipboard defaults to ⇧⌘C. ⌘Space / ⌥⌘Space stay with the system.");
    case OnboardingStep::clipboard:
        return QStringLiteral("A clipboard-manager-style history of text, images, and files. Default shortcut ⇧⌘C. "
                              "Tune capture and paste on the Clipboard settings tab.");
    case OnboardingStep::appearance:
        return QStringLiteral("Light, dark graphite, or follow the system. Same control as the Appearance tab.");
    case OnboardingStep::language:
        return QStringLiteral("Pick the language you dictate in. We'll recommend a model — change it on the next step "
                              "if you want.");
    case OnboardingStep::model:
        return QStringLiteral("Download the selected model before the first session. Whisper small.en is the default "
                              "for English, Whisper large-v3 turbo for every other language; same list as Models.");
    case OnboardingStep::practice:
        return QStringLiteral("A short take now — or skip and try later from Home.");
    case OnboardingStep::ready:
        return QStringLiteral("Home, Appearance, History, Models, General, Sound, Perf — and the tray icon anytime.");
    }
    return {};
}

const QStringList& railLabels()
{
    // Nine labels in the same order as the cases in title(), so a new or moved step needs the same
    // change here. The list is built on the first call and the returned reference stays valid
    // afterwards.
    static const QStringList labels { QStringLiteral("Hi"), QStringLiteral("Perm"), QStringLiteral("Rec"),
        QStringLiteral("Clip"), QStringLiteral("Look"), QStringLiteral("Lang"), QStringLiteral("Model"),
        QStringLiteral("Try"), QStringLiteral("Go") };
    return labels;
}

} // namespace OnboardingSteps

// Expects a fraction from 0 to 1 and does not clamp it. For example, 0.125 becomes 12.5 and is
// shown as 13%.
QString downloadingTitle(double fraction)
{
    // std::round takes halves away from zero.
    return QStringLiteral("Downloading ") + QString::number(qint64(std::round(fraction * 100))) + QStringLiteral("%");
}

// Derives the whole footer from one input snapshot, so it must be called again whenever the step,
// the download or the practice state changes.
OnboardingFooter onboardingFooter(const OnboardingFooterInput& input)
{
    OnboardingFooter footer;
    // Raw values count from zero and the counter from one, so raw value 3 is shown as 4.
    footer.counter = QString::number(OnboardingSteps::rawValue(input.step) + 1) + QStringLiteral(" / ")
        + QString::number(OnboardingSteps::count);
    footer.showsSkip = input.step != OnboardingStep::ready;
    footer.showsBack = input.step != OnboardingStep::welcome;
    footer.skipAndBackEnabled = !input.practiceRunning && !input.downloading;
    // Only a missing model turns the primary button into a download button; once the model is on
    // disk this step falls through to Continue. The percentage needs both a running download and a
    // known fraction: 0.5 gives "Downloading 50%", while no fraction leaves "Download".
    if (input.step == OnboardingStep::model && !input.modelOnDisk) {
        footer.primaryDownloads = true;
        footer.primaryTitle = input.downloading && input.fraction ? downloadingTitle(*input.fraction)
                                                                  : QStringLiteral("Download");
    } else if (input.step == OnboardingStep::ready) {
        footer.primaryTitle = QStringLiteral("open tolvane");
    } else {
        footer.primaryTitle = QStringLiteral("Continue");
    }
    // A download blocks the primary button on the model step alone, though it disables Skip and
    // Back on whichever step is showing. A running practice session blocks all three.
    footer.primaryEnabled = !(input.downloading && input.step == OnboardingStep::model) && !input.practiceRunning;
    return footer;
}

namespace OnboardingChords {

namespace {
// These follow the macOS virtual key numbering, which event key codes are compared against below.
constexpr std::uint32_t escapeKey = 53;
constexpr std::uint32_t deleteKey = 51;
constexpr std::uint32_t forwardDeleteKey = 117;
constexpr std::uint32_t cKey = 8;

QString refusedRegistration() { return QStringLiteral("The desktop would not register that shortcut."); }
QString refusedDefault() { return QStringLiteral("The desktop would not register the default shortcut."); }
QString takenOrRefused() { return QStringLiteral("That shortcut is already used, or the desktop would not register it."); }

HotkeyChord defaultClipboardChord() { return { cKey, CarbonModifiers::command | CarbonModifiers::shift }; }
} // namespace

QString clipboardModifierNote() { return QStringLiteral("Add at least one modifier or use a function key."); }

std::optional<QString> sessionChordKey(const KeyEvent& event, AppSettings& settings)
{
    return HomeChordEditor::messageFor(settings.recordSessionChord(event));
}

// Handles one key press while a clipboard shortcut is being recorded. The checks run from special
// keys to refusals, and the settings are touched only by the Delete reset or by the last line. An
// empty result means either that the chord was accepted or that Escape left things as they were,
// so the caller cannot tell the two apart from it.
std::optional<QString> clipboardChordKey(const KeyEvent& event, AppSettings& settings)
{
    // The keyboard sets the function flag on F-keys and arrows; it is no modifier the user holds.
    const std::uint64_t flags = event.modifierFlags & EventFlags::deviceIndependent & ~EventFlags::function;
    // Escape and the delete keys have their special meaning only when pressed bare; with a
    // modifier held they go on to the checks below like other keys.
    if (flags == 0) {
        if (event.keyCode == escapeKey)
            return std::nullopt;
        if (event.keyCode == deleteKey || event.keyCode == forwardDeleteKey)
            return settings.setClipboardChord(defaultClipboardChord()) ? std::nullopt
                                                                       : std::optional<QString>(refusedDefault());
    }
    const HotkeyChord chord = HotkeyChord::fromEvent(event);
    if (auto refusal = chord.keyRefusal())
        return refusal;
    // No grab can hold a chord without a modifier unless it is a function key; the solo key is
    // watched for the session chord only.
    if (chord.countedModifiers() == 0 && !chord.isRegistrable())
        return clipboardModifierNote();
    // Adding Option to the held modifiers lets one comparison catch both system chords: Command
    // alone and Option-Command each become Command plus Option. Shift-Command-Space keeps its
    // extra Shift bit and Option-Space lacks Command, so neither matches.
    const std::uint32_t withOption = chord.countedModifiers() | CarbonModifiers::option;
    if (chord.keyCode == HotkeyChord::spaceKeyCode && withOption == (CarbonModifiers::command | CarbonModifiers::option))
        return QStringLiteral("Command-Space and Option-Command-Space stay with the system.");
    return settings.setClipboardChord(chord) ? std::nullopt : std::optional<QString>(takenOrRefused());
}

// Switches the session shortcut to the solo key. The behaviour is set before the chord is tried,
// so a refusal has to put the previous behaviour back; otherwise the old chord would be left with
// the new behaviour.
std::optional<QString> useSoloKey(AppSettings& settings)
{
    const HotkeyBehavior previous = settings.hotkeyBehavior();
    settings.setHotkeyBehavior(HotkeyBehavior::holdAndDoubleTap);
    // A taken change may still carry a note, which is passed on unchanged; a returned text
    // therefore does not by itself mean failure.
    if (const auto change = settings.changeChord(HotkeyChord::fnAlone()); change.taken)
        return change.note;
    settings.setHotkeyBehavior(previous);
    return QStringLiteral("Could not enable the Right Ctrl shortcut.");
}

std::optional<QString> useOptionSpace(AppSettings& settings)
{
    const HotkeyChord optionSpace { HotkeyChord::spaceKeyCode, CarbonModifiers::option };
    // A hold key the user chose keeps Option: say so, not that the desktop refused.
    if (auto conflict = settings.sessionChordConflict(optionSpace))
        return conflict;
    if (const auto change = settings.changeChord(optionSpace); change.taken)
        return change.note;
    return refusedRegistration();
}

// Sets the same chord as a bare Delete in clipboardChordKey(), but reports a refusal with the
// general registration message.
std::optional<QString> useDefaultClipboardChord(AppSettings& settings)
{
    if (settings.setClipboardChord(defaultClipboardChord()))
        return std::nullopt;
    return refusedRegistration();
}

} // namespace OnboardingChords

namespace OnboardingPractice {

QString startTitle() { return QStringLiteral("Try a 5-second session"); }

// Picks the label for a practice session under way. Idle skips the status text and gets
// "Working…", as does a phase whose status text is empty, so the label is never blank.
QString runningTitle(const SessionPhase& phase)
{
    if (phase.is(SessionPhase::Kind::recording))
        return QStringLiteral("Listening…");
    if (!phase.is(SessionPhase::Kind::idle)) {
        const QString status = phase.statusText();
        if (!status.isEmpty())
            return status;
    }
    return QStringLiteral("Working…");
}

// Collects the start title and the running titles for the phases listed here. A phase that gains
// its own wording in runningTitle() must be added here too.
QStringList titles()
{
    QStringList all { startTitle(), runningTitle(SessionPhase::recording()), runningTitle(SessionPhase::idle()) };
    for (const SessionPhase& phase : { SessionPhase::finishing(), SessionPhase::preparingModel(),
             SessionPhase::transcribing(), SessionPhase::downloading(0) })
        all << runningTitle(phase);
    // Dividing by 100.0 keeps the fraction: 37 gives 0.37, where integer division would give 0 for
    // every percentage below 100. Zero percent is already covered by the list above.
    for (int percent = 1; percent <= 100; ++percent)
        all << runningTitle(SessionPhase::downloading(percent / 100.0));
    // Phases that fall back to "Working…" would repeat it; the first occurrence is kept, so the
    // order of the rest stands.
    all.removeDuplicates();
    return all;
}

QString outcomeText(const std::optional<QString>& lastError, const QString& chordDisplay)
{
    // This matches the error by its exact text, so a change of that wording elsewhere must be
    // repeated here, or the plain error is shown instead of the reassurance. An absent error
    // compares unequal and reaches the success text.
    if (lastError == QStringLiteral("No speech detected"))
        return QStringLiteral("That worked. Quiet rooms show “No speech detected” in the menu — intentional, not "
                              "broken. Say a sentence next time; the words go to the clipboard.");
    if (lastError)
        return *lastError;
    return QStringLiteral("That worked. Your words are on the clipboard. ") + chordDisplay
        + QStringLiteral(" starts and stops anytime from the tray icon.");
}

QString refusedStartText(const std::optional<QString>& lastError)
{
    // An error that is present but empty counts as none, so the user still gets the fallback
    // sentence.
    if (lastError && !lastError->isEmpty())
        return *lastError;
    return QStringLiteral("Couldn't start. Check permissions, then try again.");
}

} // namespace OnboardingPractice

} // namespace tolvane
