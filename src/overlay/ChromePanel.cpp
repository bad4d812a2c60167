/*
 * A top-level overlay window that hosts one content widget and can glide and fade. Resizing,
 * including each step of an animated move, fits the content and the mask to the new size. Painted
 * opacity reaches the content through a signal, so a fade only has to animate that one property.
 * Without a running compositor, the window is cut to a shape and fades become immediate changes.
 */
#include "overlay/ChromePanel.h"

#include "platform/Compositor.h"
#include "platform/Platform.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QWindow>
#include <cmath>

namespace tolvane {

namespace {

const QEasingCurve& moveCurve()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        // A spline easing curve has to end at (1, 1), or the move would not finish on its target.
        c.addCubicBezierSegment(QPointF(0.16, 0.84), QPointF(0.28, 1.0), QPointF(1, 1));
        return c;
    }();
    return curve;
}

} // namespace

Qt::WindowFlags ChromePanel::floatingChromeFlags()
{
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
        | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
}

ChromePanel::ChromePanel(Qt::WindowFlags flags, QWidget* parent) : MotionPanel(parent, flags | Qt::Window)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    connect(this, &MotionPanel::paintedOpacityChanged, this, &ChromePanel::applyContentOpacity);
    // A compositor that starts or stops while the panel exists changes whether the mask is needed.
    if (Platform::isInstalled() && Platform::current().compositor)
        connect(Platform::current().compositor.get(), &Compositor::runningChanged, this, [this] { updateMask(); });
}

ChromePanel::~ChromePanel() = default;

bool ChromePanel::compositing()
{
    // No compositor service (an offscreen test): the panel's painting is all there is.
    return !Platform::isInstalled() || !Platform::current().compositor
        || Platform::current().compositor->isRunning();
}

void ChromePanel::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    // The panel owns its content: replacing it, or passing null, destroys the old widget, so
    // callers must not keep using that pointer.
    delete m_content;
    m_content = content;
    if (!content)
        return;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
    // Content set during or after a fade takes over the opacity the panel has now, not full
    // opacity.
    applyContentOpacity(paintedOpacity());
}

void ChromePanel::resizeEvent(QResizeEvent* event)
{
    MotionPanel::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    updateMask();
}

bool ChromePanel::event(QEvent* event)
{
    const bool handled = MotionPanel::event(event);
    // The window's shape is kept in device pixels, scaled when it is set: on a screen of another
    // ratio the old one would cover a part of the window only.
    if (event->type() == QEvent::ScreenChangeInternal)
        updateMask();
    return handled;
}

void ChromePanel::applyContentOpacity(qreal opacity)
{
    if (!m_content)
        return;
    // At full opacity no effect: partial repaints (the recording dot) stay partial.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_content->graphicsEffect());
    if (opacity >= 1) {
        if (effect)
            m_content->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_content);
        // The widget takes ownership of the effect, and setting null above deletes it, so it is
        // looked up anew on each call rather than stored.
        m_content->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

void ChromePanel::setMaskShape(std::function<QRegion(QSize)> shape)
{
    m_maskShape = std::move(shape);
    updateMask();
}

void ChromePanel::updateMask()
{
    if (!m_maskShape || compositing()) {
        if (!mask().isEmpty())
            clearMask();
        return;
    }
    const QRegion shape = m_maskShape(size());
    if (shape != mask())
        setMask(shape);
    else if (QWindow* window = windowHandle())
        window->setMask(shape); // the widget skips a mask it already has: the window scales it again
}

void ChromePanel::move(const QRect& target, bool animated)
{
    if (target.width() <= 1 || target.height() <= 1)
        return;
    // During a move the comparison is with its destination, so asking again for the same target
    // lets the animation run on instead of restarting it.
    const QRect current = m_move ? m_move->endValue().toRect() : geometry();
    if (std::abs(current.x() - target.x()) <= 0.5 && std::abs(current.y() - target.y()) <= 0.5
        && std::abs(current.width() - target.width()) <= 0.5 && std::abs(current.height() - target.height()) <= 0.5)
        return;
    const QPointF d = QRectF(geometry()).center() - QRectF(target).center();
    // Only short hops of a visible panel glide: centres 100 across and 90 down apart are about 135
    // away and ease, while 100 and 100 make about 141 and jump.
    const bool ease = animated && isVisible() && std::hypot(d.x(), d.y()) < 140;
    // A move still running would overwrite the new geometry on its next step.
    if (m_move)
        m_move->stop();
    if (!ease) {
        setGeometry(target);
        return;
    }
    // With no start value set, the animation begins at the current geometry, so a move redirected
    // halfway continues from where the panel is.
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(480);
    animation->setEasingCurve(moveCurve());
    animation->setEndValue(target);
    m_move = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ChromePanel::isMoving() const
{
    return m_move && m_move->state() == QAbstractAnimation::Running;
}

void ChromePanel::fadeTo(qreal target, int durationMs, const QEasingCurve& curve, std::function<void()> completion)
{
    stopFade();
    if (durationMs <= 0 || !compositing() || paintedOpacity() == target) {
        // Here the completion runs before fadeTo returns; with an animation it runs later, from
        // the event loop. Callers must cope with both.
        setPaintedOpacity(target);
        if (completion)
            completion();
        return;
    }
    auto* animation = new QPropertyAnimation(this, "paintedOpacity", this);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    animation->setEndValue(target);
    if (completion)
        connect(animation, &QAbstractAnimation::finished, this, std::move(completion));
    m_fade = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChromePanel::stopFade()
{
    if (!m_fade)
        return;
    QPropertyAnimation* fade = m_fade;
    // Cleared before the stop, so code reacting to the state change already finds no fade in
    // progress.
    m_fade = nullptr;
    // A stopped animation does not emit finished: its completion never runs.
    fade->stop();
}

bool ChromePanel::isFading() const
{
    return m_fade && m_fade->state() == QAbstractAnimation::Running;
}

quint32 ChromePanel::windowID() const
{
    // Asking for internalWinId does not force a native window into being; until one is created the
    // answer is 0.
    return testAttribute(Qt::WA_WState_Created) ? quint32(internalWinId()) : 0;
}

} // namespace tolvane
