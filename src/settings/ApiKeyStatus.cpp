#include "settings/ApiKeyStatus.h"

#include "speech/OpenAICompatibleTranscriber.h"

#include <QPointer>

namespace tolvane {

ApiKeyStatus& ApiKeyStatus::shared()
{
    static ApiKeyStatus* status = [] {
        auto* shared = new ApiKeyStatus(); // lives as long as the process
        // Whatever read the key last (a session's start or stop too) is what the pages show: a
        // keyring found locked there is a locked key here, whatever was read before.
        setKeychainReadObserver([shared](const QString& account, const KeychainRead& read) {
            if (account == QLatin1String(kOpenAIAPIKeyAccount))
                shared->learn(OpenAICompatibleTranscriber::apiKeyStateOf(read));
        });
        return shared;
    }();
    return *status;
}

ApiKeyStatus::ApiKeyStatus(Probe probe, QObject* parent)
    : QObject(parent)
    , m_probe(probe ? std::move(probe) : Probe(&OpenAICompatibleTranscriber::apiKeyState))
{
}

void ApiKeyStatus::learn(APIKeyState state)
{
    const bool changed = m_state != state;
    m_state = state;
    if (changed)
        Q_EMIT stateChanged();
}

QCoro::Task<> ApiKeyStatus::refresh()
{
    const quint64 generation = ++m_generation;
    QPointer<ApiKeyStatus> self(this);
    const Probe probe = m_probe; // the object may go while the keyring answers
    const APIKeyState state = co_await probe();
    if (!self || generation != self->m_generation)
        co_return;
    self->learn(state);
}

} // namespace tolvane
