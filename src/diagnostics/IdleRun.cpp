#include "diagnostics/IdleRun.h"

#include "app/Logger.h"
#include "diagnostics/PerfSuite.h"

namespace tolvane {

// Stand-ins until the idle and panel runs are built.
QCoro::Task<> PerfSuite::measureIdle(int /*seconds*/)
{
    logs::app.info(QStringLiteral("QXPerfIdle is set, but that harness is not available in this build"));
    PerfSuite::finish();
    co_return;
}

void PerfSuite::runPanelTypeAndScroll(std::function<void()> completion)
{
    if (completion)
        completion();
}

} // namespace tolvane
