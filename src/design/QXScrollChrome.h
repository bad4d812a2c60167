#pragma once

#include "platform/DesktopSettings.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

class QVariantAnimation;

namespace tolvane {

// What a scroll view shows of its content, in points: the content's height, the visible
// height and how far the content is scrolled from its top (never negative).
struct QXScrollGeometry {
    qreal contentHeight = 0;
    qreal viewportHeight = 0;
    qreal offset = 0;

    // The thumb's length on a track of length T, at least M.
    qreal thumbLength(qreal track, qreal minimum) const;
    // The thumb's distance from the top of the track; the bottom of the track at most.
    qreal thumbOffset(qreal track, qreal minimum) const;

    bool operator==(const QXScrollGeometry&) const = default;
};

// The state of the app's own scroller: the geometry it shows and when it stands out. The rail
// sits at 55 % opacity and comes to full opacity while the content scrolls, while the pointer is
// over the scroll view and while the thumb is held; 0.9 s after the last scroll it fades back.
// GUI thread only.
class QXScrollChrome : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible NOTIFY visibleChanged)
    Q_PROPERTY(bool hovering READ hovering NOTIFY hoveringChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
public:
    static constexpr int fadeDelayMs = 900;

    explicit QXScrollChrome(QObject* parent = nullptr);

    QXScrollGeometry geometry() const { return m_geometry; }
    // Set only when it differs.
    void setGeometry(const QXScrollGeometry& geometry);
    // The bar the rail scrolls with (the scroll view's vertical bar); none: drags scroll nothing.
    QScrollBar* scrollBar() const { return m_scrollBar; }
    void setScrollBar(QScrollBar* bar) { m_scrollBar = bar; }

    bool visible() const { return m_visible; }
    bool hovering() const { return m_hovering; }
    bool dragging() const { return m_dragging; }
    bool shown() const { return m_visible || m_hovering || m_dragging; }

    // Shows the scroller now and hides it 0.9 s later unless the pointer is over the view or the
    // thumb is held then; each flash starts the delay again.
    void flash();
    void hide();
    // Entering flashes; leaving starts nothing (a delay that ran out meanwhile keeps it shown
    // until the next flash).
    void setHovering(bool hovering);
    // Holding shows it; the release flashes, so the fade comes 0.9 s after it.
    void setDragging(bool dragging);

    const QTimer& fadeTimer() const { return m_fade; }

Q_SIGNALS:
    void geometryChanged();
    void visibleChanged(bool visible);
    void hoveringChanged(bool hovering);
    void draggingChanged(bool dragging);
    void shownChanged(bool shown);

private:
    void setVisible(bool visible);
    void announceShown(bool before);

    QXScrollGeometry m_geometry;
    bool m_visible = false;
    bool m_hovering = false;
    bool m_dragging = false;
    QPointer<QScrollBar> m_scrollBar;
    QTimer m_fade;
};

// The checkered thumb's tile: 2 × 2 cells of Ink::checkerCell, colour B top left and bottom
// right, at the pixel ratio (4 × 4 pixels at 1, 8 × 8 at 2). Made once per scheme and ratio.
QImage checkerImage(ColorScheme scheme, qreal devicePixelRatio);

// The rail: a track outlined in ink with the checkered thumb; presses and drags on it scroll.
class QXScrollerRail : public QWidget {
    Q_OBJECT
public:
    explicit QXScrollerRail(QXScrollChrome* chrome, QWidget* parent = nullptr);

    qreal paintedOpacity() const { return m_opacity; }
    void setPaintedOpacity(qreal opacity);
    // The thumb as drawn: whole points, halves away from zero.
    QRectF thumbRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void scrollToThumbCentre(qreal y, qreal track, qreal length);
    qreal track() const { return std::max<qreal>(1, height()); }

    QXScrollChrome* m_chrome;
    qreal m_opacity = 0.55;
    bool m_pressed = false;
    bool m_dragThumb = false;
    qreal m_grabOffsetInThumb = 0;
};

// The scroller's column, Ink::scrollRailWidth wide whether or not the rail shows (it shows only
// while the content is taller than the viewport by more than 1), so the content never moves.
// The rail stands at 55 % and goes to full opacity in 0.18 s whenever the chrome is shown.
class QXScrollerColumn : public QWidget {
    Q_OBJECT
public:
    explicit QXScrollerColumn(QXScrollChrome* chrome, QWidget* parent = nullptr);

    QXScrollerRail* rail() const { return m_rail; }
    bool railShown() const { return m_rail->isVisibleTo(this); }
    // The opacity the rail is heading to.
    qreal targetOpacity() const;
    QVariantAnimation* fade() const { return m_fade; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateRail();

    QXScrollChrome* m_chrome;
    QXScrollerRail* m_rail;
    QVariantAnimation* m_fade;
};

} // namespace tolvane
