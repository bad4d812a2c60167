/*
 * Slides and fades panels by animating their geometry and painted opacity in parallel, and can log
 * their progress to standard error. A registry maps each panel to its running motion. Starting a
 * motion first ends the one registered for that panel, which runs the old completion, and then
 * registers the new one. The registry has no lock and the motions act on widgets, so all of this
 * belongs on the GUI thread.
 */
#include "design/PanelMotion.h"

#include "app/Logger.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <cmath>
#include <cstdio>

namespace tolvane {

MotionPanel::MotionPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void MotionPanel::setPaintedOpacity(qreal opacity)
{
    // Clamping comes before the comparison, so setting 1.2 on a panel already at 1 neither
    // repaints nor signals.
    opacity = std::clamp(opacity, qreal(0), qreal(1));
    if (opacity == m_paintedOpacity)
        return;
    m_paintedOpacity = opacity;
    update();
    Q_EMIT paintedOpacityChanged(opacity);
}

namespace {

QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts at (0, 0) implicitly; an easing curve has to end at (1, 1) for the
    // animation to arrive at its end value.
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

constexpr const char* kOpacity = "paintedOpacity";

// Looks in the meta-object, which lists declared properties only. A dynamic property made by
// setProperty() on some other widget does not count.
bool hasPaintedOpacity(const QWidget* panel)
{
    return panel->metaObject()->indexOfProperty(kOpacity) >= 0;
}

qreal paintedOpacityOf(const QWidget* panel)
{
    const QVariant value = panel->property(kOpacity);
    return value.isValid() ? value.toDouble() : 1.0;
}

// One motion of one panel; the registry holds the running one of each panel.
class MotionRun : public QObject {
public:
    MotionRun(QWidget* panel, std::function<void()> completion) : m_panel(panel), m_completion(std::move(completion))
    {
        m_group = new QParallelAnimationGroup(this);
        connect(m_group, &QAbstractAnimation::finished, this, [this] { end(false); });
        // destroyed is emitted from the QObject destructor, when the widget part is already gone,
        // so from here on the pointer serves as a key and nothing more.
        connect(panel, &QObject::destroyed, this, [this] { end(true); });
    }

    QParallelAnimationGroup* group() const { return m_group; }

    // Stops the motion and runs the completion once, at once or (the panel being destroyed)
    // on the next turn of the event loop.
    void end(bool panelDied);

private:
    QWidget* m_panel; // the registry key; never dereferenced after it died
    QParallelAnimationGroup* m_group;
    std::function<void()> m_completion;
    bool m_ended = false;
};

QHash<const QWidget*, MotionRun*>& runs()
{
    static QHash<const QWidget*, MotionRun*> registry;
    return registry;
}

void MotionRun::end(bool panelDied)
{
    if (m_ended)
        return;
    // Set before anything else, so that a finished signal raised by the stop below, or the panel's
    // destruction before the deferred delete, cannot run the completion a second time.
    m_ended = true;
    // The entry goes before the completion runs, so runningPanelMotion() called from the
    // completion no longer reports this motion.
    if (runs().value(m_panel) == this)
        runs().remove(m_panel);
    m_group->stop();
    auto completion = std::move(m_completion);
    m_completion = nullptr;
    // Deferred because this is often called from a signal of m_group, a child of this object;
    // deleting at once would destroy the sender in the middle of its emission.
    deleteLater();
    if (!completion)
        return;
    // The panel is still inside its destructor here, so the completion waits until that has
    // finished. The application object is the context because the panel and this run will be gone
    // by then.
    if (panelDied)
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(completion));
    else
        completion();
}

// The old completion runs synchronously inside this call, before the new run exists. Callers
// should therefore read the panel's state after this returns.
MotionRun* beginRun(QWidget* panel, std::function<void()> completion)
{
    if (MotionRun* running = runs().value(panel))
        running->end(false);
    auto* run = new MotionRun(panel, std::move(completion));
    runs().insert(panel, run);
    return run;
}

// Sets no start value, so the animation begins at whatever the property holds when the group
// starts. That lets a motion pick up smoothly where an interrupted one stopped. The group owns the
// animation.
void animate(MotionRun* run, QWidget* panel, const QByteArray& property, const QVariant& end, int durationMs,
    const QEasingCurve& curve)
{
    auto* animation = new QPropertyAnimation(panel, property, run->group());
    animation->setEndValue(end);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
}

// Rounds to the nearest millisecond, 0.18 giving 180, and turns a negative duration into 0, since
// QPropertyAnimation rejects negative ones.
int milliseconds(double seconds)
{
    return std::max(0, int(std::lround(seconds * 1000)));
}

QRect moved(const QRect& frame, qreal dx, qreal dy)
{
    return frame.translated(int(std::lround(dx)), int(std::lround(dy)));
}

} // namespace

