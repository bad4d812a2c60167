#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace tolvane {

// Runs heavy work on the worker pool; the GUI thread awaits the future with co_await (QCoro),
// never with waitForFinished().
template <typename Fn>
auto runInBackground(Fn&& fn)
{
    return QtConcurrent::run(std::forward<Fn>(fn));
}

} // namespace tolvane
