#pragma once

#include "input/KeyEvent.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace tolvane {

class AppSettings;
class SessionController;
struct SessionPhase;

// The nine steps of the onboarding window, in order; the raw value is the position.
enum class OnboardingStep { welcome, permissions, shortcut, clipboard, appearance, language, model, practice, ready };

namespace OnboardingSteps {
inline constexpr int count = 9;
inline constexpr std::array<OnboardingStep, count> all = { OnboardingStep::welcome, OnboardingStep::permissions,
    OnboardingStep::shortcut, OnboardingStep::clipboard, OnboardingStep::appearance, OnboardingStep::language,
    OnboardingStep::model, OnboardingStep::practice, OnboardingStep::ready };

int rawValue(OnboardingStep step);
// None outside 0…8.
std::optional<OnboardingStep> fromRawValue(int raw);
QString title(OnboardingStep step);
QString subtitle(OnboardingStep step);
// The step rail's nine short labels, in step order.
const QStringList& railLabels();
} // namespace OnboardingSteps

// What the footer shows and allows, derived from the flow's state alone.
struct OnboardingFooterInput {
    OnboardingStep step = OnboardingStep::welcome;
    bool modelOnDisk = false; // the selected model, checked live
    bool downloading = false; // the flow's transfer has a working variant
    std::optional<double> fraction; // its progress, when known
    bool practiceRunning = false;
};

struct OnboardingFooter {
    QString counter; // "1 / 9"
    bool showsSkip = true;
    bool showsBack = true;
    bool skipAndBackEnabled = true;
    QString primaryTitle;
    bool primaryEnabled = true;
    // The primary button downloads the selected model instead of moving on.
    bool primaryDownloads = false;

    bool operator==(const OnboardingFooter&) const = default;
};

OnboardingFooter onboardingFooter(const OnboardingFooterInput& input);
// "Downloading 42%": the fraction as a whole percentage, halves away from zero.
QString downloadingTitle(double fraction);

// The chord steps' key handlers and buttons: each answers the note to show (none clears it).
namespace OnboardingChords {
QString clipboardModifierNote();
// A key captured for the start/stop chord.
std::optional<QString> sessionChordKey(const KeyEvent& event, AppSettings& settings);
// A key captured for the clipboard-history chord.
std::optional<QString> clipboardChordKey(const KeyEvent& event, AppSettings& settings);
// "Use Right Ctrl": tap-to-toggle first; a refused chord puts the previous activation back.
std::optional<QString> useSoloKey(AppSettings& settings);
std::optional<QString> useOptionSpace(AppSettings& settings);
std::optional<QString> useDefaultClipboardChord(AppSettings& settings);
} // namespace OnboardingChords

// The practice step's texts.
namespace OnboardingPractice {
QString startTitle();
// The practice button while a run is in progress.
QString runningTitle(const SessionPhase& phase);
// Every title the practice button can show: the button keeps the width of the widest, so Cancel
// beside it never moves under the pointer.
QStringList titles();
// The sentence for a finished run, from the session's last error and the start/stop chord.
QString outcomeText(const std::optional<QString>& lastError, const QString& chordDisplay);
QString refusedStartText(const std::optional<QString>& lastError);
} // namespace OnboardingPractice

} // namespace tolvane
