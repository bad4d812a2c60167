#pragma once

#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QString>
#include <functional>

namespace tolvane {

// One download per model at a time for the whole process. A caller that asks for a model whose
// download is already running joins it instead of writing the same folder a second time.
namespace SharedDownloads {

using Progress = std::function<void(double fraction)>;
// Blocks on a worker thread; answers the downloaded folder.
using Body = std::function<QString(const Progress& progress, const CancelToken& cancel)>;

// Joins the download running under `key`, or starts `body` on the worker pool. `progress`
// receives every fraction reported from then on, on the engine's threads. Cancelling `cancel`
// makes this caller fail with CancelledError; the download itself is cancelled once no caller
// waits for it any more. A download started while a cancelled one of the same key is still
// winding down begins after it has ended.
QCoro::Task<QString> join(QString key, Body body, Progress progress, CancelToken cancel);

// How many downloads run now (for tests and diagnostics).
int runningCount();

// Cancels every download running now, whoever waits for it: the app is quitting, and the process
// must not wait at exit for a transfer to end. Each waiting caller fails with CancelledError.
void cancelAll();

} // namespace SharedDownloads

} // namespace tolvane
