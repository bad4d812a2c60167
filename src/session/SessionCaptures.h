#pragma once

#include "documents/SessionWriter.h"
#include "session/SessionMarkup.h"
#include "session/SessionMarkupPort.h"

#include <deque>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <memory>
#include <optional>

namespace tolvane {

class MarkupCanvas;
class ScreenCapture;

// One committed capture group of the running session.
struct StoredGroup {
    qint64 index = 0; // from 1; also the number of its frame file
    double committedAt = 0; // seconds from the session start
    DisplaySnapshot display;
    QList<AnnotationShape> shapes;
    QImage image;
    QString framePath;
    bool isClean = false; // no marks
    bool isFallbackFrame = false; // asked for as a fallback, whole display
};

// The markup of a session together with its capture groups: region selections, the commit of
// marks, and the chain that takes one screenshot after the other into "frames/NN.png".
//
// Every capture is bound to the session that asked for it: a capture whose session was
// cancelled, discarded or abandoned meanwhile adds nothing (and leaves no frame behind), even
// when a new session has started. Frames, redone ones too, are written under a name of their own
// and moved into place only while their session is current. Group undo and redo wait while a capture is being taken, and
// undo also while a redone frame is written back, so two groups never share a frame number and
// an undone frame never reappears.
class SessionCaptures final : public QObject, public SessionMarkupPort, private SessionMarkupHost {
    Q_OBJECT
public:
    struct CaptureRequest {
        QList<AnnotationShape> shapes;
        std::optional<quint32> display;
        bool region = false;
        std::optional<QRectF> selection;
        bool fallback = false;
        double committedAt = 0;
    };

    // A null canvas draws nothing; a null capture uses the platform's.
    explicit SessionCaptures(std::shared_ptr<MarkupCanvas> canvas, std::shared_ptr<ScreenCapture> capture = nullptr,
        QObject* parent = nullptr);
    ~SessionCaptures() override;

    void attach(Session session) override;
    SessionMarkup& markup() { return *m_markup; }
    const SessionMarkup& markup() const { return *m_markup; }

    // The tap's side.
    void holdChanged(SessionKeys::Hold hold) override { m_markup->holdChanged(hold); }
    void pointerMoved(quint32 display, QPointF point) override { m_markup->pointerMoved(display, point); }
    void beginSelection(quint32 display, QPointF start, QPointF current) override;
    void updateSelection(quint32 display, QPointF start, QPointF current) override;
    void finishSelection(quint32 display, QPointF start, QPointF end) override;
    void beginStroke(quint32 display, QPointF point) override { m_markup->beginStroke(display, point); }
    void extendStroke(quint32 display, QPointF point) override { m_markup->extendStroke(display, point); }
    void finishStroke(quint32 display, QPointF point) override { m_markup->finishStroke(display, point); }
    void releaseMarkup() override { m_markup->releaseMarkup(); }
    void handleMarkupKey(const MarkupKey& key) override { m_markup->handleMarkupKey(key); }
    void commitTextEdit() override { m_markup->commitTextEdit(); }
    void clearSelection() override;
    MarkupKeys::Mode markupKeyMode() const override { return m_markup->markupKeyMode(); }
    MarkupMode markupMode() const override { return m_markup->markupMode(); }
    AnnotationTool tool() const override { return m_markup->tool(); }

    // The controller's side.
    void resetForSession() override;
    void clearSession() override;
    void abandonCaptures() override;
    QCoro::Task<> settleForStop() override;
    QList<ExportGroup> exportGroups() const override;
    void releasePictures() override;
    int captureCount() const override { return int(m_groups.size()); }
    void tickCaret() override;

    // Commits the finished marks as a group of their own (hold released, stroke finished, text
    // committed, capture button, release).
    void commitMarkupGroup() override;
    // Queues a capture behind every one asked for before it, bound to the running session.
    void chainCapture(CaptureRequest request);
    // Takes one capture at once (the stop's fallback group); never fails.
    QCoro::Task<> captureGroup(CaptureRequest request);
    void restoreShapesAfterFailedCapture(const QList<AnnotationShape>& shapes, bool region);

    const QList<StoredGroup>& groups() const { return m_groups; }
    const QList<StoredGroup>& redoGroups() const { return m_redoGroups; }
    // A capture is being taken or waits in the chain.
    bool hasPendingCaptures() const { return m_capturing || !m_queue.empty(); }
    // A redone group's frame is still being written back.
    bool isRewritingFrames() const { return m_rewrites > 0; }

Q_SIGNALS:
    // The chain ran dry: every capture asked for has finished or been dropped.
    void capturesSettled();
    // Every redone frame is back in place (or given up with its session).
    void rewritesSettled();

private:
    struct Queued {
        CaptureRequest request;
        quint64 session;
    };

    // SessionMarkupHost
    bool isRecording() const override { return m_session.isRecording && m_session.isRecording(); }
    bool isIdle() const override { return m_session.isIdle && m_session.isIdle(); }
    PointerHold pointerHold() const override;
    void abandonCapturePress() override;
    std::optional<DisplayPoint> mouseLocation() const override;
    int groupCount() const override { return int(m_groups.size()); }
    int redoGroupCount() const override { return int(m_redoGroups.size()); }
    void undoGroup() override;
    void redoGroup() override;

    QCoro::Task<> runChain();
    QCoro::Task<> capture(CaptureRequest request, quint64 session);
    QCoro::Task<> rewriteFrame(QImage image, QString framePath, quint64 session, QString folder);
    // The capture's display is not (or no longer) there.
    void displayGone(const QList<AnnotationShape>& shapes, bool region);
    // Removes a frame written for a session that is no longer current.
    void dropFrame(const QString& writing, const QString& folder);
    void dropSession();
    void countChanged();
    void hideBadge();
    double secondsSinceStart() const;
    void setLastError(const QString& message);
    bool isCurrent(quint64 session, const QString& folder) const;

    std::shared_ptr<MarkupCanvas> m_canvas;
    std::shared_ptr<ScreenCapture> m_capture;
    Session m_session;
    std::unique_ptr<SessionMarkup> m_markup;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QList<StoredGroup> m_groups;
    QList<StoredGroup> m_redoGroups;
    // Bumped whenever a session begins or is given up: captures of an older number are dropped.
    quint64 m_sessionNumber = 0;
    std::deque<Queued> m_queue;
    bool m_chainRunning = false;
    bool m_capturing = false;
    int m_rewrites = 0; // redone frames still being written
    int m_caretTick = 0;
};

} // namespace tolvane
