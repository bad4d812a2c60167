#pragma once

#include <QCoroTask>
#include <utility>

namespace tolvane::test {

// Runs the event loop until the task finishes and answers its result (or rethrows its error).
template <typename T>
decltype(auto) awaitTask(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace tolvane::test
