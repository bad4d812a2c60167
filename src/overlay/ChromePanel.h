#pragma once

#include "design/PanelMotion.h"

#include <QEasingCurve>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <functional>

class QPropertyAnimation;

namespace tolvane {

// The one window of every floating chrome panel (island, toolbar, clipboard panels): a
// frameless top-level that never activates on show, translucent, and that fades by painting its
// content at `paintedOpacity` (an opacity effect while below 1), never by the window's opacity.
// Without a compositor the window is clipped to its mask shape (no black corners) and fades
// jump to their end.
class ChromePanel : public MotionPanel {
    Q_OBJECT
public:
    // Island and toolbar: a tool window above the others that bypasses the window manager and
    // never takes the focus.
    static Qt::WindowFlags floatingChromeFlags();

    explicit ChromePanel(Qt::WindowFlags flags = floatingChromeFlags(), QWidget* parent = nullptr);
    ~ChromePanel() override;

    // The panel's one child, filling it.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Moves to the frame: ignored when not over 1 each way or within 0.5 of the present frame;
    // eased over 0.48 s only when asked, visible and the centres lie under 140 apart.
    void move(const QRect& target, bool animated);
    bool isMoving() const;

    // Fades the painted opacity to the target over the duration; a new fade stops the running
    // one, and only a fade that reaches its end runs its completion. Jumps (completion at once)
    // for a zero duration or without a compositor.
    void fadeTo(qreal target, int durationMs, const QEasingCurve& curve, std::function<void()> completion = {});
    void stopFade();
    bool isFading() const;

    // The outline of what the panel paints, for the mask used without a compositor.
    void setMaskShape(std::function<QRegion(QSize)> shape);
    // A compositor blends the translucent window: only then fades run and no mask is needed.
    static bool compositing();

    // The native window id, 0 before the window exists.
    quint32 windowID() const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyContentOpacity(qreal opacity);
    void updateMask();

    QPointer<QWidget> m_content;
    QPointer<QPropertyAnimation> m_fade;
    QPointer<QPropertyAnimation> m_move;
    std::function<QRegion(QSize)> m_maskShape;
};

} // namespace tolvane
