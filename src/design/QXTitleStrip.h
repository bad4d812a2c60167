#pragma once

#include "design/DesignTokens.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <cstdint>

class QPainter;

namespace tolvane {

class QXWordmark;

// The three window buttons of the app's own windows.
enum class QXWindowButtonKind : std::uint8_t { close, miniaturize, zoom };

namespace QXWindowButtons {
// "Close", "Minimize", "Zoom": the help text and accessible name.
QString title(QXWindowButtonKind kind);
// The fill of a light while its window is key.
DynamicColor fill(QXWindowButtonKind kind);
} // namespace QXWindowButtons

// The window the buttons act on: the settings or onboarding window the click happened in
// (eventWindow, the clicked button's window), else the settings window, else the onboarding
// window, else the active window; none when there is none.
QWidget* targetWindow(QWidget* eventWindow = nullptr);
// Close hides the window (a minimised one is restored first), so it can be shown again;
// minimise; zoom toggles maximised and normal.
void performWindowButton(QWidget* window, QXWindowButtonKind kind);
// Takes the window manager's decorations off a top-level window (frameless) and keeps it
// movable from our strip and resizable from its 4-px edges when its size may change. A window
// already frameless is left as it is, and one changed while shown is shown again; windows with
// no title bar (popups, tooltips, splash screens, override-redirect) are left alone. Any number
// of calls give the same result.
void hideStandardWindowButtons(QWidget* window);

// The mark of a light, drawn in a 12 × 12 box: ×, − or +, 1.25 wide, square caps.
namespace QXTrafficLightGlyph {
void paint(QPainter& painter, const QRectF& box, QXWindowButtonKind kind, const QColor& color);
}

// One round window button: the kind's colour while the window is key, the canvas otherwise,
// outlined in ink; its glyph while the group is hovered. Only the circle takes clicks.
class QXTrafficLight : public QAbstractButton {
    Q_OBJECT
public:
    QXTrafficLight(QXWindowButtonKind kind, bool isKey, bool showGlyph, qreal diameter, QWidget* parent = nullptr);

    QXWindowButtonKind kind() const { return m_kind; }
    bool isKey() const { return m_isKey; }
    void setKey(bool key);
    bool showsGlyph() const { return m_showGlyph; }
    void setShowGlyph(bool show);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QXWindowButtonKind m_kind;
    bool m_isKey;
    bool m_showGlyph;
    qreal m_diameter;
};

// Close, minimise and zoom, 8 apart inside a 4-pt border; the whole padded group is the hover
// region that shows the three glyphs. Follows the key state of the settings and onboarding
// windows.
class QXTrafficLights : public QWidget {
    Q_OBJECT
public:
    explicit QXTrafficLights(QWidget* parent = nullptr);
    ~QXTrafficLights() override;

    bool windowIsKey() const { return m_windowIsKey; }
    bool groupHovering() const { return m_groupHovering; }
    QXTrafficLight* light(QXWindowButtonKind kind) const { return m_lights[int(kind)]; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setWindowIsKey(bool key);
    void setGroupHovering(bool hovering);

    bool m_windowIsKey = true;
    bool m_groupHovering = false;
    QXTrafficLight* m_lights[3];
};

// An area whose drag moves its window: through the window manager when one answers, else by
// following the pointer itself. The move starts at the first pointer motion while the button is
// still held (asked of the display server): a window manager handed a move after the release
// (a tap whose press and release came together) follows the pointer until the next click.
class WindowDragRegion : public QWidget {
    Q_OBJECT
public:
    explicit WindowDragRegion(QWidget* parent = nullptr);

    // The steps of a drag, for widgets that pass theirs on (the strip's own empty area).
    void pressAt(QPointF globalPos);
    void dragTo(QPointF globalPos);
    void release();
    // The last drag was moved by hand (no window manager took it).
    bool movesByHand() const { return m_byHand; }
    // The last press has started a move (the window manager's or by hand).
    bool moveStarted() const { return m_moving; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_byHand = false;
    bool m_pressed = false;
    bool m_moving = false;
    QPointF m_pressGlobal;
    QPoint m_startPos;
};

// The app's own 40-pt title strip: the window buttons at the leading edge, the wordmark in the
// middle, a 1-pt ink rule at the bottom; a drag on its empty area or the wordmark moves the
// window.
class QXTitleStrip : public QWidget {
    Q_OBJECT
public:
    explicit QXTitleStrip(QWidget* parent = nullptr);

    QXTrafficLights* lights() const { return m_lights; }
    QXWordmark* wordmark() const { return m_wordmark; }
    WindowDragRegion* dragRegion() const { return m_drag; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    WindowDragRegion* m_drag;
    QXTrafficLights* m_lights;
    QXWordmark* m_wordmark;
};

} // namespace tolvane
