#pragma once

#include "app/SettingsEnums.h"
#include "overlay/IslandLayout.h"
#include "session/SessionPhase.h"
#include "session/views/IslandSlots.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QVariantAnimation;

namespace tolvane {

class AppSettings;
class IslandMotion;
class LiveWaveform;
class SessionController;

// The drawn island: pane, recording dot and clock, waveform, and the chip or the percent text,
// every part sized by the island layout and faded by its slot. One widget paints it all; the
// dot's pulse and a waveform change repaint only their own rectangles.
class RecordingIslandFace : public QWidget {
    Q_OBJECT
public:
    struct State {
        IslandStyle style = IslandStyle::classic;
        IslandSlots slots;
        int captures = 0;
        double elapsed = 0;
        QString percentText = QStringLiteral("0%");
        bool pulses = false; // the dot breathes between 0.35 and 1
        bool shown = true; // false: nothing is drawn
    };

    explicit RecordingIslandFace(QWidget* parent = nullptr);
    ~RecordingIslandFace() override;

    const State& state() const { return m_state; }
    void setState(const State& state);
    // The waveform's levels; read at each paint. Empty draws the resting bar.
    void setLevels(std::function<const std::vector<double>&()> levels);
    // The levels changed: repaints the waveform alone.
    void levelsChanged();

    IslandLayout layout() const;
    // Where each part stands, in the face's coordinates.
    QRectF dotRect() const;
    QRectF clockRect() const;
    QRectF waveRect() const;
    QRectF sideRect() const;
    // The dot's own opacity from its pulse (1 when it does not pulse).
    qreal pulseOpacity() const;
    bool isPulsing() const;

    QSize sizeHint() const override;

    // A part's opacity for its slot: 0 below 0, fully opaque from 0.72 up.
    static double slotOpacity(double slot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse();

    State m_state;
    std::function<const std::vector<double>&()> m_levels;
    QVariantAnimation* m_pulse = nullptr;
    qreal m_pulseOpacity = 1;
};

// What the island view reads of the session, and when to read it again.
struct IslandSource {
    std::function<SessionPhase()> phase;
    std::function<QString()> statusText;
    std::function<double()> elapsed;
    std::function<int()> captureCount;
    std::function<IslandStyle()> style;
};

// The island panel's root: the face fed from the session, the settings, the island motion and
// the waveform, with its accessibility label kept current.
class RecordingIslandView final : public RecordingIslandFace {
    Q_OBJECT
public:
    RecordingIslandView(IslandSource source, IslandMotion& motion, LiveWaveform& waveform, QWidget* parent = nullptr);
    // Fed from the session controller and the settings store, following their changes.
    static RecordingIslandView* forSession(SessionController& session, AppSettings& settings, IslandMotion& motion,
        LiveWaveform& waveform, QWidget* parent = nullptr);

    // Reads the source again.
    void refresh();

private:
    IslandSource m_source;
    QPointer<IslandMotion> m_motion;
    QPointer<LiveWaveform> m_waveform;
};

// A still island for the appearance settings: a made-up waveform, no pulse, parts fully shown
// or absent.
class RecordingIslandDemo final : public RecordingIslandFace {
    Q_OBJECT
public:
    RecordingIslandDemo(IslandStyle style, int captures, double elapsed, QWidget* parent = nullptr);
    static std::vector<double> demoLevels();
    static QString accessibleLabel(int captures);

private:
    std::vector<double> m_levels;
};

// The island's accessibility label: the status (else "tolvane"); while recording the clock and,
// from one capture up, the count ("…, 1:15, 2 captures").
QString islandAccessibleLabel(const QString& statusText, const SessionPhase& phase, double elapsed, int captures);
// "37%" while downloading (half away from zero), "0%" in every other phase.
QString islandPercentText(const SessionPhase& phase);

} // namespace tolvane
