#pragma once

#include "session/views/IslandChromeMotion.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

namespace tolvane {

// The island's presence and its slot animation: while slots move, a 16 ms precise timer eases
// each toward its target (time constant 0.07 s) and snaps once all are within 0.004. The time
// step comes from a monotonic clock and is capped at 0.05 s, so a stalled GUI thread does not
// make the island jump; the first frame after a start counts as 1/60 s.
class IslandMotion final : public QObject, public IslandChromeMotion {
    Q_OBJECT
public:
    using MonotonicClock = std::function<double()>;

    // now: monotonic seconds; the platform's clock when none.
    explicit IslandMotion(MonotonicClock now = {}, QObject* parent = nullptr);

    static constexpr double tau = 0.07;
    static constexpr double maxStep = 0.05;
    static constexpr double snapBand = 0.004;

    IslandPresence presence() const override { return m_presence; }
    void setPresence(IslandPresence presence) override;
    IslandSlots shownSlots() const override { return m_slots; }
    IslandSlots targets() const override { return m_targets; }
    bool isAnimating() const override { return m_timer.isActive(); }
    void setTargets(const IslandSlots& target, bool animated) override;
    void stop() override;

    // One frame; the timer's body, public so that a test can step it.
    void tick();
    std::optional<double> lastTick() const { return m_lastTick; }

Q_SIGNALS:
    void presenceChanged();
    void slotsChanged();

private:
    void startTimer();
    void publish(const IslandSlots& slots);

    MonotonicClock m_now;
    IslandPresence m_presence = IslandPresence::hidden;
    IslandSlots m_slots;
    IslandSlots m_targets;
    QTimer m_timer;
    std::optional<double> m_lastTick; // none: no frame since the timer started
};

} // namespace tolvane
