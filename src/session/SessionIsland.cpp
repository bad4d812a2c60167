/*
 * Turns the session's phase, capture count and style setting into what the island shows, and
 * animates its bars during processing. The motion object holds presence and slot targets, size()
 * derives the layout from its shown slots, and the chrome host puts the panel on screen. Showing
 * sets presence and targets first and then asks the chrome to show or place the island. Hiding
 * goes the other way: the chrome dismisses first, and didHide() clears the motion state
 * afterwards.
 */
#include "session/SessionIsland.h"

#include "app/AppSettings.h"
#include "diagnostics/PerfSuite.h"
#include "session/views/ChromeHost.h"
#include "session/views/IslandChromeMotion.h"
#include "session/views/WaveformDisplay.h"

#include <QObject>
#include <algorithm>
#include <cmath>

namespace tolvane {

std::vector<double> processingBarLevels(int count, double t)
{
    if (count <= 0)
        return {};
    const auto frac = [](double v) {
        double f = v - std::trunc(v);
        return f < 0 ? f + 1 : f;
    };
    // Both heads run once round the row in 1 / 0.48, about 2.1 seconds; the second stays 0.42 of a
    // lap ahead.
    const double a = frac(0.48 * t);
    const double c = frac(0.48 * t + 0.42);
    // At least 2, so that a single bar divides by 1 instead of 0 below.
    const int n = std::max(count, 2);
    // The row is a ring: a bar at x = 1 is 0 away from a head at 0, so a bump leaves one end as it
    // enters the other.
    const auto bump = [](double x, double head, double half) {
        double d = std::abs(x - head);
        if (d > 0.5)
            d = 1 - d;
        return d < half ? 0.5 + 0.5 * std::cos(M_PI * d / half) : 0.0;
    };
    std::vector<double> levels(static_cast<size_t>(count), 0.0);
    for (int i = 0; i < count; ++i) {
        const double x = double(i) / double(n - 1);
        // With 11 bars at t = 0 the heads are at 0 and 0.42: bar 0 gets 0.1 + 0.34 = 0.44, bar 4
        // is 0.02 from the second head and gets about 0.1 + 0.2 * 0.85 = 0.27, bar 7 rests at 0.1.
        levels[size_t(i)] = std::clamp(0.1 + 0.34 * bump(x, a, 0.11) + 0.2 * bump(x, c, 0.08), 0.08, 1.0);
    }
    return levels;
}

SessionIsland::SessionIsland(AppSettings& settings, ChromeHost& chrome, IslandChromeMotion& motion,
    WaveformDisplay& waveform, Session session)
    : m_settings(settings)
    , m_chrome(chrome)
    , m_motion(motion)
    , m_waveform(waveform)
    , m_session(std::move(session))
{
    m_motionTimer.setTimerType(Qt::PreciseTimer);
    m_motionTimer.setInterval(16);
    QObject::connect(&m_motionTimer, &QTimer::timeout, &m_motionTimer, [this] { processingTick(); });

    // The motion object is not owned here and may call after the island is gone; the token expires
    // with m_alive.
    std::weak_ptr<bool> alive = m_alive;
    m_motion.onFrame = [this, alive] {
        if (alive.expired())
            return;
        if (m_motion.presence() != IslandPresence::hidden)
            m_chrome.placeIsland(false, size());
    };
}

SessionIsland::~SessionIsland() = default;

bool SessionIsland::animate() const { return !m_chrome.reduceMotion(); }

IslandSlots SessionIsland::recordingSlots() const
{
    const IslandStyle style = m_settings.islandStyle();
    if (style == IslandStyle::minimal || style == IslandStyle::hidden)
        return {};
    return IslandSlots { .label = 0, .dot = 1, .clock = 1, .chip = m_session.captureCount() > 0 ? 1.0 : 0.0, .percent = 0 };
}

void SessionIsland::applyStyle()
{
    const bool wasShown = m_motion.presence() != IslandPresence::hidden;
    if (m_settings.islandStyle() == IslandStyle::hidden) {
        m_motion.stop();
        std::weak_ptr<bool> alive = m_alive;
        m_chrome.dismissIsland(wasShown, false, [this, alive] {
            if (!alive.expired())
                didHide();
        });
        return;
    }
    bool animated = false;
    if (wasShown) {
        m_motion.setPresence(IslandPresence::recording);
        animated = animate();
    } else {
        m_chrome.armIslandFadeIn();
        m_motion.setPresence(IslandPresence::recording);
    }
    m_motion.setTargets(recordingSlots(), animated);
    m_chrome.showIsland(!wasShown, size());
}

void SessionIsland::showProcessing(const SessionPhase& previous)
{
    const SessionPhase& phase = m_session.phase();
    const bool wasShown = m_motion.presence() != IslandPresence::hidden;
    if (!wasShown)
        m_chrome.armIslandFadeIn();
    // styleChanged() passes the current processing phase as the previous one, so an island already
    // up is then only placed again, not shown anew.
    const bool relayout = !wasShown || previous.is(SessionPhase::Kind::idle) || previous.is(SessionPhase::Kind::recording);
    m_motion.setPresence(IslandPresence::processing);
    // A download below one percent, such as 0.004, shows no percentage yet.
    const bool percent = phase.is(SessionPhase::Kind::downloading) && phase.fraction >= 0.01;
    m_motion.setTargets(IslandSlots { .label = 0, .dot = 0, .clock = 0, .chip = 0, .percent = percent ? 1.0 : 0.0 },
        wasShown && animate());
    m_chrome.hideToolbarNow();
    if (relayout) {
        m_chrome.showIsland(!wasShown, size());
    } else if (!m_motion.isAnimating() && m_motion.presence() != IslandPresence::hidden) {
        // While the slots animate, onFrame places the island, so it is placed here only when they
        // are at rest.
        m_chrome.placeIsland(false, size());
    }
}

void SessionIsland::teardown()
{
    m_motion.stop();
    std::weak_ptr<bool> alive = m_alive;
    m_chrome.dismissIsland(m_motion.presence() != IslandPresence::hidden, true, [this, alive] {
        if (!alive.expired())
            didHide();
    });
}

void SessionIsland::didHide()
{
    // Waits for the dismissal to report back, because the slots give the island its size until
    // then.
    m_motion.setPresence(IslandPresence::hidden);
    m_motion.setTargets(IslandSlots {}, false);
}

QSizeF SessionIsland::size() const
{
    return m_chrome.islandLayoutSize(m_settings.islandStyle(), m_session.captureCount(), m_motion.shownSlots());
}

void SessionIsland::styleChanged()
{
    const SessionPhase& phase = m_session.phase();
    if (phase.is(SessionPhase::Kind::recording))
        applyStyle();
    else if (phase.isProcessing())
        showProcessing(phase);
}

void SessionIsland::captureCountChanged()
{
    if (m_session.phase().is(SessionPhase::Kind::recording))
        m_motion.setTargets(recordingSlots(), animate());
}

void SessionIsland::startProcessingAnimation()
{
    m_processingOrigin = m_waveform.levels();
    m_processingStartedAt = m_session.now();
    m_motionTimer.start();
    processingTick();
}

void SessionIsland::stopProcessingAnimation()
{
    m_motionTimer.stop();
    m_processingOrigin.clear();
}

void SessionIsland::processingTick()
{
    const SessionPhase& phase = m_session.phase();
    // The timer runs on until it is stopped; a tick in these phases must not overwrite the
    // waveform.
    if (phase.is(SessionPhase::Kind::idle) || phase.is(SessionPhase::Kind::recording))
        return;
    PerfSuite::paceTick(QStringLiteral("processing"));
    const double t = m_session.now() - m_processingStartedAt;
    const auto bars = processingBarLevels(WaveformDisplay::count, t);
    const auto& origin = m_processingOrigin.empty() ? bars : m_processingOrigin;
    const double p = std::clamp(2 * t, 0.0, 1.0);
    // Smoothstep over the first half second: at t = 0.125, p = 0.25 and s = 0.0625 * 2.5, about
    // 0.16, so the bars are still close to the old waveform.
    const double s = std::clamp(p * p * (3 - 2 * p), 0.0, 1.0);
    const size_t n = std::max(origin.size(), bars.size());
    std::vector<double> levels(n);
    for (size_t i = 0; i < n; ++i) {
        const double o = i < origin.size() ? origin[i] : 0.1;
        const double b = i < bars.size() ? bars[i] : 0.1;
        levels[i] = o + (b - o) * s;
    }
    m_waveform.update(levels);
}

void SessionIsland::updateClockSpan()
{
    const double span = std::max(m_chrome.monospacedTextWidth(QStringLiteral("59:59"), 12),
                            m_chrome.monospacedTextWidth(QStringLiteral("9:59:59"), 12))
        + 2;
    if (span == m_clockSpan)
        return;
    m_clockSpan = span;
    if (m_motion.presence() != IslandPresence::hidden)
        m_chrome.placeIsland(false, size());
}

} // namespace tolvane