const QEasingCurve& panelCurveIn()
{
    static const QEasingCurve curve = bezier(QPointF(0.16, 1), QPointF(0.3, 1));
    return curve;
}

const QEasingCurve& panelCurveOut()
{
    static const QEasingCurve curve = bezier(QPointF(0.4, 0), QPointF(1, 1));
    return curve;
}

void panelSlideIn(QWidget* panel, bool fromCurrent, const QRect& target, qreal endOpacity, qreal dx, qreal dy,
    double duration)
{
    if (!panel)
        return;
    if (!hasPaintedOpacity(panel))
        logs::design.error(QStringLiteral("panel motion: %1 has no paintedOpacity").arg(panel->metaObject()->className()));
    MotionRun* run = beginRun(panel, nullptr);
    if (!fromCurrent) {
        panel->setProperty(kOpacity, 0.0);
        // The start must be in place before the group starts, as the animation reads it from
        // there. For a target at y = 100 and dy = -6 the panel begins at 94 and settles down to
        // 100. With reduced motion it already stands at the target, so the geometry check below
        // adds no slide and the fade alone remains.
        panel->setGeometry(reduceMotionEnabled() ? target : moved(target, dx, dy));
    }
    const int ms = milliseconds(duration);
    if (hasPaintedOpacity(panel))
        animate(run, panel, kOpacity, endOpacity, ms, panelCurveIn());
    if (panel->geometry() != target)
        animate(run, panel, "geometry", target, ms, panelCurveIn());
    run->group()->start();
}

void panelSlideOut(QWidget* panel, std::function<void()> completion, qreal dx, qreal dy, double duration)
{
    if (!panel) {
        if (completion)
            completion();
        return;
    }
    MotionRun* run = beginRun(panel, std::move(completion));
    // Measured from where the panel is now, not from its resting place: a slide-in interrupted at
    // y = 97 with dy = -4 leaves towards 93.
    const QRect current = panel->geometry();
    const QRect end = reduceMotionEnabled() ? current : moved(current, dx, dy);
    const int ms = milliseconds(duration);
    if (hasPaintedOpacity(panel))
        animate(run, panel, kOpacity, 0.0, ms, panelCurveOut());
    if (end != current)
        animate(run, panel, "geometry", end, ms, panelCurveOut());
    // A group without animations ends at once, and still runs the completion.
    run->group()->start();
}

// The animation belongs to its run and is deleted soon after the motion ends, so callers should
// not keep the pointer.
QAbstractAnimation* runningPanelMotion(const QWidget* panel)
{
    MotionRun* run = runs().value(panel);
    return run ? run->group() : nullptr;
}

namespace {

bool sampling()
{
    return Platform::isInstalled() && Platform::current().defaults
        && Platform::current().defaults->boolValue(QStringLiteral("QXAnimSample"));
}

void writeLine(const QByteArray& line)
{
    // Written as one block and flushed, so each sample shows up at once even when standard error
    // is redirected.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QByteArray animSampleLine(const QString& label, std::optional<double> milliseconds, QPointF origin, qreal opacity)
{
    const QByteArray name = label.toUtf8();
    char buffer[256];
    if (milliseconds)
        std::snprintf(buffer, sizeof buffer, " %5.1f x=%.1f y=%.1f a=%.3f\n", *milliseconds, origin.x(), origin.y(), opacity);
    else
        std::snprintf(buffer, sizeof buffer, " x=%.1f y=%.1f a=%.3f\n", origin.x(), origin.y(), opacity);
    // The label is joined outside the fixed buffer, so a long one cannot push the numbers out of
    // it. A time of 8.04 is padded to "  8.0", which keeps the columns aligned for one label.
    return QByteArray("qxanim ") + name + buffer;
}

void startAnimSampler(const QString& label, QWidget* panel)
{
    if (!panel || !sampling())
        return;
    QPointer<QWidget> weak(panel);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // One clock reading per sample, so the line written and the stop agree on the time.
    auto write = [weak, label](qint64 nsecs) {
        if (!weak)
            return;
        writeLine(animSampleLine(label, nsecs / 1e6, weak->geometry().topLeft(), paintedOpacityOf(weak)));
    };
    write(clock->nsecsElapsed());
    // Owned by the application, not the panel: if the panel goes early, the ticks write nothing
    // and the timer still removes itself when the time is up.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(8);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, write, clock] {
        const qint64 nsecs = clock->nsecsElapsed();
        write(nsecs);
        // 300,000,000 ns is 0.3 s. The test follows the write, so the last line falls just past
        // the limit: with exact ticks 296 ms continues and 304 ms is written before stopping.
        if (nsecs > 300'000'000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void logAnimSample(const QString& label, QWidget* panel)
{
    if (!panel || !sampling())
        return;
    writeLine(animSampleLine(label, std::nullopt, panel->geometry().topLeft(), paintedOpacityOf(panel)));
}

} // namespace tolvane
