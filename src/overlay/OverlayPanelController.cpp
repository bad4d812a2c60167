/*
 * Keeps one panel per display id and routes drawings, selections and badges to the canvas of the
 * display concerned. show and hide record whether the overlay is wanted; mapPanels and unmapPanels
 * put that into effect as far as the compositor allows, and compositorChanged and screensChanged
 * apply it again when the surroundings change. The routing methods all walk m_panels, so an update
 * reaches a display only after syncPanels has made its panel.
 */
#include "overlay/OverlayPanelController.h"

#include "app/Logger.h"
#include "overlay/AnnotationCanvasView.h"
#include "overlay/OverlayPanel.h"
#include "platform/Compositor.h"
#include "platform/Displays.h"
#include "platform/EventTap.h"
#include "platform/Platform.h"
#include "session/capture/ShareableContentCache.h"

#include <QGuiApplication>
#include <QScreen>

namespace tolvane {

namespace {

// Exact: QRectF's own == is fuzzy, and a selection one pixel off must still refresh.
bool sameRect(const std::optional<QRectF>& a, const QRectF& b)
{
    // A missing stored selection counts as different, so a first selection goes through.
    return a && a->x() == b.x() && a->y() == b.y() && a->width() == b.width() && a->height() == b.height();
}

// The session's markup canvas while the overlay lives; nothing after.
class ForwardingCanvas final : public MarkupCanvas {
public:
    explicit ForwardingCanvas(OverlayPanelController* overlay) : m_overlay(overlay) { }
    void update(const MarkupDrawing& drawing) override
    {
        if (m_overlay)
            m_overlay->update(drawing);
    }
    void setCursor(TapCursor cursor) override
    {
        if (m_overlay)
            m_overlay->setCursor(cursor);
    }

private:
    QPointer<OverlayPanelController> m_overlay;
};

} // namespace

OverlayPanelController::OverlayPanelController(QObject* parent)
    : QObject(parent)
    , m_compositor(Platform::isInstalled() ? Platform::current().compositor : nullptr)
{
    // The screenshot content goes stale with any screen change, shown or not.
    ShareableContentCache::observeScreenChanges();
    // Without an installed platform the pointer stays null and compositorRunning reports false, so
    // the panels are never mapped.
    if (m_compositor)
        connect(m_compositor.get(), &Compositor::runningChanged, this, &OverlayPanelController::compositorChanged);
}

OverlayPanelController::~OverlayPanelController()
{
    // The panels are top-level widgets without a parent, so nothing else in the QObject tree
    // deletes them.
    for (auto& [id, panel] : m_panels)
        delete panel;
}

bool OverlayPanelController::compositorRunning() const
{
    return m_compositor && m_compositor->isRunning();
}

void OverlayPanelController::show()
{
    m_showing = true;
    // The observer is registered once, on the first show, and stays registered after hide. It
    // holds a QPointer because it may be called after the controller is gone.
    if (!m_observing) {
        m_observing = true;
        observeDisplayChanges([self = QPointer(this)] {
            if (self)
                self->screensChanged();
        });
    }
    syncPanels();
    mapPanels();
}

void OverlayPanelController::hide()
{
    // The panels are only unmapped; they keep their canvases and marks for the next show.
    m_showing = false;
    unmapPanels();
}

void OverlayPanelController::mapPanels()
{
    if (!compositorRunning()) {
        // std::exchange sets the flag and returns its old value, so the message is logged on the
        // first attempt and not again.
        if (!std::exchange(m_toldNoCompositor, true))
            logs::session.info(QStringLiteral(
                "No compositing manager runs: the overlay stays off screen (captures still carry the marks)"));
        return;
    }
    for (auto& [id, panel] : m_panels) {
        panel->show();
        panel->raise();
    }
    if (raiseChrome)
        raiseChrome();
}

void OverlayPanelController::unmapPanels()
{
    for (auto& [id, panel] : m_panels)
        panel->hide();
}

void OverlayPanelController::compositorChanged(bool running)
{
    // A compositor that stops takes the panels off whether or not they are wanted; one that starts
    // maps them only while m_showing still holds.
    if (!running)
        unmapPanels();
    else if (m_showing)
        mapPanels();
}

void OverlayPanelController::syncPanels()
{
    // Panels still in use move from m_panels to kept, so what is left in m_panels after the loop
    // belongs to displays that are gone.
    std::map<quint32, OverlayPanel*> kept;
    for (QScreen* screen : QGuiApplication::screens()) {
        const quint32 id = displayIDOfScreen(screen);
        // A screen without an id gets no panel, and of two screens reporting the same id only the
        // first gets one.
        if (id == 0 || kept.count(id))
            continue;
        OverlayPanel* panel = nullptr;
        if (const auto it = m_panels.find(id); it != m_panels.end()) {
            panel = it->second;
            m_panels.erase(it);
            panel->fitTo(screen);
        } else {
            panel = new OverlayPanel(screen);
        }
        kept.emplace(id, panel);
    }
    for (auto& [id, panel] : m_panels) {
        panel->hide();
        delete panel;
    }
    m_panels = std::move(kept);
}

void OverlayPanelController::screensChanged()
{
    // Changes while hidden need no work here, because show calls syncPanels itself.
    if (!m_showing)
        return;
    syncPanels();
    mapPanels();
    if (onScreensChanged)
        onScreensChanged();
}

void OverlayPanelController::update(const MarkupDrawing& drawing)
{
    for (auto& [id, panel] : m_panels) {
        AnnotationCanvasView* canvas = panel->canvas();
        // Every other canvas receives empty content, so when drawing moves from display 1 to
        // display 2, display 1 is cleared in the same pass. A drawing without a display clears
        // them all.
        if (drawing.display && *drawing.display == id)
            canvas->apply(drawing.shapes, drawing.draft, drawing.textEdit, drawing.caretOn);
        else
            canvas->apply({}, std::nullopt, std::nullopt, drawing.caretOn);
    }
    setSelection(drawing.selectionRect, drawing.display);
}

void OverlayPanelController::setSelection(const std::optional<QRectF>& selection, std::optional<quint32> display)
{
    for (auto& [id, panel] : m_panels) {
        AnnotationCanvasView* canvas = panel->canvas();
        if (selection && display && *display == id) {
            // A rectangle dragged up or left has negative sides; (100, 100, -40, -20) becomes (60,
            // 80, 40, 20), the form that is stored and compared.
            const QRectF standard = selection->normalized();
            if (sameRect(canvas->selection(), standard))
                continue;
            canvas->setSelection(standard);
            canvas->refreshSelection(false);
        } else if (canvas->selection()) {
            canvas->setSelection(std::nullopt);
            canvas->refreshSelection(false);
        }
    }
}

void OverlayPanelController::setBadge(const std::optional<ScreenshotBadge>& badge, std::optional<quint32> display)
{
    for (auto& [id, panel] : m_panels) {
        AnnotationCanvasView* canvas = panel->canvas();
        if (!badge || !display || *display != id) {
            // Only a canvas that still has a badge is cleared and faded, so repeated calls do not
            // start the fade-out again.
            if (canvas->badge()) {
                canvas->setBadge(std::nullopt);
                canvas->fadeBadge(0);
            }
            continue;
        }
        if (canvas->badge() == badge)
            continue;
        // Read before setBadge replaces the old value: a badge that merely changes is laid out
        // again, without a second fade-in.
        const bool wasShown = canvas->badge().has_value();
        canvas->setBadge(badge);
        canvas->layoutBadge(badge->text, badge->anchor);
        if (!wasShown)
            canvas->fadeBadge(1);
    }
}

QList<quint32> OverlayPanelController::visiblePanelWindowIDs() const
{
    QList<quint32> ids;
    for (const auto& [id, panel] : m_panels) {
        // Visibility is tested first because winId creates a native window for a widget that has
        // none.
        if (panel->isVisible() && panel->winId() > 0)
            ids.append(quint32(panel->winId()));
    }
    return ids;
}

void OverlayPanelController::setCursor(TapCursor cursor)
{
    if (Platform::isInstalled() && Platform::current().eventTap)
        Platform::current().eventTap->setCursor(cursor);
}

std::shared_ptr<MarkupCanvas> OverlayPanelController::markupCanvas()
{
    // The caller shares ownership of the small adapter, not of the controller, so holding it does
    // not keep the overlay alive.
    return std::make_shared<ForwardingCanvas>(this);
}

AnnotationCanvasView* OverlayPanelController::canvas(quint32 display) const
{
    const auto it = m_panels.find(display);
    return it == m_panels.end() ? nullptr : it->second->canvas();
}

OverlayPanel* OverlayPanelController::panel(quint32 display) const
{
    const auto it = m_panels.find(display);
    return it == m_panels.end() ? nullptr : it->second;
}

QList<quint32> OverlayPanelController::displays() const
{
    QList<quint32> ids;
    for (const auto& [id, panel] : m_panels)
        ids.append(id);
    return ids;
}

} // namespace tolvane
