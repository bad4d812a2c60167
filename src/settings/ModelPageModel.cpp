#include "settings/ModelPageModel.h"

#include "app/AppLog.h"
#include "app/AppPaths.h"
#include "app/ErrorSentences.h"
#include "app/AppSettings.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "settings/ApiKeyStatus.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/SpeechModelChoice.h"

#include <QDateTime>
#include <QUuid>
#include <utility>

namespace tolvane {

ModelPageModel::ModelPageModel(AppSettings& settings, ModelTransfer::PreloadModel preloadModel, Services services,
    QObject* parent)
    : QObject(parent)
    , hfRepo(defaultRepository())
    , m_settings(settings)
    , m_transfer(new ModelTransfer(std::move(preloadModel), isAppleSilicon, this))
    , m_services(std::move(services))
    , m_keyStatus(m_services.keyStatus ? m_services.keyStatus : &ApiKeyStatus::shared())
{
    if (!m_services.openFolder)
        m_services.openFolder = [](const QString& path) {
            if (Platform::isInstalled())
                if (const auto workspace = Platform::current().workspace)
                    workspace->openFolder(path);
        };
    connect(m_keyStatus, &ApiKeyStatus::stateChanged, this, &ModelPageModel::keyStateChanged);
}

void ModelPageModel::reportStatus(const QString& message, bool isError)
{
    m_status = ModelPageStatus { message, isError };
    Q_EMIT statusChanged();
}

void ModelPageModel::clearStatus()
{
    if (!m_status)
        return;
    m_status.reset();
    Q_EMIT statusChanged();
}

void ModelPageModel::appear()
{
    m_keyStatus->refresh();
    if (m_didLoadKey && !m_keyLoadLocked)
        return;
    m_didLoadKey = true;
    m_keyLoadLocked = false;
    loadKey(QPointer<ModelPageModel>(this));
}

void ModelPageModel::keyStateChanged()
{
    // The keyring that kept the stored key from the field answers now (unlocked by a session's
    // prompt or outside the app): the field gets the key, unless the user typed meanwhile.
    if (m_keyLoadLocked && !m_userEditedKey && m_keyStatus->isKnown() && !m_keyStatus->isLocked()) {
        m_keyLoadLocked = false;
        loadKey(QPointer<ModelPageModel>(this));
    }
    Q_EMIT keyStatusChanged();
}

void ModelPageModel::chooseEngine(SpeechEngineKind kind)
{
    m_settings.setSpeechEngine(kind);
    clearStatus();
}

void ModelPageModel::chooseCustomModel(const CustomWhisperModel& model)
{
    m_settings.selectCustomModel(model.id);
    clearStatus();
    if (model.source == CustomWhisperModel::Source::huggingFace)
        downloadForHub(model.hfVariant.value_or(QString()), model.hfRepo.value_or(defaultRepository()));
}

void ModelPageModel::removeCustomModel(const CustomWhisperModel& model)
{
    // A copy: removing reloads the list the argument may live in.
    const QString name = model.name;
    m_settings.removeCustomModel(model.id);
    reportStatus(QStringLiteral("Removed %1.").arg(name), false);
}

void ModelPageModel::downloadForHub(const QString& variant, const QString& repository)
{
    // A refusal, or a failure that came back before the request returns, is told from inside it.
    m_askingHub = true;
    m_transfer->download(variant, repository);
    m_askingHub = false;
    m_hubGeneration = m_transfer->generation();
}

void ModelPageModel::storeAndSelect(const CustomWhisperModel& model)
{
    CustomWhisperModel::upsert(model, m_settings.defaults());
    m_settings.reloadCustomModels();
    m_settings.selectCustomModel(model.id);
}

void ModelPageModel::addCoreMLFolder(const std::optional<QString>& chosenPath)
{
    if (!chosenPath || chosenPath->isEmpty())
        return;
    const QUrl url = QUrl::fromLocalFile(*chosenPath);
    const ModelCheck check = validateCustomModelFolder(url);
    if (!check.ok) {
        // The user reads what is wrong with the folder; what the check met, and where, is logged.
        logError(QStringLiteral("Couldn't add the model folder %1: %2").arg(url.toLocalFile(), check.message));
        reportStatus(modelFolderRefusalMessage(check.message), true);
        return;
    }
    const QString path = url.toLocalFile();
    CustomWhisperModel model;
    model.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    model.name = check.suggestedVariant;
    model.source = CustomWhisperModel::Source::folder;
    // Folders are remembered by their absolute path.
    model.folderBookmark = makeFolderBookmark(path);
    model.folderPath = path;
    model.addedAt = QDateTime::currentDateTimeUtc();
    storeAndSelect(model);
    // What the check could not read is said rather than called added and ready.
    if (check.tokenizerMissing)
        reportStatus(QStringLiteral("Added %1. Its tokenizer isn't on this computer yet: the first dictation with it "
                                    "downloads it from Hugging Face, which needs an internet connection.")
                         .arg(model.name),
            false);
    else
        reportStatus(QStringLiteral("Added %1.").arg(model.name), false);
}

void ModelPageModel::revealModelsFolder()
{
    if (m_services.modelsFolder.isEmpty())
        return;
    // A folder that cannot be made is still asked for: the file manager says what is wrong.
    makePrivateDirectory(m_services.modelsFolder);
    m_services.openFolder(m_services.modelsFolder);
}

bool ModelPageModel::canAddHubModel() const { return !isDownloading() && !hfVariant.trimmed().isEmpty(); }

void ModelPageModel::addHubModel()
{
    const ModelCheck check = validateHuggingFaceModel(hfRepo, hfVariant);
    if (!check.ok) {
        reportStatus(check.message, true);
        return;
    }
    // A variant named like a built-in model this machine cannot run (Parakeet never runs here)
    // would be stored, selected and then fail its download: it is refused before any of that, in
    // any case of its name.
    if (const SpeechModelChoice* row = SpeechModelChoice::find(hfVariant.trimmed(), Qt::CaseInsensitive);
        row && !row->isUsable()) {
        reportStatus(SpeechModelChoice::unusableNote(), true);
        return;
    }
    const QString repo = hfRepo.trimmed();
    const QString variant = hfVariant.trimmed();
    const QString name = hfName.trimmed().isEmpty() ? variant : hfName.trimmed();
    CustomWhisperModel model;
    model.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    model.name = name;
    model.source = CustomWhisperModel::Source::huggingFace;
    model.hfRepo = repo;
    model.hfVariant = variant;
    model.addedAt = QDateTime::currentDateTimeUtc();
    storeAndSelect(model);
    downloadForHub(variant, repo);
    reportStatus(QStringLiteral("Downloading %1\u2026").arg(variant), false);
}

std::optional<QString> ModelPageModel::baseURLProblem() const
{
    if (OpenAICompatibleTranscriber::endpointURL(m_settings.openAIBaseURL()))
        return std::nullopt;
    return OpenAICompatibleTranscriber::invalidBaseURLMessage();
}

ApiKeyStatusLine ModelPageModel::keyStatusLine() const
{
    if (m_keyHeld)
        return { ApiKeyStatusLine::Kind::held, keyHeldText() };
    if (m_keyWriteFailure) {
        if (m_keyWriteLocked)
            return { ApiKeyStatusLine::Kind::failed, m_keyWriteRemoved ? keyNotRemovedLockedText() : keyNotSavedLockedText() };
        return { ApiKeyStatusLine::Kind::failed, keyFailedText() + QLatin1Char(' ') + asSentence(*m_keyWriteFailure) };
    }
    if (!m_keyStatus->isKnown())
        return {};
    if (m_keyStatus->hasKey())
        return { ApiKeyStatusLine::Kind::saved, keySavedText() };
    if (m_keyStatus->isLocked())
        return { ApiKeyStatusLine::Kind::locked, keyLockedText() };
    return { ApiKeyStatusLine::Kind::missing, keyMissingText() };
}

QCoro::Task<> ModelPageModel::loadKey(QPointer<ModelPageModel> self)
{
    const QString account = QString::fromLatin1(kOpenAIAPIKeyAccount);
    // Opening the page is no ask for the key: a locked keyring is not asked to unlock.
    QCoro::Task<KeychainRead> reading = readKeychain(account, Keychain::UnlockPrompt::refused);
    const KeychainRead read = co_await std::move(reading);
    // Typing while the keyring answered wins over the stored key.
    if (!self || self->m_userEditedKey)
        co_return;
    if (read.keyringLocked) {
        self->m_keyLoadLocked = true;
        co_return;
    }
    // A key stored with white space around it, before keys were trimmed, shows without it.
    self->m_keyDraft = read.value.value_or(QString()).trimmed();
    Q_EMIT self->apiKeyLoaded(self->m_keyDraft);
}

void ModelPageModel::editAPIKey(const QString& text)
{
    m_userEditedKey = true;
    m_keyLoadLocked = false;
    m_inKeyEdit = true;
    m_keyDraft = text;
    // A key copied with its line break is the key without it; white space alone is no key.
    m_pendingKey = text.trimmed();
    if (!m_writingKey && !m_keyHeld)
        writeKeys(QPointer<ModelPageModel>(this));
}

void ModelPageModel::endKeyEdit()
{
    m_inKeyEdit = false;
    if (m_keyHeld && !m_writingKey)
        writeKeys(QPointer<ModelPageModel>(this));
}

QCoro::Task<> ModelPageModel::writeKeys(QPointer<ModelPageModel> self)
{
    // Writes are asynchronous: one at a time, so a cleared field can never be followed by an
    // older text landing after the delete.
    self->m_writingKey = true;
    const QString account = QString::fromLatin1(kOpenAIAPIKeyAccount);
    while (self && self->m_pendingKey && !(self->m_keyHeld && self->m_inKeyEdit)) {
        // A keystroke's write never raises the unlock prompt: it would take the keyboard, and the
        // rest of the key would go into its password box. A held text, at the edit's end, may:
        // the user is done with the key, so it asks even if a prompt was dismissed before.
        const Keychain::UnlockPrompt prompt
            = self->m_keyHeld ? Keychain::UnlockPrompt::allowed : Keychain::UnlockPrompt::refused;
        if (prompt == Keychain::UnlockPrompt::allowed)
            keychainMayPromptAgain();
        const std::optional<QString> text = std::exchange(self->m_pendingKey, std::nullopt);
        QCoro::Task<KeychainWrite> writing = writeKeychainString(text, account, prompt);
        const KeychainWrite written = co_await std::move(writing);
        if (!self)
            co_return;
        const ApiKeyStatusLine before = self->keyStatusLine();
        if (written.keyringLocked && prompt == Keychain::UnlockPrompt::refused) {
            // Held in memory, and in the field, until the edit ends; a newer text replaces it.
            self->m_keyHeld = true;
            if (!self->m_pendingKey)
                self->m_pendingKey = text;
            if (self->keyStatusLine() != before)
                Q_EMIT self->keyStatusChanged();
            continue;
        }
        self->m_keyHeld = false;
        self->m_keyWriteFailure = written.failure;
        self->m_keyWriteLocked = written.keyringLocked;
        self->m_keyWriteRemoved = text->isEmpty();
        if (self->keyStatusLine() != before)
            Q_EMIT self->keyStatusChanged();
        if (!self->m_settings.isLoading() && self->m_settings.onSpeechSelectionChange)
            self->m_settings.onSpeechSelectionChange();
        if (!self)
            co_return;
        self->m_keyStatus->refresh();
    }
    if (!self)
        co_return;
    self->m_writingKey = false;
    Q_EMIT self->keyWriteFinished();
}

} // namespace tolvane
