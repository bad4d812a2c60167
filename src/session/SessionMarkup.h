#pragma once

#include "documents/AnnotationShape.h"
#include "app/Scheduler.h"
#include "input/MarkupKey.h"
#include "input/SessionKeys.h"
#include "session/views/MarkupCanvas.h"
#include "session/MarkupMode.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class ChromeHost;
class OverlayController;

// What markup editing reads from, and asks of, the session that owns it.
class SessionMarkupHost {
public:
    enum class PointerHold { idle, pending, capturing, pendingDraw, drawing };
    struct DisplayPoint {
        quint32 display = 0;
        QPointF point; // display-local, top-left origin
    };

    virtual ~SessionMarkupHost() = default;

    virtual bool isRecording() const = 0;
    // No session at all (the capture button still resets the mode there).
    virtual bool isIdle() const = 0;
    virtual PointerHold pointerHold() const = 0;
    // Drops a capture press or selection under way and ignores the pointer until the left button is up.
    virtual void abandonCapturePress() = 0;
    // The display under the mouse and the mouse in its coordinates; none off every screen.
    virtual std::optional<DisplayPoint> mouseLocation() const = 0;

    // Committed capture groups: the marks become a frame, and undo/redo walk back over frames.
    // Committing takes the marks (SessionMarkup::commitDraft, takeShapes) and refreshes the undo state.
    virtual void commitMarkupGroup() = 0;
    virtual int groupCount() const = 0;
    virtual int redoGroupCount() const = 0;
    virtual void undoGroup() = 0;
    virtual void redoGroup() = 0;
};

// The markup state of a recording session: tool, ink, mode, pen state and toolbar, the marks of
// the group not yet committed, the text being typed, and undo/redo over marks and groups.
class SessionMarkup : public QObject {
    Q_OBJECT
public:
    static constexpr double toolbarRevealDelay = 0.13;
    static constexpr int maximumTextLength = 180;
    // Pen and highlighter skip points nearer than this to the last one.
    static constexpr double strokePointSpacing = 0.5;

    SessionMarkup(SessionMarkupHost* host, std::shared_ptr<OverlayController> overlay,
        std::shared_ptr<ChromeHost> chrome, std::shared_ptr<MarkupCanvas> canvas,
        QObject* parent = nullptr);
    ~SessionMarkup() override;

    void setScheduler(Scheduler* scheduler) { m_scheduler = scheduler; }

    // Called by the session event tap.
    void holdChanged(SessionKeys::Hold hold);
    void pointerMoved(quint32 display, QPointF point);
    void beginStroke(quint32 display, QPointF point);
    void extendStroke(quint32 display, QPointF point);
    void finishStroke(quint32 display, QPointF point);
    void releaseMarkup();
    void handleMarkupKey(const MarkupKey& key);
    void commitTextEdit();
    // Which typed keys the markup takes now.
    MarkupKeys::Mode markupKeyMode() const;

    // The tool and ink the last run left as defaults; nothing is stored or signalled.
    void restoreInk(AnnotationTool tool, const InkColor& color)
    {
        m_tool = tool;
        m_color = color;
    }

    // Called by the markup toolbar.
    void setTool(AnnotationTool tool);
    void setColor(const InkColor& color);
    void undo();
    void redo();
    void togglePen();

    // Used by the rest of the session.
    void resetMarkup();
    void commitDraft();
    bool hasPendingMarkup() const;
    void redrawOverlay();
    void refreshUndoState();
    void setToolbarShown(bool shown);
    void scheduleToolbarReveal();
    void setMarkupMode(MarkupMode mode);
    void setSelectionRect(std::optional<QRectF> rect);
    void setCaretOn(bool on);
    // Hands the finished marks over to a committed group and empties them.
    QList<AnnotationShape> takeShapes();
    void clearRedoShapes() { m_redoShapes.clear(); }
    // The stop: a typed text becomes a mark in its own colour, and the text edit ends; nothing else changes.
    void closeTextEdit();
    // Marks of a capture that failed come back, so the stop can still take them.
    void restoreShapes(QList<AnnotationShape> shapes);
    void setDrawingDisplayID(std::optional<quint32> display) { m_drawingDisplay = display; }
    void setShowsPenState(bool shown);
    // A new session: no marks, no pen state or toolbar, and no hold key left over from the last one.
    void resetForSession();

    MarkupMode markupMode() const { return m_mode; }
    bool showsPenState() const { return m_showsPenState; }
    bool showsToolbar() const { return m_showsToolbar; }
    AnnotationTool tool() const { return m_tool; }
    InkColor color() const { return m_color; }
    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }
    int captureCount() const { return m_captureCount; }
    const QList<AnnotationShape>& shapes() const { return m_shapes; }
    const QList<AnnotationShape>& redoShapes() const { return m_redoShapes; }
    const std::optional<AnnotationShape>& draft() const { return m_draft; }
    const std::optional<TextEdit>& textEdit() const { return m_textEdit; }
    std::optional<quint32> drawingDisplayID() const { return m_drawingDisplay; }
    std::optional<quint32> chromeScreenID() const { return m_chromeScreen; }
    std::optional<QRectF> selectionRect() const { return m_selectionRect; }
    bool caretOn() const { return m_caretOn; }
    SessionKeys::Hold hold() const { return m_hold; }
    bool isToolbarRevealPending() const { return m_reveal.has_value(); }

Q_SIGNALS:
    void markupModeChanged(MarkupMode mode);
    void showsPenStateChanged(bool shown);
    void showsToolbarChanged(bool shown);
    // The user chose a tool or colour: it is also the new stored default.
    void toolChanged(AnnotationTool tool);
    void colorChanged(const InkColor& color);
    void undoStateChanged(bool canUndo, bool canRedo);
    // The number of committed groups changed while recording: the island's slots follow it.
    void captureCountChanged(int count);

private:
    bool holdKeyDown() const;
    bool pointerIdle() const;
    void endMarkupState(); // pen state off, mode capture, toolbar hidden
    void hideBadge();
    void placeChromeScreen();
    void addShape(AnnotationShape shape);
    void addFinalPoint(AnnotationShape& shape, QPointF point, bool exactOnly) const;
    void applyToolCursor();

    SessionMarkupHost* m_host;
    std::shared_ptr<OverlayController> m_overlay;
    std::shared_ptr<ChromeHost> m_chrome;
    std::shared_ptr<MarkupCanvas> m_canvas;
    Scheduler* m_scheduler = &Scheduler::main();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    SessionKeys::Hold m_hold = SessionKeys::Hold::none;
    MarkupMode m_mode = MarkupMode::capture;
    bool m_showsPenState = false;
    bool m_showsToolbar = false;
    AnnotationTool m_tool = AnnotationTool::pen;
    InkColor m_color;
    bool m_canUndo = false;
    bool m_canRedo = false;
    int m_captureCount = 0;
    QList<AnnotationShape> m_shapes;
    QList<AnnotationShape> m_redoShapes;
    std::optional<AnnotationShape> m_draft;
    std::optional<TextEdit> m_textEdit;
    std::optional<QPointF> m_textAnchor;
    std::optional<quint32> m_drawingDisplay;
    std::optional<QRectF> m_selectionRect;
    bool m_caretOn = true;
    std::optional<Scheduler::Token> m_reveal;
    std::optional<quint32> m_chromeScreen;
};

} // namespace tolvane
