/*
 * Turns the stored settings into the one model source the Whisper engine works with. current()
 * asks customSource() for the selected custom model first and, when that gives nothing, takes a
 * built-in row of SpeechModelChoice, so a selection that has become unusable still ends in a
 * source. repository() and variant() flatten the three kinds for callers that only look up or
 * download.
 */
#include "speech/WhisperSource.h"

#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"
#include "speech/SpeechModelChoice.h"

namespace tolvane {

namespace {

// Empty when no custom model is selected, its ID is not in the stored list, its repository and
// variant do not validate, or it has neither a resolvable bookmark nor a path.
std::optional<WhisperSource> customSource(const UserDefaults& defaults)
{
    const auto id = CustomWhisperModel::selectedID(defaults);
    if (!id)
        return std::nullopt;
    const auto models = CustomWhisperModel::loadAll(defaults);
    const auto it = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.id == *id; });
    if (it == models.end())
        return std::nullopt;
    const CustomWhisperModel& model = *it;
    if (model.source == CustomWhisperModel::Source::huggingFace) {
        const QString repo = model.hfRepo.value_or(QString()).trimmed();
        const QString variant = model.hfVariant.value_or(QString()).trimmed();
        if (!validateHuggingFaceModel(repo, variant).ok)
            return std::nullopt;
        return WhisperSource::huggingFace(repo, variant);
    }
    std::optional<QUrl> url;
    if (model.folderBookmark)
        url = resolveFolderBookmark(*model.folderBookmark);
    // The stored path counts only when there is no bookmark or it did not resolve.
    if (!url && model.folderPath && !model.folderPath->isEmpty())
        url = QUrl::fromLocalFile(*model.folderPath);
    if (!url)
        return std::nullopt;
    const QString label = model.name.isEmpty() ? variantFromFolderName(*url) : model.name;
    return WhisperSource::folder(*url, label, model.folderBookmark);
}

} // namespace

WhisperSource WhisperSource::current(const UserDefaults& defaults)
{
    if (auto custom = customSource(defaults))
        return *custom;
    const SpeechModelChoice* row = nullptr;
    if (const auto stored = defaults.typedString(SettingsKeys::speechModel))
        row = SpeechModelChoice::find(*stored);
    // An unknown ID leaves the row null. The default choice may itself belong to another backend,
    // hence the second step to the default Whisper row.
    if (!row || !row->isUsable() || row->backend != OnDeviceSpeechBackend::whisper) {
        row = &SpeechModelChoice::defaultChoice();
        if (row->backend != OnDeviceSpeechBackend::whisper)
            row = &SpeechModelChoice::defaultWhisperChoice();
    }
    return builtIn(row->variant, QString::fromLatin1(kDefaultWhisperRepository));
}

QString WhisperSource::repository() const
{
    if (const auto* b = asBuiltIn())
        return b->repo;
    if (const auto* h = asHuggingFace())
        return h->repo;
    return QString::fromLatin1(kDefaultWhisperRepository);
}

QString WhisperSource::variant() const
{
    if (const auto* b = asBuiltIn())
        return b->variant;
    if (const auto* h = asHuggingFace())
        return h->variant;
    return {};
}

} // namespace tolvane
