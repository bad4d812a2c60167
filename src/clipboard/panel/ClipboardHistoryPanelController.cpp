/*
 * Shows, places and hides the clipboard history panel and feeds it keys while it is open. The
 * panel is not activated: show() has focusStep grab the keyboard and puts an event filter on the
 * whole application, so key presses pass through eventFilter and handleKey into HistoryListState,
 * whose callbacks return here to pick, hide or preview. Watches on the pointer and the front
 * application close the panel when the user turns elsewhere, and hide() takes all of this down
 * again. Two generation counters, raised on showing and hiding, let late timers and animation
 * callbacks see that they belong to an earlier round.
 */
#include "clipboard/panel/ClipboardHistoryPanelController.h"

#include "app/AppSettings.h"
#include "app/Logger.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryListState.h"
#include "clipboard/HistoryPanelGeometry.h"
#include "clipboard/HistoryPanelKeys.h"
#include "clipboard/panel/ClipboardHistoryView.h"
#include "clipboard/panel/ClipboardPreviewPanelController.h"
#include "clipboard/panel/ClipboardThumbnail.h"
#include "design/DesignTokens.h"
#include "design/InkSurfaces.h"
#include "design/PanelMotion.h"
#include "diagnostics/PerfProbe.h"
#include "input/HotkeyChord.h"
#include "input/QtKeyEvents.h"
#include "overlay/ChromePanel.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/HotKeyRegistry.h"
#include "platform/Platform.h"
#include "platform/PointerWatch.h"
#include "platform/Workspace.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>
#include <utility>

namespace tolvane {

ClipboardHistoryPanelController::ClipboardHistoryPanelController(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    // One shot, so each start() while it runs postpones the check instead of adding another.
    m_resignTimer.setSingleShot(true);
    connect(&m_resignTimer, &QTimer::timeout, this, [this] { afterResign(m_resignGeneration); });
    m_screenshotWatch.setInterval(screenshotWatchMs);
    connect(&m_screenshotWatch, &QTimer::timeout, this, &ClipboardHistoryPanelController::screenshotWatchTick);
}

ClipboardHistoryPanelController::~ClipboardHistoryPanelController()
{
    if (m_filtering)
        qApp->removeEventFilter(this);
    if (m_watchingPointer && m_deps.pointerWatch)
        m_deps.pointerWatch->stop();
    // The panel goes here, while m_state is still alive: m_state is a child of this object and is
    // deleted later, by the base class.
    delete m_panel;
}

// Without a compositor a window cannot be translucent, so it is painted solid.
double ClipboardHistoryPanelController::restingOpacity() { return ChromePanel::compositing() ? restingAlpha : 1.0; }

bool ClipboardHistoryPanelController::isVisible() const { return m_panel && m_panel->isVisible(); }

// Runs once, at the first show; state, view and panel are then reused. The callbacks hold a
// guarded pointer and do nothing once the controller is gone.
void ClipboardHistoryPanelController::makePanel()
{
    m_state = new HistoryListState(m_deps.store, m_deps.settings, this);
    QPointer<ClipboardHistoryPanelController> self(this);
    m_state->setCallbacks({
        [self](const ClipboardItem& item, bool paste) {
            if (self)
                self->onPick(item, paste);
        },
        [self] {
            if (self)
                self->hide(true);
        },
        [self] {
            if (!self)
                return;
            // The panel closes first, so its grab is released before the preferences open.
            self->hide(true);
            if (self->m_deps.openPreferences)
                self->m_deps.openPreferences();
        },
        [self](const std::optional<ClipboardItem>& item) {
            if (self)
                self->m_previewOwner.update(item, self->m_previewSession);
        },
        [self] {
            if (self && self->m_deps.quit)
                self->m_deps.quit();
        },
        [] { return QPointF(QCursor::pos()); },
        [self] { return self && self->m_deps.preview && self->m_deps.preview->isShowing(); },
    });
    if (ClipboardPreviewPanelController* preview = m_deps.preview) {
        m_previewOwner.showPreview = [self, preview](const ClipboardItem& item) {
            if (!self || !self->m_panel)
                return;
            // The resting frame is preferred because the panel's own geometry may be caught in the
            // middle of a slide.
            const QRect anchor = self->m_restingFrame.width() > 1 ? self->m_restingFrame : self->m_panel->geometry();
            preview->show(item, anchor);
        };
        m_previewOwner.hidePreview = [preview](bool animated) { preview->hide(animated); };
        // Refuses a preview when the list is hidden or already sliding out.
        preview->ownerAllowsShow = [self] { return self && self->isVisible() && !self->isClosing(); };
    }
    m_panel = new ChromePanel();
    m_panel->setObjectName(QStringLiteral("clipboardHistoryPanel"));
    m_view = new ClipboardHistoryView(m_state);
    auto* pane = new InkDoublePane(m_view, 0, Ink::lineWidth, Ink::paper.withOpacity(restingAlpha));
    m_panel->setContent(pane);
    m_panel->resize(HistoryPanelGeometry::frameSize.toSize());
    m_panel->setMaskShape([](QSize size) { return QRegion(QRect(QPoint(), size)); });
    m_panel->setMouseTracking(true);
}

// Chooses the screens before the frame: the one under the pointer, else the primary one, else the
// first. With no screen at all the panel stays where it is.
void ClipboardHistoryPanelController::position()
{
    QScreen* main = QGuiApplication::primaryScreen();
    if (!main && QGuiApplication::screens().isEmpty())
        return;
    if (!main)
        main = QGuiApplication::screens().first();
    const QPointF pointer = QCursor::pos();
    QScreen* under = QGuiApplication::screenAt(pointer.toPoint());
    if (!under)
        under = main;
    const QRect trayIcon = m_deps.trayIconFrame ? m_deps.trayIconFrame() : QRect();
    QRect trayVisible;
    if (!trayIcon.isEmpty()) {
        // The tray icon may be on another screen than the pointer, so its usable area is looked up
        // separately.
        QScreen* iconScreen = screenContainingPoint(QRectF(trayIcon).center());
        trayVisible = (iconScreen ? iconScreen : main)->availableGeometry();
    }
    const QRectF placed = HistoryPanelGeometry::panelFrame(m_deps.settings->clipboardPopupPosition(), pointer,
        QRectF(under->availableGeometry()), QRectF(main->availableGeometry()), trayIcon, trayVisible);
    const QRect frame(placed.topLeft().toPoint(), placed.size().toSize());
    m_panel->move(frame, false);
    // A move within half a point is ignored there; the panel must still stand exactly here.
    if (m_panel->geometry() != frame)
        m_panel->setGeometry(frame);
}

// Safe to call when the panel is hidden, open or sliding out; the three cases differ only in
// placing and animation. The order matters: the list is refreshed and reset before it appears, and
// the keyboard is taken after, because focusStep gives up on a panel that is not visible.
void ClipboardHistoryPanelController::show()
{
    if (m_deps.refreshHistory)
        m_deps.refreshHistory();
    PerfProbe::begin(QStringLiteral("panel"), QStringLiteral("open"));
    // A pending check from the previous showing must not close this one.
    m_resignTimer.stop();
    ++m_showGeneration;
    if (!m_panel)
        makePanel();
    m_previewOwner.listShown();
    // Read after listShown(), so that preview updates carry the session of this showing.
    m_previewSession = m_previewOwner.session();
    m_view->thumbnails()->panelOpened();
    m_state->resetForOpen();
    m_view->reload();

    const bool wasVisible = m_panel->isVisible();
    const bool wasClosing = m_isClosing;
    m_isClosing = false;
    // Undoes what hide() set for the slide-out; otherwise clicks would go through the reopened
    // panel.
    m_panel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Reopened during its slide-out, the panel returns to the frame it had. Placing it anew would
    // take the frame from a panel in motion and follow a pointer that has moved since.
    if (wasClosing) {
        panelSlideIn(m_panel, true, m_restingFrame, restingOpacity(), 0, 0, 0.17);
    } else {
        position();
        m_restingFrame = m_panel->geometry();
    }
    m_panel->show();
    m_panel->raise();
    m_view->scrollToTop();
    focusStep(m_showGeneration, 0);
    // A hidden panel slides in. One caught closing has been turned round above, and one already
    // open only gets its opacity set.
    if (!wasVisible)
        panelSlideIn(m_panel, false, m_restingFrame, restingOpacity(), 0, PanelMotion::listOpenOffset, 0.17);
    else if (!wasClosing)
        m_panel->setPaintedOpacity(restingOpacity());
    startAnimSampler(QStringLiteral("list-open"), m_panel);

    // Remembers the application the panel was opened over; focusMovedAway compares against it. A
    // process id of zero counts as unknown.
    const auto front = m_deps.workspace ? m_deps.workspace->frontApplication() : std::nullopt;
    m_openerPID = front && front->pid ? std::optional<qint64>(front->pid) : std::nullopt;
    // The flag and the connection tests below keep a second show() of an open panel from setting
    // up the watches twice.
    if (m_deps.pointerWatch && !m_watchingPointer) {
        m_watchingPointer = true;
        m_pointerConnection = connect(m_deps.pointerWatch.get(), &PointerWatch::buttonPressed, this,
            [this] { outsideClick(QCursor::pos()); });
        m_deps.pointerWatch->start();
    }
    if (m_deps.workspace && !m_frontConnection)
        m_frontConnection = connect(m_deps.workspace.get(), &Workspace::frontApplicationChanged, this,
            &ClipboardHistoryPanelController::frontChanged);
    if (!m_filtering) {
        m_filtering = true;
        // On the application object the filter sees events for all of its windows, which the grab
        // makes necessary.
        qApp->installEventFilter(this);
    }
    PerfProbe::endBeforeWaiting(QStringLiteral("panel"));
}

// Tries to take the keyboard and calls itself again after a delay while it is refused. The
// generation ends a chain of retries once the panel has been shown anew.
void ClipboardHistoryPanelController::focusStep(std::uint64_t generation, int attempt)
{
    if (!m_panel || generation != m_showGeneration || m_isClosing || !m_panel->isVisible())
        return;
    // Never activated: the field gets the panel's focus and the keys come through the grab.
    m_view->searchField()->setFocus(Qt::OtherFocusReason);
    // Already held, as when an open panel is shown again: just the field's focus needed setting.
    if (m_grabbed)
        return;
    QWindow* window = m_panel->windowHandle();
    if (window && window->setKeyboardGrabEnabled(true)) {
        m_grabbed = true;
        return;
    }
    // Refused while another client holds the keyboard, the chord's own key among them until it
    // is released.
    if (attempt + 1 < grabTries) {
        QPointer<ClipboardHistoryPanelController> self(this);
        QTimer::singleShot(grabRetryMs, this, [self, generation, attempt] {
            if (self)
                self->focusStep(generation, attempt + 1);
        });
        return;
    }
    // Logged once in the life of the controller, however often the grab fails.
    if (!m_grabFailureLogged) {
        m_grabFailureLogged = true;
        logs::clipboard.info(QStringLiteral("The history panel could not take the keyboard; it works by mouse"));
    }
}

// Can be called at any time; without a grab it does nothing.
void ClipboardHistoryPanelController::releaseKeyboard()
{
    if (!m_grabbed)
        return;
    m_grabbed = false;
    if (m_panel && m_panel->windowHandle())
        m_panel->windowHandle()->setKeyboardGrabEnabled(false);
}

// Ends the watches, the filter and the grab before it looks at the panel, so they are gone even if
// the panel was already hidden. The slide-out is just for the eye: input is given back at once.
void ClipboardHistoryPanelController::hide(bool animated)
{
    m_resignTimer.stop();
    m_screenshotWatch.stop();
    if (m_watchingPointer) {
        m_watchingPointer = false;
        disconnect(m_pointerConnection);
        // Needs no null test, since the flag is set only when there is a pointer watch.
        m_deps.pointerWatch->stop();
    }
    disconnect(m_frontConnection);
    // show() connects only when this is empty, so it has to be cleared for the next opening.
    m_frontConnection = {};
    if (m_filtering) {
        m_filtering = false;
        qApp->removeEventFilter(this);
    }
    if (m_state)
        m_state->cancelPreview();
    m_previewOwner.listHidden(animated);
    releaseKeyboard();
    if (!m_panel || !m_panel->isVisible())
        return;
    // Tested before m_isClosing, so an immediate hide also cuts short a slide-out in progress.
    if (!animated) {
        // The new number makes finishHide ignore the slide-out that is stopped below, should its
        // callback still come.
        ++m_hideGeneration;
        m_isClosing = false;
        m_panel->stopFade();
        if (QAbstractAnimation* motion = runningPanelMotion(m_panel))
            motion->stop();
        m_panel->hide();
        m_panel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // The fade may have stopped anywhere, so the opacity is put back for the next show.
        m_panel->setPaintedOpacity(restingOpacity());
        return;
    }
    if (m_isClosing)
        return; // the running slide-out finishes the hide
    const std::uint64_t generation = ++m_hideGeneration;
    m_isClosing = true;
    // Clicks during the slide-out reach what lies beneath the panel.
    m_panel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QPointer<ClipboardHistoryPanelController> self(this);
    panelSlideOut(
        m_panel,
        [self, generation] {
            if (self)
                self->finishHide(generation);
        },
        0, PanelMotion::listCloseOffset, 0.12);
    startAnimSampler(QStringLiteral("list-close"), m_panel);
}

// Hides the panel only if this slide-out still counts: show() clears m_isClosing when it reopens
// the panel, and an immediate hide() raises the generation.
void ClipboardHistoryPanelController::finishHide(std::uint64_t generation)
{
    if (generation != m_hideGeneration || !m_isClosing || !m_panel)
        return;
    m_isClosing = false;
    m_panel->hide();
    m_panel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void ClipboardHistoryPanelController::hideForPaste()
{
    // The grab goes first, and the server hears of it before the synthetic paste starts.
    releaseKeyboard();
    hide(false);
    // On X11 requests are buffered; the sync makes sure that the server has handled the release of
    // the keyboard before the caller goes on.
    if (qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"))
        QGuiApplication::sync();
}

// Without a pick handler the pick counts as failed. A pick that does not paste leaves the panel
// open too.
void ClipboardHistoryPanelController::onPick(const ClipboardItem& item, bool paste)
{
    const bool ok = m_deps.pick && m_deps.pick(item, paste);
    // A failed pick leaves the panel open.
    if (ok && paste)
        hide(false);
}

// The preview counts as part of the panel, so clicking in it or resting the pointer there does not
// close the list.
bool ClipboardHistoryPanelController::pointerInside(QPointF at) const
{
    if (m_deps.preview && m_deps.preview->containsGlobalPoint(at.toPoint()))
        return true;
    return m_panel && QRectF(m_panel->frameGeometry()).contains(at);
}

void ClipboardHistoryPanelController::outsideClick(QPointF at)
{
    if (!m_panel || !m_panel->isVisible() || m_isClosing || pointerInside(at))
        return;
    // A press on the screenshot tool's window is no reason to close: the panel stays and waits for
    // the tool to finish.
    if (m_deps.screenshotUIWindowAt && m_deps.screenshotUIWindowAt(at)) {
        startScreenshotWatch();
        return;
    }
    hide(true);
}

// The front application can change several times in quick succession. Each change restarts the
// delay, so only the state after the last one is judged, and the generation ties the check to this
// showing.
void ClipboardHistoryPanelController::frontChanged()
{
    m_resignGeneration = m_showGeneration;
    m_resignTimer.start(resignDelayMs);
}

bool ClipboardHistoryPanelController::focusMovedAway() const
{
    const auto front = m_deps.workspace ? m_deps.workspace->frontApplication() : std::nullopt;
    // When either side is unknown the answer is no, and the panel stays open.
    if (!front || !front->pid || !m_openerPID)
        return false;
    // With opener 100 and this application 200, a front process of 300 is away, while 100 and 200
    // are not.
    return front->pid != *m_openerPID && front->pid != QCoreApplication::applicationPid();
}

// Tests everything again, because the panel, the front application and the pointer may all have
// changed during the delay.
void ClipboardHistoryPanelController::afterResign(std::uint64_t generation)
{
    if (!m_panel || !m_panel->isVisible() || m_isClosing || generation != m_showGeneration)
        return;
    if (!focusMovedAway() || pointerInside(QCursor::pos()))
        return;
    const bool screenshotTool = m_deps.screenshotUIActive && m_deps.screenshotUIActive();
    if (!screenshotTool)
        hide(true);
    else
        startScreenshotWatch();
}

void ClipboardHistoryPanelController::startScreenshotWatch()
{
    // A watch that is already running keeps the generation it started with.
    if (m_screenshotWatch.isActive())
        return;
    // The tool needs the keyboard while it runs.
    releaseKeyboard();
    // show() does not stop this timer, so the tick compares this number to recognise a watch left
    // from an earlier showing.
    m_screenshotWatch.setProperty("generation", QVariant::fromValue(m_showGeneration));
    m_screenshotWatch.start();
}

// Polls until the screenshot tool is gone, then settles what was put off: the panel closes if
// another application is in front, else it takes back the keyboard it gave up.
void ClipboardHistoryPanelController::screenshotWatchTick()
{
    const auto generation = m_screenshotWatch.property("generation").value<std::uint64_t>();
    if (!m_panel || !m_panel->isVisible() || m_isClosing || generation != m_showGeneration) {
        m_screenshotWatch.stop();
        return;
    }
    if (m_deps.screenshotUIActive && m_deps.screenshotUIActive())
        return;
    m_screenshotWatch.stop();
    if (focusMovedAway())
        hide(true);
    else
        focusStep(m_showGeneration, 0);
}

// Returns true when the key is used up here and must go no further. Hotkeys come first, then the
// panel's own commands, and whatever remains is typed into the search field.
bool ClipboardHistoryPanelController::handleKey(QKeyEvent* event, bool deliveredToPanel)
{
    if (m_isClosing)
        return true;
    // Global shortcuts reach the app through its grabs on the root window, which the panel's
    // keyboard grab suspends: they come first.
    if (m_deps.hotKeys && !event->isAutoRepeat()) {
        const HotkeyChord chord = HotkeyChord::fromEvent(keyEventFromQt(*event));
        const double now = Platform::isInstalled() && Platform::current().clock
            ? Platform::current().clock->monotonicSeconds()
            : SystemClock().monotonicSeconds();
        if (m_deps.hotKeys->dispatchKeyPress(chord.keyCode, chord.carbonModifiers, now))
            return true;
    }
    HistoryListState& state = *m_state;
    // The function passed in does the picking itself while the key is being classified, which is
    // why pinKeyPicked below has nothing left to do.
    const HistoryKeyAction action = historyKeyAction(event->key(), event->modifiers(), event->text(),
        [&state](const QString& key) { return state.pickByPinKey(key); });
    switch (action.command) {
    case HistoryKeyCommand::passOn:
        // Typing goes to the field, also when another window of the app had Qt's focus: the
        // grab made the key the panel's.
        Q_UNUSED(deliveredToPanel);
        if (m_view) {
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat(),
                event->count());
            // Tells eventFilter that the copy is its own. Without the mark the filter would catch
            // it at the search field and send it here again, without end. The old value is put
            // back to suit nested calls.
            const bool wasForwarding = std::exchange(m_forwarding, true);
            QCoreApplication::sendEvent(m_view->searchField(), &copy);
            m_forwarding = wasForwarding;
        }
        // The original stops here, or the character could be typed twice.
        return true;
    case HistoryKeyCommand::move:
        PerfProbe::begin(QStringLiteral("move"), action.argument > 0 ? QStringLiteral("down") : QStringLiteral("up"));
        state.moveSelection(action.argument);
        PerfProbe::endBeforeWaiting(QStringLiteral("move"));
        return true;
    case HistoryKeyCommand::pick:
        state.pickSelected(action.paste);
        return true;
    case HistoryKeyCommand::escape:
        state.escape();
        return true;
    case HistoryKeyCommand::digit:
        state.pickByDigit(action.argument);
        return true;
    case HistoryKeyCommand::pinKeyPicked:
        return true;
    case HistoryKeyCommand::togglePin:
        state.togglePinSelected();
        return true;
    case HistoryKeyCommand::deleteSelection:
        state.deleteSelected();
        return true;
    case HistoryKeyCommand::clear:
        state.clearUnpinned();
        return true;
    case HistoryKeyCommand::preferences:
        state.openPreferences();
        return true;
    case HistoryKeyCommand::quit:
        state.quit();
        return true;
    }
    return false;
}

// Deals with two events. A ShortcutOverride only claims the key, so that Qt delivers it as a plain
// key press instead of firing a shortcut; the KeyPress that follows carries out the action.
bool ClipboardHistoryPanelController::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_panel || !m_panel->isVisible())
        return false;
    QWindow* panelWindow = m_panel->windowHandle();
    if (type == QEvent::ShortcutOverride) {
        // A key the panel takes is no shortcut of any window; the field must not take it either.
        auto* widget = qobject_cast<QWidget*>(watched);
        // With the grab held, the key belongs to the panel whichever widget Qt sends it to;
        // without it, only the panel's own widgets count.
        if (!widget || (!m_grabbed && widget->window() != m_panel))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const HistoryKeyAction action = historyKeyAction(key->key(), key->modifiers(), key->text(),
            [this](const QString& pin) {
                for (const ClipboardItem& item : m_state->visibleItems())
                    if (item.pinKey && item.pinKey->toUpper() == pin.toUpper())
                        return true;
                return false;
            });
        // Plain typing is not claimed and takes its normal course.
        if (action.command == HistoryKeyCommand::passOn)
            return false;
        event->accept();
        return true;
    }
    // Key presses are decided once, where they enter: at the window. Keys posted straight to the
    // search field (synthetic typing) enter there; the copies handed on to it above do not.
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window) {
        // Widgets other than the search field are left alone, since their keys were already
        // decided at the window.
        if (m_forwarding || !m_view || watched != m_view->searchField())
            return false;
        return handleKey(static_cast<QKeyEvent*>(event), true);
    }
    const bool toPanel = window == panelWindow;
    // Without the grab, keys for the application's other windows are theirs.
    if (!toPanel && !m_grabbed)
        return false;
    return handleKey(static_cast<QKeyEvent*>(event), toPanel);
}

} // namespace tolvane
