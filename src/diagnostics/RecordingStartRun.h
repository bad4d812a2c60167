#pragma once

#include <QCoroTask>
#include <QString>

namespace tolvane::PerfSuite {

// The wait before the first recording-start run: "QXPerfDelayMs" when it holds a whole number,
// else 3000 ms.
double recStartDelayMs();

// "QXPerfRecStart" runs: each starts a session, times its start, the first frame after it and
// the first microphone buffer, measures the CPU of the next 1.5 s, writes its "recstart" line and
// cancels the session. Ends with the finish step, also when a start fails.
QCoro::Task<> runRecStart();

} // namespace tolvane::PerfSuite
