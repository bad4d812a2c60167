#pragma once

#include "session/views/MarkupCanvas.h"
#include "session/views/OverlayController.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

namespace tolvane {

class AnnotationCanvasView;
class Compositor;
class OverlayPanel;

// The session's overlay: a clear panel per display that has an id, each with its canvas, kept
// matched to the screens and routed so only the display being drawn on shows marks.
//
// A translucent window without a compositing manager shows black, so the panels are on screen
// only while the platform's compositor reports one: show without one maps nothing (and says so
// once); the compositor quitting takes them off at once and one starting brings them back.
// Captures burn the marks in either way.
class OverlayPanelController final : public QObject, public OverlayController, public MarkupCanvas {
    Q_OBJECT
public:
    explicit OverlayPanelController(QObject* parent = nullptr);
    ~OverlayPanelController() override;

    bool isShowing() const override { return m_showing; }
    void show() override;
    void hide() override;
    void setBadge(const std::optional<ScreenshotBadge>& badge, std::optional<quint32> display) override;
    QList<quint32> visiblePanelWindowIDs() const override;

    // The marks and selection of the display being drawn on; every other canvas is cleared.
    void update(const MarkupDrawing& drawing) override;
    void setSelection(const std::optional<QRectF>& selection, std::optional<quint32> display);
    // The tap's cursor: the overlay takes no input, the tap's windows show the pointer.
    void setCursor(TapCursor cursor) override;

    // Matches panels and canvases to the screens: a display kept keeps its canvas and marks,
    // a new one starts empty, a gone one's panel is taken off and dropped.
    void syncPanels();
    // A burst of screen changes: the panels are rebuilt and raised while showing.
    void screensChanged();

    // This controller as the session's markup canvas; it forwards while the controller lives.
    std::shared_ptr<MarkupCanvas> markupCanvas();

    // Called after the panels were raised, so the chrome can be raised above them.
    std::function<void()> raiseChrome;

    // For tests and diagnostics: the canvas of a display, or none.
    AnnotationCanvasView* canvas(quint32 display) const;
    OverlayPanel* panel(quint32 display) const;
    QList<quint32> displays() const;

private:
    bool compositorRunning() const;
    // Puts the panels on screen and on top (only with a compositor), then raises the chrome.
    void mapPanels();
    void unmapPanels();
    void compositorChanged(bool running);

    std::map<quint32, OverlayPanel*> m_panels;
    std::shared_ptr<Compositor> m_compositor;
    bool m_showing = false;
    bool m_observing = false;
    bool m_toldNoCompositor = false;
};

} // namespace tolvane
