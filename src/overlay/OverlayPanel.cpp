/*
 * Covers one screen with a transparent, input-free window whose single canvas child always has the
 * window's size: fitTo sets the window's geometry, and the resize event that follows passes it on
 * to the canvas.
 */
#include "overlay/OverlayPanel.h"

#include "overlay/AnnotationCanvasView.h"

#include <QScreen>

namespace tolvane {

OverlayPanel::OverlayPanel(QScreen* screen)
    : QWidget(nullptr,
          Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
              | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint)
    , m_canvas(new AnnotationCanvasView(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("tolvane overlay"));
    fitTo(screen);
}

void OverlayPanel::fitTo(QScreen* screen)
{
    // A null screen leaves the panel's screen and geometry as they are.
    if (!screen)
        return;
    if (this->screen() != screen)
        setScreen(screen);
    setGeometry(screen->geometry());
}

void OverlayPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_canvas->setGeometry(rect());
}

} // namespace tolvane
