#pragma once

#include <QException>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane {

// A cancellation request shared between the one who may cancel and the worker that checks it.
// Copies share the same flag; a default-made token can be cancelled too.
class CancelToken {
public:
    CancelToken() : m_state(std::make_shared<State>()) { }

    // Sets the flag and runs the callbacks registered so far, on the calling thread.
    void cancel() const
    {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->cancelled.exchange(true))
                return;
            callbacks.swap(m_state->callbacks);
        }
        for (const auto& callback : callbacks)
            callback();
    }

    bool isCancelled() const { return m_state->cancelled.load(); }

    // Runs fn when the token is cancelled; at once when it already is.
    void whenCancelled(std::function<void()> fn) const
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->cancelled.load()) {
                m_state->callbacks.push_back(std::move(fn));
                return;
            }
        }
        fn();
    }

private:
    struct State {
        std::atomic<bool> cancelled { false };
        std::mutex mutex;
        std::vector<std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

// What cancelled work throws. Its text contains "cancel", which the error-sentence rules
// recognise ("Download was cancelled.", "Transcription was cancelled.").
class CancelledError : public QException {
public:
    CancelledError() = default;
    const char* what() const noexcept override { return "The operation was cancelled."; }
    void raise() const override { throw *this; }
    CancelledError* clone() const override { return new CancelledError(*this); }
};

// For long work that asks a stop function as it goes (a quit): throws CancelledError once it
// answers true.
inline void throwIfStopped(const std::function<bool()>& stop)
{
    if (stop && stop())
        throw CancelledError();
}

} // namespace tolvane
