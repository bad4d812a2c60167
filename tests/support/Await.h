#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QtConcurrent>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvane::test {

// Runs the event loop until the task finishes and answers its result, or rethrows its error.
// (QCoro::waitFor of this QCoro version never returns when the task throws.)
template <typename T>
T awaitTask(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result {};
    auto run = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                result.emplace(co_await std::move(inner));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = run(std::move(task));
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Runs a blocking call on a worker while this thread keeps serving events (a loopback server, for
// one), and answers its result or rethrows its error.
template <typename F>
auto offMain(F&& f)
{
    auto future = QtConcurrent::run(std::forward<F>(f));
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>)
        future.waitForFinished(); // rethrows
    else
        return future.result();
}

} // namespace tolvane::test
