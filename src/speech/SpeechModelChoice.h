#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane {

class UserDefaults;

// Parakeet runs only on Apple silicon; this build never can, so Parakeet rows are never selected
// and never count as downloaded.
inline constexpr bool isAppleSilicon = false;

// The local engine of a catalogue row.
enum class OnDeviceSpeechBackend { whisper, parakeet };

// Which engine family transcribes; stored under "speech.engine" as the case name.
enum class SpeechEngineKind { onDevice, openAICompatible };

QString rawValue(OnDeviceSpeechBackend backend);
QString rawValue(SpeechEngineKind kind);
std::optional<OnDeviceSpeechBackend> onDeviceSpeechBackendFromRaw(const QString& raw);
std::optional<SpeechEngineKind> speechEngineKindFromRaw(const QString& raw);
inline constexpr OnDeviceSpeechBackend allOnDeviceSpeechBackends[] = { OnDeviceSpeechBackend::whisper,
    OnDeviceSpeechBackend::parakeet };
inline constexpr SpeechEngineKind allSpeechEngineKinds[] = { SpeechEngineKind::onDevice,
    SpeechEngineKind::openAICompatible };

// The model-hub repository of the built-in Whisper Core ML variants.
inline constexpr const char* kDefaultWhisperRepository = "argmaxinc/whisperkit-coreml";

// One built-in speech model the user can pick.
struct SpeechModelChoice {
    QString variant; // stored under "speech.model"; the row's identity
    QString title;
    QString detail;
    int megabytes = 0;
    std::optional<double> openASRAvgWER; // percent
    std::optional<double> openASRRTFx; // times faster than real time
    std::optional<double> speed; // 0…1, computed from the figures
    std::optional<double> quality; // 0…1, computed from the figures
    QString languages;
    QStringList languageFlagEmojis;
    QStringList languageFlagNames;
    int languageOverflowCount = 0;
    QString languageTooltip;
    QString languageBehavior;
    bool benefitsFromLanguagePicker = false;
    QString license;
    bool appleSiliconOnly = false;
    OnDeviceSpeechBackend backend = OnDeviceSpeechBackend::whisper;
    std::optional<QString> huggingFaceRepo;

    bool operator==(const SpeechModelChoice&) const = default;

    // The seven rows, scored, built once.
    static const std::vector<SpeechModelChoice>& catalogue();
    static const SpeechModelChoice& defaultChoice();
    static const SpeechModelChoice& defaultWhisperChoice();
    // The first row with this variant (exactly, unless told to ignore case: a name typed by hand
    // may still mean a row).
    static const SpeechModelChoice* find(const QString& variant, Qt::CaseSensitivity sensitivity = Qt::CaseSensitive);
    // The selected built-in row: "speech.model" when it names a usable row, else the default.
    static const SpeechModelChoice& selected(const UserDefaults& defaults, bool appleSilicon = isAppleSilicon);

    bool isUsable(bool appleSilicon = isAppleSilicon) const
    {
        return appleSilicon || (!appleSiliconOnly && backend != OnDeviceSpeechBackend::parakeet);
    }
    // What a row this machine cannot run says wherever it is chosen or added.
    static QString unusableNote() { return QStringLiteral("Parakeet models do not run on Linux. Whisper stays available."); }
};

// Fills `speed` and `quality` of every row from the figures of all rows.
void scoreSpeechModelChoices(std::vector<SpeechModelChoice>& rows);

// The flag of a two-letter region code: its two regional-indicator symbols.
QString flagEmoji(const QString& regionCode);

// What the local engines know of their models; the engines supply these.
struct LocalModelState {
    std::function<bool()> whisperResident;
    std::function<bool()> parakeetResident;
    std::function<bool()> whisperModelAvailable; // the current Whisper source is on disk
    std::function<bool(const QString& variant)> parakeetModelOnDisk; // only asked on Apple silicon
};

// The engine whose state answers for the current selection: Whisper for a custom model,
// else the selected row's backend.
OnDeviceSpeechBackend selectedLocalBackend(const UserDefaults& defaults, bool appleSilicon = isAppleSilicon);
bool isSpeechModelResident(const UserDefaults& defaults, const LocalModelState& engines,
    bool appleSilicon = isAppleSilicon);
bool isSelectedSpeechModelOnDisk(const UserDefaults& defaults, const LocalModelState& engines,
    bool appleSilicon = isAppleSilicon);

} // namespace tolvane
