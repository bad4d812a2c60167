#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace tolvane {

class QXMenuBarPanel;

// The window that shows the tray panel: a frameless popup (override-redirect on X11, closed by
// a click outside or Escape, holding the keyboard and the pointer while open), painted opaque
// and cut to the panel's shape, so no compositor is needed. Keys the panel does not use go on
// to the app's global shortcuts, which the popup's keyboard grab would otherwise keep from them.
class TrayPanelPopup : public QWidget {
    Q_OBJECT
public:
    // Takes the panel; the panel's dismiss closes this popup.
    explicit TrayPanelPopup(QXMenuBarPanel* panel, QWidget* parent = nullptr);

    QXMenuBarPanel* panel() const { return m_panel; }

    // Opens under the icon (left edges aligned), or above it when it does not fit below,
    // inside the available area of the icon's screen. An empty icon frame (a tray that tells
    // no place) opens at the pointer.
    void openAt(const QRect& iconFrame);

    // Where a popup of the size goes for the icon frame, the pointer and the available area
    // (trayPopupPlacement).
    static QPoint placement(QSize size, const QRect& iconFrame, QPoint pointer, const QRect& available);

    // A press inside the area closed the popup within this many milliseconds: a click on the
    // icon that closed the panel must not open it again.
    bool closedByPressIn(const QRect& area, int milliseconds) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fit();

    QXMenuBarPanel* m_panel;
    QElapsedTimer m_closed;
    QPoint m_closingPress; // global
    bool m_pressOutside = false;
};

} // namespace tolvane
