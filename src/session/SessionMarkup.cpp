/*
 * Keeps the ink of a recording: the stroke in progress, the finished shapes, the open text and the
 * redo list, with the mode and toolbar state that the hold keys drive. A press starts a draft or a
 * text edit, the release turns a draft into a shape, and the host is asked to commit the pending
 * shapes as a group once the hold, drag or text ends. The canvas gets a full snapshot from
 * redrawOverlay(); methods that change the ink without calling it leave the redraw to their
 * caller.
 */
#include "session/SessionMarkup.h"

#include "documents/MarkupMetrics.h"
#include "session/views/ChromeHost.h"
#include "session/views/OverlayController.h"

#include <QUuid>
#include <algorithm>
#include <utility>
#include <cmath>

namespace tolvane {

namespace {

// These tools keep just a start and an end point, so a drag moves the end instead of adding
// points.
bool isTwoPointTool(AnnotationTool tool)
{
    return tool == AnnotationTool::arrow || tool == AnnotationTool::rectangle;
}

bool hasContent(const AnnotationShape& shape)
{
    return shape.hasContent(MarkupMetrics::minimumExtent);
}

} // namespace

SessionMarkup::SessionMarkup(SessionMarkupHost* host, std::shared_ptr<OverlayController> overlay,
    std::shared_ptr<ChromeHost> chrome, std::shared_ptr<MarkupCanvas> canvas, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_overlay(std::move(overlay))
    , m_chrome(std::move(chrome))
    , m_canvas(std::move(canvas))
    , m_color(InkColor::palette().first())
{
}

SessionMarkup::~SessionMarkup()
{
    *m_alive = false;
    // The reveal captures `this` and does not look at m_alive, so it must not stay scheduled.
    if (m_reveal)
        m_scheduler->cancel(*m_reveal);
}

bool SessionMarkup::holdKeyDown() const
{
    return m_hold != SessionKeys::Hold::none;
}

bool SessionMarkup::pointerIdle() const
{
    return m_host->pointerHold() == SessionMarkupHost::PointerHold::idle;
}

void SessionMarkup::setMarkupMode(MarkupMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    Q_EMIT markupModeChanged(mode);
}

void SessionMarkup::setShowsPenState(bool shown)
{
    if (m_showsPenState == shown)
        return;
    m_showsPenState = shown;
    Q_EMIT showsPenStateChanged(shown);
}

void SessionMarkup::endMarkupState()
{
    setShowsPenState(false);
    setMarkupMode(MarkupMode::capture);
    setToolbarShown(false);
}

void SessionMarkup::hideBadge()
{
    m_overlay->setBadge(std::nullopt, std::nullopt);
}

void SessionMarkup::placeChromeScreen()
{
    const auto mouse = m_host->mouseLocation();
    m_chromeScreen = mouse ? std::optional<quint32>(mouse->display) : std::nullopt;
}

// Maps the held key to mode, pen state, toolbar and badge. A new hold takes effect only while the
// pointer is idle and no text is open; a release hides the pen state and toolbar in any case, and
// leaves unfinished ink to the method that ends the drag or the text.
void SessionMarkup::holdChanged(SessionKeys::Hold hold)
{
    if (!m_host->isRecording())
        return;
    // Stored before the branches and even while text is open: pointerMoved(), commitTextEdit() and
    // the cancel key read it to learn whether a key is still down.
    m_hold = hold;
    if (!m_textEdit) {
        const bool idle = pointerIdle();
        if (hold == SessionKeys::Hold::screenshot && idle) {
            // Marks still pending keep annotate mode, so switching from the annotate hold to the
            // screenshot hold does not abandon them.
            if (!(m_mode == MarkupMode::annotate && hasPendingMarkup()))
                setMarkupMode(MarkupMode::capture);
            setShowsPenState(true);
            placeChromeScreen();
            scheduleToolbarReveal();
            // Shows the badge without waiting for the mouse to move; it needs the hold and mode
            // set above.
            if (const auto mouse = m_host->mouseLocation())
                pointerMoved(mouse->display, mouse->point);
        } else if (hold == SessionKeys::Hold::annotate && idle) {
            setMarkupMode(MarkupMode::annotate);
            setShowsPenState(true);
            placeChromeScreen();
            hideBadge();
            setToolbarShown(true);
        } else if (hold == SessionKeys::Hold::none) {
            setShowsPenState(false);
            setToolbarShown(false);
            // A release during a drag leaves the marks for the end of the drag.
            if (idle) {
                hideBadge();
                m_host->commitMarkupGroup();
                setMarkupMode(MarkupMode::capture);
            }
        }
    } else if (hold == SessionKeys::Hold::none) {
        // The text stays open without its key. Committing or cancelling it later finds no hold and
        // ends the markup state then.
        setShowsPenState(false);
        setToolbarShown(false);
    }
    std::weak_ptr<bool> alive = m_alive;
    auto chrome = m_chrome;
    // Repositions on a later turn of the scheduler. The task shares ownership of the chrome and
    // checks the token, so it never touches this object.
    m_scheduler->after(0, [alive, chrome] {
        if (const auto live = alive.lock(); live && *live)
            chrome->reposition();
    });
    refreshUndoState();
}

void SessionMarkup::setToolbarShown(bool shown)
{
    // A reveal still waiting would show the toolbar again after a hide, so either call replaces
    // it.
    if (m_reveal)
        m_scheduler->cancel(*std::exchange(m_reveal, std::nullopt));
    if (m_showsToolbar != shown) {
        m_showsToolbar = shown;
        Q_EMIT showsToolbarChanged(shown);
    }
    // Runs even when the flag did not change, so that panels made since the last call get the
    // right alpha.
    m_chrome->ensurePanels();
    if (!m_chrome->hasToolbarPanel())
        return;
    if (shown)
        m_chrome->reposition();
    m_chrome->setToolbarAlpha(shown ? 1.0 : 0.0);
}

void SessionMarkup::scheduleToolbarReveal()
{
    if (m_showsToolbar || m_reveal)
        return;
    // A key tapped and let go within the delay never flashes the toolbar.
    m_reveal = m_scheduler->after(toolbarRevealDelay, [this] {
        // Cleared first, so that setToolbarShown() does not cancel the task that is running.
        m_reveal.reset();
        if (m_host->isRecording() && holdKeyDown())
            setToolbarShown(true);
    });
}

void SessionMarkup::pointerMoved(quint32 display, QPointF point)
{
    const auto pointer = m_host->pointerHold();
    const bool captureUnderWay = pointer == SessionMarkupHost::PointerHold::pending
        || pointer == SessionMarkupHost::PointerHold::capturing;
    // During a capture press neither branch applies and the badge stays as it is.
    if (holdKeyDown() && m_mode == MarkupMode::capture && !m_textEdit && !captureUnderWay)
        m_overlay->setBadge(ScreenshotBadge::forPoint(point), display);
    else if (!captureUnderWay)
        hideBadge();
}

void SessionMarkup::setTool(AnnotationTool tool)
{
    // The tool is remembered even outside a hold; mode, toolbar and cursor change only when markup
    // is active.
    m_tool = tool;
    Q_EMIT toolChanged(tool);
    if (m_host->isRecording() && holdKeyDown() && !m_textEdit) {
        setMarkupMode(MarkupMode::annotate);
        hideBadge();
        setShowsPenState(true);
        setToolbarShown(true);
    } else if (!m_showsPenState) {
        return;
    }
    applyToolCursor();
}

void SessionMarkup::applyToolCursor()
{
    switch (m_tool) {
    case AnnotationTool::pen: m_canvas->setCursor(TapCursor::Pen); break;
    case AnnotationTool::highlighter: m_canvas->setCursor(TapCursor::Highlighter); break;
    case AnnotationTool::text: m_canvas->setCursor(TapCursor::IBeam); break;
    case AnnotationTool::arrow:
    case AnnotationTool::rectangle: m_canvas->setCursor(TapCursor::SystemCrosshair); break;
    }
}

void SessionMarkup::setColor(const InkColor& color)
{
    m_color = color;
    Q_EMIT colorChanged(color);
    // Text still being typed takes the new colour; finished shapes and a stroke under way keep
    // theirs.
    if (m_textEdit) {
        m_textEdit->color = color;
        redrawOverlay();
    }
}

void SessionMarkup::beginStroke(quint32 display, QPointF point)
{
    // An open text must be committed or cancelled before anything else can be drawn.
    if (m_textEdit)
        return;
    m_drawingDisplay = display;
    if (m_tool != AnnotationTool::text) {
        m_draft = AnnotationShape { QUuid::createUuid(), m_tool, m_color, { point }, std::nullopt };
    } else {
        // Text starts on the press. The anchor is kept so that the release can open the edit at
        // the same place if there is none by then.
        m_textAnchor = point;
        m_draft.reset();
        m_textEdit = TextEdit { point, QString(), m_color };
    }
    redrawOverlay();
    refreshUndoState();
}

// For a two-point tool the points (0, 0), (5, 5) become (0, 0), (9, 9) when (9, 9) arrives. For
// the others a point nearer to the last than strokePointSpacing is dropped while dragging; with
// exactOnly, used on release, only an equal point is, so the stroke ends where the pointer did.
void SessionMarkup::addFinalPoint(AnnotationShape& shape, QPointF point, bool exactOnly) const
{
    if (isTwoPointTool(shape.tool)) {
        if (shape.points.size() > 1)
            shape.points.last() = point;
        else
            shape.points.append(point);
        return;
    }
    if (shape.points.isEmpty()) {
        shape.points.append(point);
        return;
    }
    const QPointF last = shape.points.last();
    const bool skip = exactOnly ? pointsEqual(last, point)
                                : std::hypot(point.x() - last.x(), point.y() - last.y()) < strokePointSpacing;
    if (!skip)
        shape.points.append(point);
}

void SessionMarkup::extendStroke(quint32 display, QPointF point)
{
    if (m_drawingDisplay != display || m_tool == AnnotationTool::text || !m_draft)
        return;
    addFinalPoint(*m_draft, point, false);
    redrawOverlay();
}

void SessionMarkup::addShape(AnnotationShape shape)
{
    m_shapes.append(std::move(shape));
    // A new shape starts a new branch of history: shapes undone before it can no longer be redone.
    m_redoShapes.clear();
}

void SessionMarkup::finishStroke(quint32 display, QPointF point)
{
    if (m_tool != AnnotationTool::text) {
        if (m_draft) {
            AnnotationShape shape = std::move(*m_draft);
            m_draft.reset();
            // A release on another display still finishes the stroke, but its point is not added.
            if (m_drawingDisplay == display)
                addFinalPoint(shape, point, true);
            if (hasContent(shape))
                addShape(std::move(shape));
        }
        redrawOverlay();
        refreshUndoState();
        // The key was let go during the drag, and holdChanged() left the marks for this moment:
        // they are committed and the mode goes back to capture.
        if (!m_showsPenState && !m_textEdit) {
            m_host->commitMarkupGroup();
            setMarkupMode(MarkupMode::capture);
            setToolbarShown(false);
        }
        return;
    }
    if (!m_textEdit)
        m_textEdit = TextEdit { m_textAnchor.value_or(point), QString(), m_color };
    m_textAnchor.reset();
    m_draft.reset();
    redrawOverlay();
    refreshUndoState();
}

void SessionMarkup::commitDraft()
{
    if (m_draft && hasContent(*m_draft))
        addShape(std::move(*m_draft));
    m_draft.reset();
}

void SessionMarkup::releaseMarkup()
{
    hideBadge();
    // With the key still down or a text open more ink may follow, so the group stays open.
    if (m_showsPenState || m_textEdit)
        return;
    m_host->commitMarkupGroup();
    setMarkupMode(MarkupMode::capture);
    setToolbarShown(false);
    refreshUndoState();
}

void SessionMarkup::handleMarkupKey(const MarkupKey& key)
{
    switch (key.kind) {
    case MarkupKey::Kind::text: {
        if (!m_textEdit)
            return;
        // Input is cut to what fits: with room for 2, typing "abc" adds "ab".
        const qsizetype room = maximumTextLength - m_textEdit->text.size();
        if (room <= 0)
            return;
        m_textEdit->text += key.text.left(room);
        m_textEdit->color = m_color;
        redrawOverlay();
        return;
    }
    case MarkupKey::Kind::deleteBackward:
        if (m_textEdit && !m_textEdit->text.isEmpty()) {
            m_textEdit->text.chop(1);
            redrawOverlay();
        }
        return;
    case MarkupKey::Kind::cancel:
        // Cancel drops only the unfinished piece, the text or else the draft; finished shapes
        // stay.
        if (m_textEdit) {
            m_textEdit.reset();
            if (!holdKeyDown())
                endMarkupState();
        } else {
            m_draft.reset();
        }
        redrawOverlay();
        refreshUndoState();
        return;
    case MarkupKey::Kind::commit:
        commitTextEdit();
        return;
    case MarkupKey::Kind::undo:
        undo();
        return;
    case MarkupKey::Kind::redo:
        redo();
        return;
    }
}

void SessionMarkup::commitTextEdit()
{
    if (m_textEdit) {
        // Blank text leaves no shape, but the edit still closes and the steps below still run.
        const QString text = m_textEdit->text.trimmed();
        if (!text.isEmpty()) {
            const QPointF origin = m_textEdit->origin;
            addShape(AnnotationShape { QUuid::createUuid(), AnnotationTool::text, m_color,
                { QPointF(origin.x() + MarkupMetrics::textInsetX, origin.y() + MarkupMetrics::textInsetY) },
                text });
        }
    }
    m_textEdit.reset();
    if (!holdKeyDown())
        endMarkupState();
    redrawOverlay();
    // Every committed text ends its group.
    m_host->commitMarkupGroup();
}

MarkupKeys::Mode SessionMarkup::markupKeyMode() const
{
    // Text comes first, since an edit can be open while the pen state or a drag would also ask for
    // annotate keys.
    if (m_textEdit)
        return MarkupKeys::text;
    if ((m_mode == MarkupMode::annotate && m_showsPenState) || m_draft
        || m_host->pointerHold() == SessionMarkupHost::PointerHold::drawing)
        return MarkupKeys::annotate;
    return MarkupKeys::none;
}

bool SessionMarkup::hasPendingMarkup() const
{
    if (m_textEdit || m_draft)
        return true;
    // Shapes too small to count do not hold back a mode change; takeShapes() drops them as well.
    return std::any_of(m_shapes.begin(), m_shapes.end(), hasContent);
}

void SessionMarkup::togglePen()
{
    const bool recording = m_host->isRecording();
    if (!recording && !m_host->isIdle())
        return;
    const bool enter = recording && holdKeyDown();
    // Leaving the pen commits pending ink before the mode changes. Both branches end in
    // commitMarkupGroup(), as commitTextEdit() calls it itself. On entering, pending ink stays
    // open.
    if (!enter && recording && hasPendingMarkup()) {
        if (m_textEdit)
            commitTextEdit();
        else
            m_host->commitMarkupGroup();
    }
    setMarkupMode(MarkupMode::capture);
    m_selectionRect.reset();
    const auto pointer = m_host->pointerHold();
    if (pointer == SessionMarkupHost::PointerHold::pending || pointer == SessionMarkupHost::PointerHold::capturing)
        m_host->abandonCapturePress();
    if (enter) {
        setShowsPenState(true);
        setToolbarShown(true);
        m_canvas->setCursor(TapCursor::Crosshair);
    } else {
        setShowsPenState(false);
        setToolbarShown(false);
        m_canvas->setCursor(TapCursor::Arrow);
    }
    redrawOverlay();
    refreshUndoState();
}

void SessionMarkup::undo()
{
    if (!m_host->isRecording())
        return;
    // One step per call, in this order: draft, newest shape, open text, last group. With a draft
    // and two shapes, the first call drops the draft and the second moves the newer shape to the
    // redo list. A dropped draft or text cannot be redone.
    if (m_draft)
        m_draft.reset();
    else if (!m_shapes.isEmpty())
        m_redoShapes.append(m_shapes.takeLast());
    else if (m_textEdit)
        m_textEdit.reset();
    else if (m_host->groupCount() > 0)
        m_host->undoGroup();
    redrawOverlay();
    refreshUndoState();
}

void SessionMarkup::redo()
{
    if (!m_host->isRecording())
        return;
    // The last shape undone returns first: undoing B and then A leaves B, A in the list, and redo
    // takes A, then B. A group comes back only when no ink is pending.
    if (!m_redoShapes.isEmpty())
        m_shapes.append(m_redoShapes.takeLast());
    else if (m_shapes.isEmpty() && !m_textEdit && !m_draft && m_host->redoGroupCount() > 0)
        m_host->redoGroup();
    redrawOverlay();
    refreshUndoState();
}

void SessionMarkup::refreshUndoState()
{
    const int groups = m_host->groupCount();
    const bool canUndo = m_draft || !m_shapes.isEmpty() || m_textEdit || groups > 0;
    // Repeats the conditions of redo(); the two must change together or the button would offer a
    // step that does nothing.
    const bool canRedo = !m_redoShapes.isEmpty()
        || (!m_textEdit && !m_draft && m_shapes.isEmpty() && m_host->redoGroupCount() > 0);
    if (canUndo != m_canUndo || canRedo != m_canRedo) {
        m_canUndo = canUndo;
        m_canRedo = canRedo;
        Q_EMIT undoStateChanged(canUndo, canRedo);
    }
    // The count is stored outside a recording too, but announced only during one.
    if (groups != m_captureCount) {
        m_captureCount = groups;
        if (m_host->isRecording())
            Q_EMIT captureCountChanged(groups);
    }
}

void SessionMarkup::redrawOverlay()
{
    m_canvas->update(MarkupDrawing { m_shapes, m_draft, m_textEdit, m_caretOn, m_selectionRect, m_drawingDisplay });
}

void SessionMarkup::resetMarkup()
{
    m_shapes.clear();
    m_redoShapes.clear();
    m_draft.reset();
    m_textEdit.reset();
    m_textAnchor.reset();
    m_drawingDisplay.reset();
    m_selectionRect.reset();
    m_caretOn = true;
    redrawOverlay();
    refreshUndoState();
}

void SessionMarkup::resetForSession()
{
    // Cleared before the rest, so that nothing below sees a key held from the previous session.
    m_hold = SessionKeys::Hold::none;
    resetMarkup();
    setShowsPenState(false);
    setMarkupMode(MarkupMode::capture);
    // Unlike setToolbarShown(), this updates only the state and its signal and leaves the chrome's
    // panels alone.
    if (m_reveal)
        m_scheduler->cancel(*std::exchange(m_reveal, std::nullopt));
    if (m_showsToolbar) {
        m_showsToolbar = false;
        Q_EMIT showsToolbarChanged(false);
    }
}

// Turns open text into a shape but, unlike commitTextEdit(), commits no group, keeps the mode and
// does not redraw.
void SessionMarkup::closeTextEdit()
{
    if (!m_textEdit)
        return;
    TextEdit edit = *std::exchange(m_textEdit, std::nullopt);
    edit.text = edit.text.trimmed();
    if (!edit.text.isEmpty())
        addShape(edit.committedShape());
}

void SessionMarkup::restoreShapes(QList<AnnotationShape> shapes)
{
    m_shapes = std::move(shapes);
    redrawOverlay();
    refreshUndoState();
}

// Reaches the canvas only with the next redrawOverlay(); the same goes for setCaretOn().
void SessionMarkup::setSelectionRect(std::optional<QRectF> rect)
{
    m_selectionRect = rect;
}

void SessionMarkup::setCaretOn(bool on)
{
    m_caretOn = on;
}

// Hands the shapes worth keeping to the caller and empties the list. The redo list, canvas and
// undo state are not updated here.
QList<AnnotationShape> SessionMarkup::takeShapes()
{
    QList<AnnotationShape> kept;
    for (auto& shape : m_shapes) {
        if (hasContent(shape))
            kept.append(std::move(shape));
    }
    m_shapes.clear();
    return kept;
}

} // namespace tolvane
