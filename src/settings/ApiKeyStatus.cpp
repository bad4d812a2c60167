#include "settings/ApiKeyStatus.h"

#include "speech/OpenAICompatibleTranscriber.h"

#include <QPointer>

namespace tolvane {

ApiKeyStatus& ApiKeyStatus::shared()
{
    static ApiKeyStatus* status = new ApiKeyStatus(); // lives as long as the process
    return *status;
}

ApiKeyStatus::ApiKeyStatus(Probe probe, QObject* parent)
    : QObject(parent)
    , m_probe(probe ? std::move(probe) : Probe(&OpenAICompatibleTranscriber::hasAPIKey))
{
}

QCoro::Task<> ApiKeyStatus::refresh()
{
    const quint64 generation = ++m_generation;
    QPointer<ApiKeyStatus> self(this);
    const Probe probe = m_probe; // the object may go while the keyring answers
    const bool has = co_await probe();
    if (!self || generation != self->m_generation)
        co_return;
    const bool changed = self->m_state != has;
    self->m_state = has;
    if (changed)
        Q_EMIT self->hasKeyChanged();
}

} // namespace tolvane
