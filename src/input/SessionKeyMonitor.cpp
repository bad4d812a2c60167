/*
 * Decides for tap events whether they pass on or are swallowed, and turns the swallowed ones into
 * selections, strokes and text edits. dispatch() is the entry: flag changes set m_keyHold, a press
 * sets the gesture in m_hold, and drags and the release carry that gesture on. The markup hears of
 * a new hold through a queued report, which a press delivers early if it is still waiting. What
 * the tap should take next is then worked out anew from hold, gesture and key mode. Events pass
 * untouched before start() and after stop().
 */
#include "input/SessionKeyMonitor.h"

#include "app/MainThread.h"
#include "platform/Displays.h"

#include <QLineF>
#include <algorithm>

namespace tolvane {

namespace {

// Stored key codes the tap acts on.
constexpr int kReturn = 36;
constexpr int kEnter = 76;
constexpr int kDelete = 51;
constexpr int kForwardDelete = 117;
constexpr int kEscape = 53;
constexpr int kZ = 6;
constexpr int kV = 9;

// Qt names the Command-style shortcut modifier Control on Linux; the held Command key is Super.
constexpr std::uint64_t kShortcutFlag = EventFlags::control;

double distance(QPointF a, QPointF b)
{
    return QLineF(a, b).length();
}

// Empty text gives false, so the caller tests for emptiness itself.
bool containsControlCharacters(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Both edges count, so touching displays share one and the first in the list wins it.
std::optional<SessionKeyMonitor::DisplayPoint> locateOnDisplays(QPointF global)
{
    for (const DisplayFrame& display : displayFrames()) {
        const QRectF frame = display.geometry;
        // A point on the far edges belongs to the display, as a mouse-in-rect test has it.
        if (global.x() >= frame.left() && global.x() <= frame.left() + frame.width() && global.y() >= frame.top()
            && global.y() <= frame.top() + frame.height()) {
            // A display without an id can hold no capture or mark: its presses are not the session's.
            if (display.id == 0)
                return std::nullopt;
            // With a display at (1920, 0), the global point (2000, 50) becomes (80, 50).
            return SessionKeyMonitor::DisplayPoint { display.id, global - frame.topLeft() };
        }
    }
    return std::nullopt;
}

bool anyDisplayWithID()
{
    // Kept in a local so that begin() and end() belong to the same list.
    const QList<DisplayFrame> frames = displayFrames();
    return std::any_of(frames.begin(), frames.end(), [](const DisplayFrame& display) { return display.id != 0; });
}

} // namespace

// The markup and session are not owned, and start() uses them unchecked: both must be set by then
// and stay valid until stop().
SessionKeyMonitor::SessionKeyMonitor(
    std::shared_ptr<EventTap> tap, SessionMarkupInput* markup, const SessionKeyContext* session)
    : m_tap(std::move(tap))
    , m_markup(markup)
    , m_session(session)
    , m_locate(locateOnDisplays)
    , m_anyMarkable(anyDisplayWithID)
    , m_schedule([](std::function<void()> fn) { runOnMain(std::move(fn)); })
{
}

// Clearing the flag turns a hold report still in the queue into a no-op, as its lambda carries a
// bare this.
SessionKeyMonitor::~SessionKeyMonitor()
{
    *m_alive = false;
    // The tap is shared and may outlive the monitor, while its handler captures this.
    stop();
}

// A second call while the tap runs returns true and leaves hold and gesture as they are.
bool SessionKeyMonitor::start()
{
    if (!m_tap)
        return false;
    if (m_tap->isRunning())
        return true;
    if (!m_tap->start([this](const TapEvent& e) { return dispatch(e); }))
        return false;
    m_active = true;
    m_marksAnywhere = !m_anyMarkable || m_anyMarkable();
    // Reads the modifiers already down, so a hold key pressed before the start counts without a
    // further flags event.
    updateKeyHold(m_tap->modifierFlags());
    updateCapture();
    return true;
}

void SessionKeyMonitor::stop()
{
    // Cleared first, so that dispatch(), refresh() and a queued report return at once from here
    // on. The markup is not told that the hold ended.
    m_active = false;
    m_keyHold = SessionKeys::Hold::none;
    m_suppressed = false;
    m_holdDeliveryScheduled = false;
    m_discardUntilLeftUp = false;
    m_hold = Idle {};
    m_chromePress.reset();
    if (m_tap && m_tap->isRunning()) {
        // The tap gives up what it takes and shows the arrow again before it stops.
        m_tap->setCapture({});
        m_tap->setCursor(TapCursor::Arrow);
        m_tap->stop();
    }
}

std::optional<SessionKeyMonitor::DisplayPoint> SessionKeyMonitor::locate(QPointF global) const
{
    // Without a locator no point is on a display, so presses pass.
    return m_locate ? m_locate(global) : std::nullopt;
}

bool SessionKeyMonitor::isOnChrome(QPointF global) const
{
    for (const QRectF& frame : m_session->visibleChromeFrames()) {
        // A frame from x 100 to 300 takes clicks from 92 to 308, edges included.
        const QRectF grown = frame.adjusted(-chromeMargin, -chromeMargin, chromeMargin, chromeMargin);
        if (global.x() >= grown.left() && global.x() <= grown.right() && global.y() >= grown.top()
            && global.y() <= grown.bottom())
            return true;
    }
    return false;
}

TapVerdict SessionKeyMonitor::dispatch(const TapEvent& e)
{
    if (!m_active || !m_markup || !m_session)
        return TapVerdict::Pass;
    TapVerdict verdict = TapVerdict::Pass;
    switch (e.type) {
    case TapEvent::Type::LeftDown:
    case TapEvent::Type::LeftDragged:
    case TapEvent::Type::LeftUp:
        // The hold key may still be down when a replayed click comes back. Judged again, it would
        // be held back and replayed once more.
        if (m_isReplaying || e.replayed)
            return TapVerdict::Pass;
        // A press is judged under the hold that was down when it was made: a hold report still
        // queued (the GUI thread was late, the key and the button came in one batch) goes first.
        if (e.type == TapEvent::Type::LeftDown && m_holdDeliveryScheduled)
            deliverHold();
        verdict = e.type == TapEvent::Type::LeftDown ? mouseDown(e)
            : e.type == TapEvent::Type::LeftDragged  ? mouseDragged(e)
                                                     : mouseUp(e);
        break;
    case TapEvent::Type::MouseMoved:
        // During a hold or a stroke the cursor is set again on each move; the markup follows the
        // pointer only under a screenshot hold.
        if (m_keyHold != SessionKeys::Hold::none || std::holds_alternative<Drawing>(m_hold)) {
            updateCursor();
            if (m_keyHold == SessionKeys::Hold::screenshot)
                if (auto p = locate(e.location))
                    m_markup->pointerMoved(p->display, p->point);
        }
        return TapVerdict::Pass;
    case TapEvent::Type::KeyDown:
        verdict = keyDown(e);
        break;
    case TapEvent::Type::FlagsChanged:
        updateKeyHold(e.flags);
        break;
    }
    // The handlers call into the markup, which may lead to stop(). A capture set after that would
    // undo the empty one stop() left.
    if (m_active)
        updateCapture();
    return verdict;
}

TapVerdict SessionKeyMonitor::keyDown(const TapEvent& e)
{
    const bool noCommandOptionControl = (e.flags & (EventFlags::command | EventFlags::option | EventFlags::control)) == 0;
    // Escape drops a capture under way before the markup sees the key; Shift may be down with it.
    // With no capture, the key goes on to handleTextKey().
    if (e.keyCode == kEscape && noCommandOptionControl && cancelPendingHold())
        return TapVerdict::Swallow;
    const TapVerdict r = handleTextKey(e);
    // A key the markup used leaves the hold alone. With Shift as the hold key, typing a capital
    // letter lands here: the letter passes and the hold ends.
    if (r == TapVerdict::Pass && m_keyHold != SessionKeys::Hold::none && std::holds_alternative<Idle>(m_hold)) {
        // Typing while a hold key is down ends the hold rather than starting a capture.
        m_keyHold = SessionKeys::Hold::none;
        // The hold key is still down, so without this the next flags event could begin the hold
        // again.
        m_suppressed = true;
        scheduleHoldDelivery();
    }
    return r;
}

// Swallows what belongs to the markup in its present key mode. Annotate mode takes Escape, undo
// and redo and lets other keys pass; text mode takes every key, even those with no effect.
TapVerdict SessionKeyMonitor::handleTextKey(const TapEvent& e)
{
    const MarkupKeys::Mode mode = m_markup->markupKeyMode();
    if (mode == MarkupKeys::annotate) {
        if (e.keyCode == kEscape) {
            m_markup->handleMarkupKey(MarkupKey::of(MarkupKey::Kind::cancel));
            return TapVerdict::Swallow;
        }
        if ((e.flags & kShortcutFlag) && e.keyCode == kZ) {
            m_markup->handleMarkupKey(MarkupKey::of(
                (e.flags & EventFlags::shift) ? MarkupKey::Kind::redo : MarkupKey::Kind::undo));
            return TapVerdict::Swallow;
        }
        return TapVerdict::Pass;
    }
    if (mode != MarkupKeys::text)
        return TapVerdict::Pass;

    // A text mark is being typed: every key down is the session's.
    if (e.keyCode == kReturn || e.keyCode == kEnter) {
        // Outside a recording the key is swallowed without committing.
        if (m_session->isRecording())
            m_markup->commitTextEdit();
    } else if (e.keyCode == kDelete || e.keyCode == kForwardDelete) {
        m_markup->handleMarkupKey(MarkupKey::of(MarkupKey::Kind::deleteBackward));
    } else if (e.keyCode == kEscape) {
        m_markup->handleMarkupKey(MarkupKey::of(MarkupKey::Kind::cancel));
    } else if (e.flags & kShortcutFlag) {
        // Paste is the one shortcut with an effect here; the others are swallowed below.
        if (e.keyCode == kV) {
            QString pasted = m_session->pasteboardString();
            // Each line break character becomes a space, so "a\r\nb" turns into "a", two spaces
            // and "b". Text of nothing but white space is not typed at all.
            pasted.replace('\n', ' ').replace('\r', ' ');
            pasted = pasted.trimmed();
            if (!pasted.isEmpty())
                m_markup->handleMarkupKey(MarkupKey::typed(pasted));
        }
    } else {
        const QString& t = e.text;
        if (!t.isEmpty() && t != "\r" && t != "\n" && !containsControlCharacters(t))
            m_markup->handleMarkupKey(MarkupKey::typed(t));
    }
    return TapVerdict::Swallow;
}

// The order of tests matters: a discarded gesture swallows the press, then a place off the
// displays or on the chrome lets it pass, and only then does the hold decide.
TapVerdict SessionKeyMonitor::mouseDown(const TapEvent& e)
{
    if (m_discardUntilLeftUp)
        return TapVerdict::Swallow;
    const auto p = locate(e.location);
    if (!p) {
        // An old chrome press must not let a later drag start a capture.
        m_chromePress.reset();
        return TapVerdict::Pass;
    }
    // The click count is at least 1 for the replay: 0 becomes 1, while a double click keeps its 2.
    const PressedClick press { p->point, p->display, e.flags, std::max<qint64>(1, e.clickState), e.location };
    if (isOnChrome(e.location)) {
        // Remembered because a drag that leaves the chrome can still become a capture in
        // mouseDragged().
        m_chromePress = press; // the chrome panel gets the click
        return TapVerdict::Pass;
    }
    m_chromePress.reset();
    const bool annotate = m_markup->markupMode() == MarkupMode::annotate;
    switch (SessionKeys::pointerAction(m_keyHold, annotate, m_markup->tool() == AnnotationTool::text,
        m_markup->markupKeyMode() == MarkupKeys::text)) {
    case SessionKeys::PointerAction::passThrough:
        return TapVerdict::Pass;
    case SessionKeys::PointerAction::pendingCapture:
        // Held back until a drag of captureStartDistance makes it a selection or the release makes
        // it a click.
        m_hold = Pending { press };
        return TapVerdict::Swallow;
    case SessionKeys::PointerAction::textAtPoint:
        // Text needs no drag distance. The gesture counts as a stroke from the press on, so its
        // drag and release go to extendStroke() and finishStroke().
        m_hold = Drawing {};
        m_markup->beginStroke(p->display, p->point);
        updateCursor();
        return TapVerdict::Swallow;
    case SessionKeys::PointerAction::pendingDraw:
        m_hold = PendingDraw { press };
        return TapVerdict::Swallow;
    }
    return TapVerdict::Pass;
}

TapVerdict SessionKeyMonitor::mouseDragged(const TapEvent& e)
{
    if (m_discardUntilLeftUp)
        return TapVerdict::Swallow;
    const auto p = locate(e.location);
    if (std::holds_alternative<Idle>(m_hold)) {
        // The chrome got this press, so m_hold is still idle. A capture starts once the pointer is
        // clear of the chrome and its margin, on the same display and at least 6 points from the
        // press.
        if (m_chromePress && m_keyHold == SessionKeys::Hold::screenshot && m_markup->markupMode() == MarkupMode::capture
            && p && p->display == m_chromePress->display && distance(p->point, m_chromePress->local) >= captureStartDistance
            && !isOnChrome(e.location)) {
            // The selection starts where the pointer came off the chrome, not at the press under
            // the panel.
            PressedClick k { p->point, p->display, m_chromePress->flags, 1, e.location };
            m_hold = Capturing { k };
            m_chromePress.reset();
            m_markup->beginSelection(p->display, p->point, p->point);
            m_tap->setCursor(TapCursor::Crosshair);
            return TapVerdict::Swallow;
        }
        return TapVerdict::Pass;
    }
    if (auto* pending = std::get_if<Pending>(&m_hold)) {
        // A copy, since assigning m_hold below destroys the alternative that pending points into.
        const PressedClick k = pending->click;
        // From a press at (100, 100), a drag to (103, 104) is 5 points and stays pending; (104,
        // 105) is about 6.4 and starts the selection.
        if (p && p->display == k.display && distance(p->point, k.local) >= captureStartDistance) {
            m_hold = Capturing { k };
            m_markup->beginSelection(p->display, k.local, p->point);
            m_tap->setCursor(TapCursor::Crosshair);
        }
        return TapVerdict::Swallow;
    }
    if (auto* capturing = std::get_if<Capturing>(&m_hold)) {
        const PressedClick k = capturing->click;
        // Points are local to a display, so one from another display cannot be measured against
        // the press. The rectangle stays as it was until the pointer returns.
        if (p && p->display == k.display) {
            m_markup->updateSelection(p->display, k.local, p->point);
            m_tap->setCursor(TapCursor::Crosshair);
        }
        return TapVerdict::Swallow;
    }
    if (auto* pendingDraw = std::get_if<PendingDraw>(&m_hold)) {
        const PressedClick k = pendingDraw->click;
        if (p && p->display == k.display && distance(p->point, k.local) >= SessionKeys::drawStartDistance) {
            m_hold = Drawing {};
            // The stroke begins at the press, so the distance spent on telling a drag from a click
            // is drawn too. Pressed at (10, 10) and dragged to (13, 10), it runs between those two
            // points.
            m_markup->beginStroke(p->display, k.local);
            m_markup->extendStroke(p->display, p->point);
            updateCursor();
        }
        return TapVerdict::Swallow;
    }
    // Drawing.
    if (p) {
        // Unlike a selection, a stroke is not held to the display it began on; the markup gets the
        // one now under the pointer.
        m_markup->extendStroke(p->display, p->point);
        updateCursor();
    }
    return TapVerdict::Swallow;
}

TapVerdict SessionKeyMonitor::mouseUp(const TapEvent& e)
{
    // This is the release the discard was waiting for, so the next press counts again.
    if (m_discardUntilLeftUp) {
        m_discardUntilLeftUp = false;
        m_chromePress.reset();
        return TapVerdict::Swallow;
    }
    m_chromePress.reset();
    // The gesture is taken out and m_hold set idle first, so a refresh() made from the markup's
    // calls below finds no gesture in progress.
    const PointerHold h = m_hold;
    m_hold = Idle {};
    const auto p = locate(e.location);
    if (std::holds_alternative<Idle>(h))
        return TapVerdict::Pass;
    // A selection needs its release on the display it began on; elsewhere it is dropped.
    if (auto* capturing = std::get_if<Capturing>(&h)) {
        if (p && p->display == capturing->click.display)
            m_markup->finishSelection(p->display, capturing->click.local, p->point);
        else
            m_markup->clearSelection();
    } else if (auto* pendingDraw = std::get_if<PendingDraw>(&h)) {
        // A press that never became a stroke was a click and goes back to the application below.
        replayClick(pendingDraw->click, e.location);
    } else if (std::holds_alternative<Drawing>(h)) {
        if (p)
            m_markup->finishStroke(p->display, p->point);
    } else if (auto* pending = std::get_if<Pending>(&h)) {
        // A release off the displays or less than 6 points from the press is a click. If the
        // release is 8 points away and no drag was seen, it is neither click nor capture and is
        // dropped.
        if (!p)
            replayClick(pending->click, e.location);
        else if (p->display == pending->click.display && distance(p->point, pending->click.local) < captureStartDistance)
            replayClick(pending->click, e.location);
    }
    // The hold key may have been let go in mid-gesture. The markup is then released here, after
    // the selection or stroke has had its last call.
    if (m_keyHold != SessionKeys::Hold::none) {
        updateCursor();
    } else {
        m_markup->releaseMarkup();
        m_tap->setCursor(TapCursor::Arrow);
    }
    return TapVerdict::Swallow;
}

// Covers captures only: for strokes and presses that may become one it returns false and changes
// nothing.
bool SessionKeyMonitor::cancelPendingHold()
{
    if (!std::holds_alternative<Pending>(m_hold) && !std::holds_alternative<Capturing>(m_hold))
        return false;
    // The button is still down, so the remaining drags and the release are swallowed too.
    m_discardUntilLeftUp = true;
    m_hold = Idle {};
    m_markup->clearSelection();
    if (m_keyHold != SessionKeys::Hold::none) {
        updateCursor();
    } else {
        m_markup->releaseMarkup();
        m_tap->setCursor(TapCursor::Arrow);
    }
    return true;
}

void SessionKeyMonitor::updateKeyHold(std::uint64_t flags)
{
    const SessionModifier screenshotKey = m_session->screenshotKey();
    const std::optional<SessionModifier> annotateKey = m_session->annotateKey();
    // Suppression lasts until both hold keys are up. It is settled before holdFor() reads it, so
    // the event that lifts the last key also ends it.
    if (m_suppressed) {
        const bool screenshotDown = flags & SessionModifiers::eventFlag(screenshotKey);
        const bool annotateDown = annotateKey && (flags & SessionModifiers::eventFlag(*annotateKey));
        m_suppressed = screenshotDown || annotateDown;
    }
    const std::uint64_t hot = m_session->hotKeyHeldFlags();
    const auto hold = SessionKeys::holdFor(flags, m_keyHold, screenshotKey, annotateKey, hot, m_suppressed);
    if (hold != m_keyHold) {
        m_keyHold = hold;
        scheduleHoldDelivery();
    }
}

// At most one report waits at a time. It carries the hold as it is on delivery, so a key pressed
// and let go before then is reported as no hold.
void SessionKeyMonitor::scheduleHoldDelivery()
{
    if (m_holdDeliveryScheduled)
        return;
    m_holdDeliveryScheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    m_schedule([this, alive] {
        // A press may have taken the report early.
        if (auto a = alive.lock(); a && *a && m_holdDeliveryScheduled)
            deliverHold();
    });
}

void SessionKeyMonitor::deliverHold()
{
    // Cleared before the markup is called, so a hold change made meanwhile can queue its own
    // report.
    m_holdDeliveryScheduled = false;
    if (!m_active || !m_markup || !m_session)
        return;
    // The markup goes first, since the cursor and capture below are worked out from its mode and
    // tool, which may change with the hold.
    m_markup->holdChanged(m_keyHold);
    m_marksAnywhere = !m_anyMarkable || m_anyMarkable();
    updateCursor();
    updateCapture();
}

// Sends the click to the place of the release, with the flags and click count of the press.
void SessionKeyMonitor::replayClick(const PressedClick& press, QPointF releaseGlobal)
{
    // Lets events pass that reach dispatch() while the tap call is still running; e.replayed marks
    // those that come back later.
    m_isReplaying = true;
    m_tap->replayClick(releaseGlobal, press.flags, press.clickState);
    m_isReplaying = false;
}

void SessionKeyMonitor::refresh()
{
    if (!m_active)
        return;
    m_marksAnywhere = !m_anyMarkable || m_anyMarkable();
    updateCursor();
    updateCapture();
}

// The first match wins: a running selection, then a text mark being typed, then no hold, then the
// mode and tool.
void SessionKeyMonitor::updateCursor()
{
    if (!m_tap)
        return;
    TapCursor cursor;
    if (std::holds_alternative<Capturing>(m_hold))
        cursor = TapCursor::Crosshair;
    else if (m_markup->markupKeyMode() == MarkupKeys::text)
        cursor = TapCursor::IBeam;
    else if (m_keyHold == SessionKeys::Hold::none && !std::holds_alternative<Drawing>(m_hold))
        cursor = TapCursor::Arrow;
    else if (m_markup->markupMode() == MarkupMode::capture)
        cursor = TapCursor::Crosshair;
    else {
        switch (m_markup->tool()) {
        case AnnotationTool::pen:
            cursor = TapCursor::Pen;
            break;
        case AnnotationTool::highlighter:
            cursor = TapCursor::Highlighter;
            break;
        case AnnotationTool::text:
            cursor = TapCursor::IBeam;
            break;
        default:
            cursor = TapCursor::SystemCrosshair;
            break;
        }
    }
    m_tap->setCursor(cursor);
}

void SessionKeyMonitor::updateCapture()
{
    if (!m_tap)
        return;
    const MarkupKeys::Mode keyMode = m_markup->markupKeyMode();
    const bool gesture = !std::holds_alternative<Idle>(m_hold);
    // Built from the defaults each time, so whatever is not asked for again is given up.
    TapCapture capture;
    // The pointer is taken whenever a press would be swallowed: a hold (unless a text mark is
    // typed, when clicks pass), a gesture in progress, or an Escape-cancelled one. Where no display
    // can hold a mark (none has an id: an X server without RandR) no press is the session's, and
    // none is taken: a press let go after it was taken reaches the window below only once the
    // gesture is over, too late for a window manager's drag.
    capture.pointer = (m_keyHold != SessionKeys::Hold::none && keyMode != MarkupKeys::text && m_marksAnywhere) || gesture
        || m_discardUntilLeftUp;
    // A press made with a hold key is taken before anything else gets it, even when the hold has
    // not reached the session yet; the session lets it go on when it is not its own.
    if (keyMode != MarkupKeys::text && !m_suppressed && m_marksAnywhere) {
        capture.holdFlags << SessionModifiers::eventFlag(m_session->screenshotKey());
        if (const auto annotate = m_session->annotateKey())
            capture.holdFlags << SessionModifiers::eventFlag(*annotate);
    }
    // Text mode needs every key and annotate mode its own few. Otherwise only a capture under way
    // takes a key, Escape, which cancelPendingHold() acts on.
    if (keyMode == MarkupKeys::text)
        capture.keys = TapCapture::Keys::All;
    else if (keyMode == MarkupKeys::annotate)
        capture.keys = TapCapture::Keys::Annotate;
    else if (std::holds_alternative<Pending>(m_hold) || std::holds_alternative<Capturing>(m_hold))
        capture.keys = TapCapture::Keys::Escape;
    m_tap->setCapture(capture);
}

} // namespace tolvane
