#pragma once

#include "session/SessionPhase.h"
#include "session/views/IslandSlots.h"

#include <QSizeF>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace tolvane {

class AppSettings;
class ChromeHost;
class IslandChromeMotion;
class WaveformDisplay;

// Two soft bumps travelling round a row of bars: the processing island's animation.
std::vector<double> processingBarLevels(int count, double t);

// The island of a session as the user sees it: its style while recording, the processing
// presentation with its animated bars, the hide at the end, and the width kept for the clock.
class SessionIsland {
public:
    struct Session {
        // The session's phase and committed captures, read when the island is laid out.
        std::function<const SessionPhase&()> phase;
        std::function<int()> captureCount;
        // Monotonic seconds.
        std::function<double()> now;
    };

    SessionIsland(AppSettings& settings, ChromeHost& chrome, IslandChromeMotion& motion, WaveformDisplay& waveform,
        Session session);
    ~SessionIsland();

    // The recording island in the chosen style (or gone, for the hidden style).
    void applyStyle();
    // The processing island, coming from the previous phase.
    void showProcessing(const SessionPhase& previous);
    // Fades the island out; its slots are cleared once it is gone.
    void teardown();
    // The style setting changed: the island follows in the phase it is in.
    void styleChanged();
    // The committed captures changed: the capture chip follows while recording.
    void captureCountChanged();
    QSizeF size() const;
    IslandSlots recordingSlots() const;

    // The processing bars ease from the last waveform into the travelling bumps.
    void startProcessingAnimation();
    void stopProcessingAnimation();
    void processingTick();
    bool isAnimatingProcessing() const { return m_motionTimer.isActive(); }

    // Keeps the clock's width for the longest time it shows; a change moves the island.
    void updateClockSpan();
    double clockSpan() const { return m_clockSpan; }

private:
    void didHide();
    bool animate() const;

    AppSettings& m_settings;
    ChromeHost& m_chrome;
    IslandChromeMotion& m_motion;
    WaveformDisplay& m_waveform;
    Session m_session;
    QTimer m_motionTimer;
    std::vector<double> m_processingOrigin;
    double m_processingStartedAt = 0;
    double m_clockSpan = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvane
