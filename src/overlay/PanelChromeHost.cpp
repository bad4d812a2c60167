/*
 * Builds the island and toolbar panels, places them on the screen under the pointer and runs their
 * fades. attach supplies the view factories, ensurePanels builds the panels from them, and the
 * island's arm and show calls go through it first, while the toolbar calls act only on a panel
 * that already exists. Fades end in callbacks that run later, so each one checks that the host
 * still lives and that its token is still current. m_islandDismissing holds off placement while
 * the island fades out.
 */
#include "overlay/PanelChromeHost.h"

#include "design/DesignTokens.h"
#include "design/ReduceMotion.h"
#include "overlay/ChromePanel.h"
#include "overlay/IslandLayout.h"
#include "platform/Displays.h"
#include "platform/EventTap.h"
#include "platform/Platform.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <cmath>

namespace tolvane {

namespace {

QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Qt's easing splines start at (0, 0) and have to end at (1, 1), so the two control points are
    // all a caller chooses.
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

const QEasingCurve& islandFadeCurve()
{
    static const QEasingCurve curve = bezier(QPointF(0.4, 0), QPointF(0.2, 1));
    return curve;
}

const QEasingCurve& easeOut()
{
    static const QEasingCurve curve = bezier(QPointF(0, 0), QPointF(0.58, 1));
    return curve;
}

constexpr int kIslandFadeInMs = 260;
constexpr int kIslandFadeOutMs = 340;
constexpr int kToolbarFadeInMs = 140;
constexpr int kToolbarFadeOutMs = 100;

QRegion roundedRegion(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // A QRegion holds whole pixels, so the curve's points are rounded to integers here and the
    // mask's corners are stepped.
    return QRegion(path.toFillPolygon().toPolygon());
}

// The island paints a face and its solid shadow, paneDepth right and down.
QRegion islandShape(QSize size)
{
    const qreal d = Ink::chromePaneDepth;
    const QRectF face(0, 0, size.width() - d, size.height() - d);
    return roundedRegion(face, Ink::cardRadius) | roundedRegion(face.translated(d, d), Ink::cardRadius);
}

QRegion toolbarShape(QSize size) { return roundedRegion(QRectF(QPointF(0, 0), QSizeF(size)), Ink::cardRadius); }

ChromePanel* makePanel(QWidget* content, std::function<QRegion(QSize)> shape, const char* name)
{
    auto* panel = new ChromePanel();
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAttribute(Qt::WA_AlwaysShowToolTips);
    panel->setFocusPolicy(Qt::NoFocus);
    panel->resize(240, 44);
    if (content)
        panel->setContent(content);
    panel->setMaskShape(std::move(shape));
    return panel;
}

} // namespace

PanelChromeHost::PanelChromeHost(QObject* parent) : QObject(parent) { }

PanelChromeHost::~PanelChromeHost()
{
    delete m_island;
    delete m_toolbar;
}

void PanelChromeHost::attach(Views views) { m_views = std::move(views); }

void PanelChromeHost::ensurePanels()
{
    // With neither view factory set no panel is made, and the island calls that follow return on
    // the null pointer.
    if (!m_views.island && !m_views.toolbar)
        return;
    bool made = false;
    if (!m_island) {
        m_island = makePanel(m_views.island ? m_views.island() : nullptr, islandShape, "island");
        // Only the island is watched, because eventFilter reacts to its screen changes and
        // resizes.
        m_island->installEventFilter(this);
        made = true;
    }
    if (!m_toolbar) {
        QWidget* bar = m_views.toolbar ? m_views.toolbar() : nullptr;
        m_toolbar = makePanel(bar, toolbarShape, "toolbar");
        // The toolbar starts at its view's preferred size instead of the default 240 by 44.
        if (bar)
            m_toolbar->resize(bar->sizeHint());
        made = true;
    }
    // The session's input windows stay below the chrome, so a press on it during a hold
    // reaches it.
    if (made && Platform::isInstalled() && Platform::current().eventTap) {
        // winId forces the native windows into being, so both panels have one before their ids are
        // handed to the event tap. This is repeated if a panel had to be made anew.
        m_island->winId();
        m_toolbar->winId();
        Platform::current().eventTap->setChromeWindows({ m_island->windowID(), m_toolbar->windowID() });
    }
}

void PanelChromeHost::orderFront(ChromePanel* panel)
{
    if (!panel->isVisible())
        panel->show();
    // The qualified call runs QWidget's own raise, whatever ChromePanel declares under that name.
    panel->QWidget::raise();
}

void PanelChromeHost::orderOut(ChromePanel* panel)
{
    // The fade is stopped first, so it does not go on working on a panel that is off the screen.
    panel->stopFade();
    panel->hide();
}

void PanelChromeHost::raise()
{
    // The toolbar is raised last and ends up above the island if the two overlap.
    for (ChromePanel* panel : { m_island.data(), m_toolbar.data() }) {
        if (panel && panel->isVisible())
            panel->QWidget::raise();
    }
}

void PanelChromeHost::armIslandFadeIn()
{
    ensurePanels();
    if (!m_island)
        return;
    // Takes back a dismissal in progress: placement is allowed again, and the new token makes the
    // pending completion return before it hides the island.
    m_islandDismissing = false;
    ++m_fadeToken;
    m_island->stopFade();
    // The island is made transparent before it is mapped, so it does not flash at its former
    // opacity.
    m_island->setPaintedOpacity(0);
    orderFront(m_island);
}

void PanelChromeHost::showIsland(bool animated, QSizeF size)
{
    ensurePanels();
    if (!m_island)
        return;
    // Cleared before placeIsland below, which does nothing while a dismissal is marked.
    m_islandDismissing = false;
    // Only the unanimated path sets the opacity here; an animated show leaves it to an earlier
    // armIslandFadeIn, which sets it to 0.
    if (!animated) {
        ++m_fadeToken;
        m_island->stopFade();
        m_island->setPaintedOpacity(1);
    }
    orderFront(m_island);
    placeIsland(false, size);
    if (!animated)
        return;
    const int token = m_fadeToken;
    QPointer<PanelChromeHost> self(this);
    m_island->fadeTo(1, kIslandFadeInMs, islandFadeCurve(), [self, token] {
        if (self && self->m_fadeToken == token && self->m_island)
            self->m_island->setPaintedOpacity(1);
    });
}

void PanelChromeHost::dismissIsland(bool animated, bool hideToolbarFirst, std::function<void()> continuation)
{
    const int token = ++m_fadeToken;
    if (hideToolbarFirst)
        hideToolbarNow();
    // With no island there is nothing to fade, but the caller's next step still has to run.
    if (!m_island) {
        if (continuation)
            continuation();
        return;
    }
    // A fade is worth running only if it can be seen: the island is visible, not already almost
    // transparent, and a compositor blends it. Otherwise it is hidden at once and the continuation
    // runs before this call returns.
    if (m_island->isVisible() && animated && m_island->paintedOpacity() > 0.01 && ChromePanel::compositing()) {
        m_islandDismissing = true;
        QPointer<PanelChromeHost> self(this);
        m_island->fadeTo(0, kIslandFadeOutMs, islandFadeCurve(), [self, token, continuation = std::move(continuation)] {
            // A dismissal overtaken by a newer token drops its continuation as well as the hiding.
            if (!self || self->m_fadeToken != token)
                return;
            self->orderOut(self->m_island);
            // Full opacity is restored only once the window is hidden, so the island does not
            // reappear for a moment and the next unfaded show starts opaque.
            self->m_island->setPaintedOpacity(1);
            self->m_islandDismissing = false;
            if (continuation)
                continuation();
        });
        return;
    }
    orderOut(m_island);
    m_island->setPaintedOpacity(1);
    m_islandDismissing = false;
    if (continuation)
        continuation();
}

std::optional<QRectF> PanelChromeHost::availableUnderMouse() const
{
    const QScreen* screen = screenUnderMouse();
    if (!screen)
        return std::nullopt;
    return QRectF(screen->availableGeometry());
}

QRect PanelChromeHost::islandFrame(const QRectF& available, QSizeF panelSize)
{
    // With a depth of 4, a panel 244 wide on an area 1920 wide starting at 0 has a face of 240 and
    // goes to x = 960 - 120 = 840.
    const double faceWidth = panelSize.width() - Ink::chromePaneDepth;
    // The face is centred; its shadow reaches past it to the right and below.
    const double x = available.left() + available.width() / 2 - faceWidth / 2;
    const double y = available.top() + 5;
    // The small subtraction keeps floating-point noise from adding a pixel: 300.0000001 gives 300,
    // while 300.2 still gives 301.
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::ceil(panelSize.width() - 1e-6)),
        int(std::ceil(panelSize.height() - 1e-6)));
}

QRect PanelChromeHost::toolbarFrame(const QRectF& available, QSizeF size)
{
    const double x = available.left() + available.width() / 2 - size.width() / 2;
    // The bottom edge stays 12 above the end of the area: a 300 by 44 toolbar on 1920 by 1080 goes
    // to (810, 1024).
    const double y = available.top() + available.height() - size.height() - 12;
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::ceil(size.width() - 1e-6)),
        int(std::ceil(size.height() - 1e-6)));
}

void PanelChromeHost::placeIsland(bool animated, QSizeF size)
{
    if (m_islandDismissing || !m_island)
        return;
    const auto available = availableUnderMouse();
    // Written as a negated test so that a NaN side, which fails every comparison, is rejected
    // along with empty sizes.
    if (!available || !(size.width() > 1 && size.height() > 1))
        return;
    m_island->move(islandFrame(*available, size), animated);
}

void PanelChromeHost::placeToolbar()
{
    if (!m_toolbar || !m_toolbar->content())
        return;
    const auto available = availableUnderMouse();
    if (!available)
        return;
    QSize size = m_toolbar->content()->sizeHint();
    // A size hint under 40 wide or 20 high is not used; the content's minimum hint takes its
    // place, and if that is not above 1 either way the toolbar stays where it is.
    if (size.width() < 40 || size.height() < 20)
        size = m_toolbar->content()->minimumSizeHint();
    if (size.width() > 1 && size.height() > 1)
        m_toolbar->move(toolbarFrame(*available, size), false);
}

void PanelChromeHost::reposition()
{
    if (!availableUnderMouse())
        return;
    // The island moves to the screen under the pointer at the size of the session's layout: the
    // panel's own may be stale (a window taken to a screen of another ratio keeps its pixels).
    if (!m_islandDismissing && m_island && m_island->isVisible()) {
        // An island already in motion is placed without a new animation, and one with no layout
        // size is left alone.
        if (const std::optional<QSizeF> size = islandLayoutSizeNow())
            placeIsland(!m_island->isMoving(), *size);
    }
    placeToolbar();
}

std::optional<QSizeF> PanelChromeHost::islandLayoutSizeNow() const
{
    // An empty result from the session's callback is passed on as it is; the panel's own size is
    // used only when no callback was given.
    if (m_views.islandSize)
        return m_views.islandSize();
    return m_island ? std::optional(QSizeF(m_island->size())) : std::nullopt;
}

bool PanelChromeHost::eventFilter(QObject* watched, QEvent* event)
{
    // Qt takes a window to another screen in its pixels (a monitor added or gone): on a screen of
    // another ratio its size changes, now or at a later geometry event, and it may be left
    // across two screens. The first resize after a screen change places the island again.
    if (watched == m_island) {
        if (event->type() == QEvent::ScreenChangeInternal)
            m_islandScreenChanged = true;
        else if (event->type() == QEvent::Resize && m_islandScreenChanged)
            QTimer::singleShot(0, this, [this] { placeIslandAfterScreenChange(); });
    }
    return QObject::eventFilter(watched, event);
}

