#pragma once

#include "design/ReduceMotion.h"

#include <QByteArray>
#include <QEasingCurve>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractAnimation;

namespace tolvane {

// A floating panel that fades by painting its own content at `paintedOpacity`: compositors show
// a change of the window's opacity 0.2–1 s late, so the window itself stays opaque to the window
// manager and its background translucent. Subclasses paint with painter.setOpacity(paintedOpacity()).
class MotionPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal paintedOpacity READ paintedOpacity WRITE setPaintedOpacity NOTIFY paintedOpacityChanged)
public:
    explicit MotionPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    qreal paintedOpacity() const { return m_paintedOpacity; }
    // Clamped to 0–1; repaints.
    void setPaintedOpacity(qreal opacity);

Q_SIGNALS:
    void paintedOpacityChanged(qreal opacity);

private:
    qreal m_paintedOpacity = 1;
};

// Panel motions: a panel fades in while sliding a few pixels into place, and fades out while
// sliding a few pixels away. Offsets are in logical pixels with y growing downwards. A panel is
// any widget with the `paintedOpacity` property (MotionPanel has it); its `geometry` moves.
namespace PanelMotion {
// The history list starts this far above its place (negative: up) and settles down into it.
inline constexpr qreal listOpenOffset = -6;
// The history list rises this far while it fades out.
inline constexpr qreal listCloseOffset = -4;
// Horizontal travel of the preview panel, in and out (the sign by the side it stands on).
inline constexpr qreal previewOffset = 12;
} // namespace PanelMotion

// Every slide-in: a fast start and a long soft landing (control points 0.16, 1 and 0.3, 1).
const QEasingCurve& panelCurveIn();
// Every slide-out: a slow start, leaving at full speed (control points 0.4, 0 and 1, 1).
const QEasingCurve& panelCurveOut();

// Unless fromCurrent, first sets the panel's painted opacity to 0 and its geometry to the target
// moved by (dx, dy) (not moved while reduceMotionEnabled()); then animates the opacity to
// endOpacity and, when it differs, the geometry to the target, over the duration in seconds.
// The caller shows the panel first. Replaces the panel's running motion.
void panelSlideIn(QWidget* panel, bool fromCurrent, const QRect& target, qreal endOpacity, qreal dx, qreal dy,
    double duration);
// Animates the painted opacity to 0 and the geometry to the current one moved by (dx, dy) (not
// moved while reduceMotionEnabled()). The completion runs exactly once: when the motion ends,
// at once when another motion replaces it (before that one starts), or on the next event-loop
// turn when the panel is destroyed. It does not hide the panel.
void panelSlideOut(QWidget* panel, std::function<void()> completion, qreal dx, qreal dy, double duration);
// The motion running on the panel, or none.
QAbstractAnimation* runningPanelMotion(const QWidget* panel);

// With the user default "QXAnimSample" on: one "qxanim" line on standard error at once and every
// 8 ms for 0.3 s, with the panel's position and painted opacity. Stops writing when the panel
// goes. Does nothing while the switch is off.
void startAnimSampler(const QString& label, QWidget* panel);
// With "QXAnimSample" on: one line for the panel's present state.
void logAnimSample(const QString& label, QWidget* panel);
// "qxanim <label> <ms> x=<x> y=<y> a=<alpha>\n", the time right-aligned in five characters with
// one decimal; without a time, the line has none.
QByteArray animSampleLine(const QString& label, std::optional<double> milliseconds, QPointF origin, qreal opacity);

} // namespace tolvane
