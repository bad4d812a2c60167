/*
 * Eases the island's slots toward their targets frame by frame and holds its presence, which
 * changes at once. setTargets() either jumps or starts the timer; tick() then works out the next
 * slots, and publish() stores and signals them if they differ. onFrame runs last, after a finished
 * move has stopped the timer, so isAnimating() is already false there.
 */
#include "overlay/IslandMotion.h"

#include "diagnostics/PerfSuite.h"
#include "platform/Clock.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <array>
#include <cmath>

namespace tolvane {

namespace {

double platformMonotonic()
{
    if (Platform::isInstalled() && Platform::current().clock)
        return Platform::current().clock->monotonicSeconds();
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(started.nsecsElapsed()) / 1e9;
}

std::array<double*, 5> fields(IslandSlots& s) { return { &s.label, &s.dot, &s.clock, &s.chip, &s.percent }; }

} // namespace

IslandMotion::IslandMotion(MonotonicClock now, QObject* parent)
    : QObject(parent)
    , m_now(now ? std::move(now) : MonotonicClock(platformMonotonic))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &IslandMotion::tick);
}

void IslandMotion::setPresence(IslandPresence presence)
{
    if (presence == m_presence)
        return;
    m_presence = presence;
    Q_EMIT presenceChanged();
}

void IslandMotion::setTargets(const IslandSlots& target, bool animated)
{
    // Both must match: after a stop() midway the target is unchanged while the shown slots still
    // lag, and this call must set them moving again.
    if (target == m_targets && target == m_slots)
        return;
    m_targets = target;
    if (animated) {
        startTimer();
        return;
    }
    publish(target);
    stop();
    if (onFrame)
        onFrame();
}

void IslandMotion::stop()
{
    m_timer.stop();
    m_lastTick.reset();
}

void IslandMotion::startTimer()
{
    // A running timer is left alone: a restart would put off its next frame and forget the time of
    // the last one.
    if (m_timer.isActive())
        return;
    m_lastTick.reset();
    m_timer.start();
}

void IslandMotion::tick()
{
    PerfSuite::paceTick(QStringLiteral("islandSlots"));
    const double now = m_now();
    const double dt = m_lastTick ? std::min(now - *m_lastTick, maxStep) : 1.0 / 60.0;
    m_lastTick = now;
    // A step of 1/60 s closes about 21 % of the gap (0, 0.212, 0.379 toward 1), the capped 0.05 s
    // about 51 %; a clock that steps back moves nothing.
    const double k = dt < 0 ? 0.0 : 1 - std::exp(-dt / tau);

    // Moved as a copy, because publish() compares with m_slots to decide whether to signal.
    IslandSlots moved = m_slots;
    IslandSlots targets = m_targets;
    const auto from = fields(moved);
    const auto to = fields(targets);
    bool settled = true;
    for (size_t i = 0; i < from.size(); ++i) {
        *from[i] += (*to[i] - *from[i]) * k;
        if (!(std::abs(*to[i] - *from[i]) < snapBand))
            settled = false;
    }
    if (settled) {
        publish(m_targets);
        stop();
    } else {
        publish(moved);
    }
    if (onFrame)
        onFrame();
}

void IslandMotion::publish(const IslandSlots& slots)
{
    if (slots == m_slots)
        return;
    m_slots = slots;
    Q_EMIT slotsChanged();
}

} // namespace tolvane
