#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <exception>
#include <memory>
#include <optional>

namespace tolvane {

// The one model load an engine runs at a time. Later callers await the running load instead of
// starting a second one; only the caller that started it forgets it again. GUI thread only.
template <typename T>
class SharedLoad {
public:
    std::optional<QFuture<T>> running() const
    {
        if (!m_current)
            return std::nullopt;
        return m_current->future;
    }

    // Runs the task on by itself and remembers it; `ticket` identifies it for finish().
    QFuture<T> start(QCoro::Task<T> task, quint64& ticket)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        complete(promise, std::move(task));
        ticket = ++m_lastTicket;
        m_current = Current { future, ticket };
        return future;
    }

    // Forgets the load, unless another one has replaced it meanwhile.
    void finish(quint64 ticket)
    {
        if (m_current && m_current->ticket == ticket)
            m_current.reset();
    }

    // Forgets the load without cancelling it.
    void reset() { m_current.reset(); }

private:
    static QCoro::Task<> complete(std::shared_ptr<QPromise<T>> promise, QCoro::Task<T> task)
    {
        try {
            promise->addResult(co_await std::move(task));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    }

    struct Current {
        QFuture<T> future;
        quint64 ticket = 0;
    };
    std::optional<Current> m_current;
    quint64 m_lastTicket = 0;
};

} // namespace tolvane
