/*
 * Times capture stages and logs a begin and an end line for each, paired by an id from one atomic
 * counter; while the switch is off an interval never opens, so its end logs nothing.
 */
#include "app/CapturePerf.h"

#include "app/Logger.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <atomic>

namespace tolvane::CapturePerf {

namespace {
std::atomic<quint64> g_lastID { 0 };
}

bool isOn()
{
    static const bool on = [] {
        // A first call before the platform is installed settles the answer as off for the rest of
        // the run.
        if (!Platform::isInstalled())
            return false;
        const auto& defaults = Platform::current().defaults;
        return defaults && defaults->boolValue(QStringLiteral("QXCapturePerf"));
    }();
    return on;
}

Interval::Interval(const char* name)
    : m_name(name)
{
    if (!isOn())
        return;
    m_id = ++g_lastID;
    m_open = true;
    m_timer.start();
    logs::capturePerf.info(QStringLiteral("begin %1 id=%2").arg(QLatin1String(m_name)).arg(m_id));
}

void Interval::end()
{
    if (!m_open)
        return;
    m_open = false;
    const double ms = double(m_timer.nsecsElapsed()) / 1e6;
    logs::capturePerf.info(QStringLiteral("end %1 id=%2 ms=%3").arg(QLatin1String(m_name)).arg(m_id).arg(ms, 0, 'f', 2));
}

} // namespace tolvane::CapturePerf
