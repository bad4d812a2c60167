#pragma once

#include "speech/CustomWhisperModel.h"
#include "speech/ModelTransfer.h"
#include "speech/SpeechModelChoice.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace tolvane {

class AppSettings;
class ApiKeyStatus;

// The one status line of the Models page: the outcome of the page's last action.
struct ModelPageStatus {
    QString message;
    bool isError = false;
    bool operator==(const ModelPageStatus&) const = default;
};

// What the key status line under the server's key field shows.
struct ApiKeyStatusLine {
    // locked: a key is stored behind the locked keyring; held: the typed key waits for the edit's
    // end, when the keyring is asked to unlock.
    enum class Kind { unknown, saved, missing, failed, locked, held };
    Kind kind = Kind::unknown;
    QString text; // empty while unknown
    bool isError() const { return kind == Kind::missing || kind == Kind::failed; }
    bool operator==(const ApiKeyStatusLine&) const = default;
};

// The Models page without its widgets: the page state (status, model-hub form, API-key draft)
// and its actions over the settings store, one owned model transfer and the keyring. GUI thread.
class ModelPageModel final : public QObject {
    Q_OBJECT

public:
    struct Services {
        // Where "Show" goes; the workspace's file manager when empty.
        std::function<void(const QString& path)> openFolder;
        // The shared key status; ApiKeyStatus::shared() when null.
        ApiKeyStatus* keyStatus = nullptr;
        // The folder that holds the downloaded Whisper weights.
        QString modelsFolder;
    };

    static QString defaultRepository() { return QString::fromLatin1(kDefaultWhisperRepository); }

    ModelPageModel(AppSettings& settings, ModelTransfer::PreloadModel preloadModel, Services services,
        QObject* parent = nullptr);

    AppSettings& settings() const { return m_settings; }
    ModelTransfer& transfer() const { return *m_transfer; }
    ApiKeyStatus& keyStatus() const { return *m_keyStatus; }
    const QString& modelsFolder() const { return m_services.modelsFolder; }

    const std::optional<ModelPageStatus>& status() const { return m_status; }

    // The page came on screen: the key status is asked again and the key is read once (again
    // while the keyring kept it locked). Neither raises the keyring's unlock prompt.
    void appear();

    // Engine and models.
    void chooseEngine(SpeechEngineKind kind);
    void chooseCustomModel(const CustomWhisperModel& model);
    void removeCustomModel(const CustomWhisperModel& model);
    // The folder the chooser answered, none when it was cancelled.
    void addCoreMLFolder(const std::optional<QString>& chosenPath);
    // Makes the models folder when missing, then opens it.
    void revealModelsFolder();
    // Whether a download runs now: the list's row buttons and the hub form's button wait.
    bool isDownloading() const { return m_transfer->workingVariant().has_value(); }

    // The model-hub form.
    QString hfRepo;
    QString hfVariant;
    QString hfName;
    bool canAddHubModel() const;
    void addHubModel();
    // The transfer's last request came from the model-hub form or a hub entry of the list: its
    // failure is told under the form; a built-in row's is told under the picker.
    bool transferIsTheHubForms() const { return m_askingHub || m_hubGeneration == m_transfer->generation(); }

    // The transcriber's own sentence while the stored base URL gives it no endpoint, else none.
    std::optional<QString> baseURLProblem() const;

    // The API key.
    const QString& apiKeyDraft() const { return m_keyDraft; }
    bool didLoadKey() const { return m_didLoadKey; }
    // A user edit of the key field: stored at once, one write at a time, the latest text winning.
    // No keystroke raises the keyring's unlock prompt, which would take the keyboard in the middle
    // of the key: while the keyring is locked the text is held until the edit ends.
    void editAPIKey(const QString& text);
    // The edit ended (Return, the user went to another control, or the page went): a held text is
    // written now, and that write may raise the unlock prompt, once, even if one was dismissed
    // before. The next keystroke begins another edit.
    void endKeyEdit();
    // A typed text waits for the edit's end because the keyring is locked.
    bool isKeyHeld() const { return m_keyHeld; }
    ApiKeyStatusLine keyStatusLine() const;
    // The failure of the last write, none after a write that worked.
    const std::optional<QString>& keyWriteFailure() const { return m_keyWriteFailure; }
    bool isWritingKey() const { return m_writingKey; }

    static QString keySavedText() { return QStringLiteral("API key saved in keyring."); }
    static QString keyMissingText() { return QStringLiteral("Add an API key before recording with this engine."); }
    static QString keyLockedText()
    {
        return QStringLiteral("The keyring is locked. The stored API key is read once the keyring is unlocked.");
    }
    static QString keyHeldText()
    {
        return QStringLiteral("The keyring is locked. The key is saved when you press Return or leave the field, "
                              "once you unlock the keyring.");
    }
    static QString keyFailedText() { return QStringLiteral("Couldn't save the API key in the keyring."); }
    static QString keyNotSavedLockedText() { return QStringLiteral("The API key wasn't saved because the keyring is locked."); }
    static QString keyNotRemovedLockedText()
    {
        return QStringLiteral("The API key wasn't removed because the keyring is locked.");
    }

Q_SIGNALS:
    void statusChanged();
    // The one-time read filled the draft (never sent for the user's own edits).
    void apiKeyLoaded(const QString& text);
    void keyStatusChanged();
    // A queued key write ended (the last one of a burst included).
    void keyWriteFinished();

private:
    void reportStatus(const QString& message, bool isError);
    void clearStatus();
    void storeAndSelect(const CustomWhisperModel& model);
    // A download the hub form or a hub entry asks for: its failure is the form's to tell.
    void downloadForHub(const QString& variant, const QString& repository);
    static QCoro::Task<> loadKey(QPointer<ModelPageModel> self);
    void keyStateChanged();
    static QCoro::Task<> writeKeys(QPointer<ModelPageModel> self);

    AppSettings& m_settings;
    ModelTransfer* m_transfer;
    Services m_services;
    ApiKeyStatus* m_keyStatus;
    std::optional<ModelPageStatus> m_status;
    QString m_keyDraft;
    bool m_didLoadKey = false;
    bool m_userEditedKey = false;
    bool m_keyLoadLocked = false; // the one-time read found the keyring locked: read again once unlocked
    std::optional<QString> m_pendingKey; // the latest text not yet handed to the keyring
    bool m_writingKey = false;
    bool m_inKeyEdit = false;
    bool m_keyHeld = false; // the keyring answered a keystroke's write as locked: the rest waits for the edit's end
    std::optional<QString> m_keyWriteFailure;
    bool m_keyWriteLocked = false; // the last write failed on a locked keyring
    bool m_keyWriteRemoved = false; // the last write was a removal
    std::optional<qint64> m_hubGeneration; // the transfer's request the hub form or a hub entry made
    bool m_askingHub = false; // inside such a request, which may end (and fail) before it returns
};

} // namespace tolvane
