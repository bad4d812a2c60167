#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

namespace tolvane {

// Whether the transcription server's API key is in the keyring, as last answered. Pages paint
// from it and never ask the keyring while painting: they call refresh() when they appear, and
// the Models page after it writes a key; the shared one also follows every read of the key. GUI
// thread only.
class ApiKeyStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY hasKeyChanged)

public:
    using Probe = std::function<QCoro::Task<bool>()>;

    // The app's one status, asking the keyring through the server transcriber.
    static ApiKeyStatus& shared();

    // An empty probe asks the keyring.
    explicit ApiKeyStatus(Probe probe = {}, QObject* parent = nullptr);

    // None until the first answer.
    std::optional<bool> state() const { return m_state; }
    bool isKnown() const { return m_state.has_value(); }
    // False while unknown.
    bool hasKey() const { return m_state.value_or(false); }

    // Asks again. Only the latest ask's answer is kept, so an answer overtaken by a later ask
    // (a key written meanwhile) never shows; awaiting an overtaken ask returns at its answer.
    QCoro::Task<> refresh();

Q_SIGNALS:
    void hasKeyChanged();

private:
    void learn(bool has);

    Probe m_probe;
    std::optional<bool> m_state;
    quint64 m_generation = 0;
};

} // namespace tolvane
