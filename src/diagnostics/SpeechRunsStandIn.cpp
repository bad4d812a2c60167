#include "app/Logger.h"
#include "diagnostics/LaunchHarnesses.h"
#include "diagnostics/PerfSuite.h"

namespace tolvane {

// Stand-in until the speech runs are built.
QCoro::Task<> PerfSuite::runSpeechRuns()
{
    logs::app.info(QStringLiteral("QXPerfSpeech is set, but that harness is not available in this build"));
    PerfSuite::finish();
    co_return;
}

} // namespace tolvane