void PanelChromeHost::placeIslandAfterScreenChange()
{
    // When the island is fading out, hidden or moving, the flag stays set, so a later resize tries
    // again.
    if (!m_islandScreenChanged || m_islandDismissing || !m_island || !m_island->isVisible() || m_island->isMoving())
        return;
    // Cleared before placing, so a resize caused by the placement itself does not queue another
    // one.
    m_islandScreenChanged = false;
    if (const std::optional<QSizeF> size = islandLayoutSizeNow())
        placeIsland(false, *size);
}

void PanelChromeHost::hideToolbarNow()
{
    // The token and target change even without a toolbar, so a pending fade completion finds
    // itself out of date.
    ++m_toolbarFadeToken;
    m_toolbarTarget = 0;
    if (!m_toolbar)
        return;
    orderOut(m_toolbar);
    m_toolbar->setPaintedOpacity(1);
}

void PanelChromeHost::setToolbarAlpha(double alpha)
{
    if (!m_toolbar)
        return;
    // The alpha works as a switch: 0.3 and 1 both ask for a full fade-in, 0 for a fade-out.
    const double target = alpha > 0 ? 1.0 : 0.0;
    // Visibility is compared as well as the target, so a toolbar that was hidden although its
    // target is 1 is shown again.
    if (target == m_toolbarTarget && m_toolbar->isVisible() == (target > 0))
        return;
    m_toolbarTarget = target;
    const int token = ++m_toolbarFadeToken;
    if (target > 0 && !m_toolbar->isVisible()) {
        m_toolbar->stopFade();
        m_toolbar->setPaintedOpacity(0);
        orderFront(m_toolbar);
    }
    // Reached with a hidden toolbar only when it is to fade out, and then there is nothing to
    // fade.
    if (!m_toolbar->isVisible())
        return;
    if (reduceMotion()) {
        m_toolbar->stopFade();
        m_toolbar->setPaintedOpacity(1);
        if (target == 0)
            orderOut(m_toolbar);
        return;
    }
    QPointer<PanelChromeHost> self(this);
    m_toolbar->fadeTo(target, target > 0 ? kToolbarFadeInMs : kToolbarFadeOutMs, easeOut(), [self, token, target] {
        // A finished fade-in needs no further step; only a fade-out still has to hide the window.
        if (!self || self->m_toolbarFadeToken != token || target > 0)
            return;
        self->orderOut(self->m_toolbar);
        self->m_toolbar->setPaintedOpacity(1);
    });
}

QList<QRectF> PanelChromeHost::visibleChromeFrames() const
{
    QList<QRectF> frames;
    for (ChromePanel* panel : { m_island.data(), m_toolbar.data() }) {
        if (panel && panel->isVisible())
            frames.append(QRectF(panel->geometry()));
    }
    return frames;
}

QList<quint32> PanelChromeHost::visibleChromeWindowIDs() const
{
    QList<quint32> ids;
    for (ChromePanel* panel : { m_island.data(), m_toolbar.data() }) {
        if (panel && panel->isVisible() && panel->windowID() > 0)
            ids.append(panel->windowID());
    }
    return ids;
}

QSizeF PanelChromeHost::islandLayoutSize(IslandStyle style, int captureCount, const IslandSlots& shown) const
{
    const IslandLayout layout = islandLayout(style, captureCount, shown);
    return QSizeF(layout.panelWidth, layout.panelHeight);
}

double PanelChromeHost::monospacedTextWidth(const QString& text, double pointSize) const
{
    // The namespace qualifier picks the free function; the bare name would call this method again
    // without end.
    return tolvane::monospacedTextWidth(text, pointSize);
}

bool PanelChromeHost::reduceMotion() const { return reduceMotionEnabled(); }

} // namespace tolvane
