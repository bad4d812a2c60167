#pragma once

#include "speech/OpenAICompatibleTranscriber.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

namespace tolvane {

// Whether the transcription server's API key is in the keyring, as last answered. Pages paint
// from it and never ask the keyring while painting: they call refresh() when they appear, and
// the Models page after it writes a key; the shared one also follows every read of the key. A
// look never raises the keyring's unlock prompt: a key behind a locked keyring reads as locked.
// GUI thread.
class ApiKeyStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY stateChanged)

public:
    using Probe = std::function<QCoro::Task<APIKeyState>()>;

    // The app's one status, asking the keyring through the server transcriber.
    static ApiKeyStatus& shared();

    // An empty probe asks the keyring.
    explicit ApiKeyStatus(Probe probe = {}, QObject* parent = nullptr);

    // None until the first answer.
    std::optional<APIKeyState> state() const { return m_state; }
    bool isKnown() const { return m_state.has_value(); }
    // False while unknown.
    bool hasKey() const { return m_state == APIKeyState::saved; }
    // A key is stored but the keyring is locked (or did not answer): it is read once unlocked.
    bool isLocked() const { return m_state == APIKeyState::locked; }

    // Asks again. Only the latest ask's answer is kept, so an answer overtaken by a later ask
    // (a key written meanwhile) never shows; awaiting an overtaken ask returns at its answer.
    QCoro::Task<> refresh();

Q_SIGNALS:
    void stateChanged();

private:
    void learn(APIKeyState state);

    Probe m_probe;
    std::optional<APIKeyState> m_state;
    quint64 m_generation = 0;
};

} // namespace tolvane
