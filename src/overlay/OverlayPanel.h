#pragma once

#include <QWidget>

class QScreen;

namespace tolvane {

class AnnotationCanvasView;

// The clear panel over one display: override-redirect (no window manager frames, focuses, moves
// or ties it to a workspace), never activated, with an empty input shape so every click reaches
// the window below. Its canvas fills it.
class OverlayPanel final : public QWidget {
    Q_OBJECT
public:
    explicit OverlayPanel(QScreen* screen);

    AnnotationCanvasView* canvas() const { return m_canvas; }
    // Moves the panel onto the screen, at its geometry.
    void fitTo(QScreen* screen);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AnnotationCanvasView* m_canvas;
};

} // namespace tolvane
