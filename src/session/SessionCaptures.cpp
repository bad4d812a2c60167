/*
 * Turns the regions and marks a user makes during a recording into numbered groups, each a screen
 * picture with its marks and a frame file. Requests enter m_queue, and runChain passes them one by
 * one to capture, which grabs into a temporary file, moves it into place and appends the group.
 * Undo and redo move groups between two lists and delete or rewrite their files. Coroutines that
 * resume after a wait compare m_sessionNumber and the folder to see whether their session still
 * counts, and m_alive to see whether this object still exists. attach must come first, since
 * m_markup is used unchecked afterwards.
 */
#include "session/SessionCaptures.h"

#include "app/AppSettings.h"
#include "app/Async.h"
#include "app/CapturePerf.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/Logger.h"
#include "documents/MarkupMetrics.h"
#include "documents/SessionsFolder.h"
#include "session/views/ChromeHost.h"
#include "session/views/MarkupCanvas.h"
#include "session/views/OverlayController.h"
#include "session/capture/RegionCapture.h"
#include "platform/Displays.h"
#include "platform/Platform.h"
#include "platform/ScreenCapture.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <utility>

namespace tolvane {

namespace {

// Draws nothing: a session without overlay canvases.
class NoCanvas final : public MarkupCanvas {
public:
    void update(const MarkupDrawing&) override { }
    void setCursor(TapCursor) override { }
};

// The corners may come in any order: from (50, 40) to (10, 60) gives x 10, y 40, width 40 and
// height 20.
QRectF spanned(QPointF a, QPointF b)
{
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

// The selection as whole points: the overlay is redrawn only when this changes.
QRect wholePoints(const QRectF& r)
{
    // Truncated, not rounded: widths of 10.2 and 10.9 both count as 10.
    return QRect(int(std::trunc(r.x())), int(std::trunc(r.y())), int(std::trunc(r.width())), int(std::trunc(r.height())));
}

// Keeps the order of the marks that pass. When none does, capture goes on only for a region.
QList<AnnotationShape> visibleMarks(const QList<AnnotationShape>& shapes)
{
    QList<AnnotationShape> visible;
    for (const auto& shape : shapes) {
        if (shape.hasContent(MarkupMetrics::minimumExtent))
            visible.append(shape);
    }
    return visible;
}

// A non-owning handle for the markup, which shares the controller's lifetime.
template <typename T>
std::shared_ptr<T> borrowed(T* object)
{
    // The aliasing constructor with an empty owner: nothing is ever deleted through this pointer,
    // and a weak_ptr made from it counts as expired at once.
    return std::shared_ptr<T>(std::shared_ptr<void>(), object);
}

} // namespace

// A null canvas is replaced, so m_canvas can be used unchecked. A null capture stays null, and the
// platform's is looked up at each grab.
SessionCaptures::SessionCaptures(std::shared_ptr<MarkupCanvas> canvas, std::shared_ptr<ScreenCapture> capture, QObject* parent)
    : QObject(parent)
    , m_canvas(canvas ? std::move(canvas) : std::make_shared<NoCanvas>())
    , m_capture(std::move(capture))
{
}

// Coroutines still waiting hold only a weak_ptr to m_alive. It expires with this object, and they
// return on resuming without touching a member.
SessionCaptures::~SessionCaptures()
{
    *m_alive = false;
}

// Overlay, chrome, settings and monitor are held without ownership, so they must last as long as
// the markup and the connections made here.
void SessionCaptures::attach(Session session)
{
    Q_ASSERT(session.overlay && session.chrome);
    m_session = std::move(session);
    m_markup = std::make_unique<SessionMarkup>(static_cast<SessionMarkupHost*>(this), borrowed(m_session.overlay), borrowed(m_session.chrome), m_canvas);
    if (AppSettings* settings = m_session.settings) {
        // Restored before the signals are connected, so that loading the stored tool and colour
        // does not write them back.
        m_markup->restoreInk(settings->defaultTool(), InkColor::named(settings->defaultColorName()));
        connect(m_markup.get(), &SessionMarkup::toolChanged, this, [settings](AnnotationTool tool) { settings->setDefaultTool(tool); });
        connect(m_markup.get(), &SessionMarkup::colorChanged, this, [settings](const InkColor& color) { settings->setDefaultColor(color); });
    }
    // The tap re-reads what it takes and the cursor it shows after the markup changes.
    if (SessionKeyMonitor* monitor = m_session.monitor) {
        const auto refresh = [monitor] { monitor->refresh(); };
        connect(m_markup.get(), &SessionMarkup::markupModeChanged, this, refresh);
        connect(m_markup.get(), &SessionMarkup::showsPenStateChanged, this, refresh);
        connect(m_markup.get(), &SessionMarkup::toolChanged, this, refresh);
    }
    m_session.overlay->onScreensChanged = [this] { m_markup->redrawOverlay(); };
}

SessionMarkupHost::PointerHold SessionCaptures::pointerHold() const
{
    if (!m_session.monitor)
        return PointerHold::idle;
    // Alternatives not named here count as idle, as does a session without a monitor.
    return std::visit(
        [](const auto& hold) {
            using T = std::decay_t<decltype(hold)>;
            if constexpr (std::is_same_v<T, SessionKeyMonitor::Pending>)
                return PointerHold::pending;
            else if constexpr (std::is_same_v<T, SessionKeyMonitor::Capturing>)
                return PointerHold::capturing;
            else if constexpr (std::is_same_v<T, SessionKeyMonitor::PendingDraw>)
                return PointerHold::pendingDraw;
            else if constexpr (std::is_same_v<T, SessionKeyMonitor::Drawing>)
                return PointerHold::drawing;
            else
                return PointerHold::idle;
        },
        m_session.monitor->pointerHold());
}

void SessionCaptures::abandonCapturePress()
{
    if (m_session.monitor)
        m_session.monitor->abandonCapturePress();
}

std::optional<SessionMarkupHost::DisplayPoint> SessionCaptures::mouseLocation() const
{
    const std::optional<DisplayFrame> display = displayAtCursor();
    if (!display || display->id == 0)
        return std::nullopt;
    // Relative to the display's own corner: a cursor at (2000, 300) on a display that begins at
    // (1920, 0) gives (80, 300).
    return DisplayPoint { display->id, cursorPosition() - QPointF(display->geometry.topLeft()) };
}

double SessionCaptures::secondsSinceStart() const
{
    return m_session.secondsSinceStart ? m_session.secondsSinceStart() : 0;
}

void SessionCaptures::setLastError(const QString& message)
{
    if (m_session.setLastError)
        m_session.setLastError(message);
}

void SessionCaptures::hideBadge()
{
    m_session.overlay->setBadge(std::nullopt, std::nullopt);
}

// Region selection

void SessionCaptures::beginSelection(quint32 display, QPointF start, QPointF current)
{
    if (!isRecording() || m_markup->markupMode() != MarkupMode::capture)
        return;
    const QRectF rect = spanned(start, current);
    // updateSelection and finishSelection compare their display with this one, so a drag counts
    // only on the display it began on.
    m_markup->setDrawingDisplayID(display);
    m_markup->setSelectionRect(rect);
    m_markup->redrawOverlay();
    m_session.overlay->setBadge(ScreenshotBadge::forSelection(rect, current), display);
}

void SessionCaptures::updateSelection(quint32 display, QPointF start, QPointF current)
{
    if (!isRecording() || m_markup->drawingDisplayID() != display)
        return;
    const auto existing = m_markup->selectionRect();
    // A selection begun before the switch to annotate mode is still followed; without one the drag
    // is not a selection.
    if (m_markup->markupMode() == MarkupMode::annotate && !existing)
        return;
    const QRectF rect = spanned(start, current);
    // Set before the whole-point check below, so the badge keeps up with the pointer even when the
    // rectangle needs no redraw.
    m_session.overlay->setBadge(ScreenshotBadge::forSelection(rect, current), display);
    if (existing && wholePoints(*existing) == wholePoints(rect))
        return;
    m_markup->setSelectionRect(rect);
    m_markup->redrawOverlay();
}

void SessionCaptures::finishSelection(quint32 display, QPointF start, QPointF end)
{
    // This and the next value are read before the selection is cleared; the checks further down
    // depend on how the drag stood at its release.
    const auto dragDisplay = m_markup->drawingDisplayID();
    const bool annotateRelease = m_markup->markupMode() == MarkupMode::annotate && !m_markup->selectionRect();
    m_markup->setSelectionRect(std::nullopt);
    m_markup->setDrawingDisplayID(std::nullopt);
    m_markup->redrawOverlay();

    // While the key is held another drag may follow, so the badge stays at the pointer.
    const bool holdDown = m_markup->hold() != SessionKeys::Hold::none;
    if (holdDown)
        m_session.overlay->setBadge(ScreenshotBadge::forPoint(end), display);
    else
        hideBadge();

    if (!isRecording() || !dragDisplay || *dragDisplay != display || annotateRelease)
        return;
    // The key went up before the drag ended, so the return to capture mode is made here.
    if (!holdDown) {
        m_markup->setMarkupMode(MarkupMode::capture);
        m_markup->setShowsPenState(false);
    }
    // Measured from the unrounded points. A drag too small in either direction ends here without a
    // tone or an error.
    const QRectF rect = spanned(start, end);
    if (rect.width() < MarkupMetrics::minimumCaptureSize || rect.height() < MarkupMetrics::minimumCaptureSize)
        return;
    if (m_session.playTone)
        m_session.playTone(SessionTones::capture);
    // There are no marks, so the region flag is what lets capture accept the request. The time is
    // that of the release, even if the request then waits behind others.
    chainCapture(CaptureRequest { {}, display, true, rect, false, secondsSinceStart() });
}

void SessionCaptures::clearSelection()
{
    m_markup->setSelectionRect(std::nullopt);
    hideBadge();
    m_markup->redrawOverlay();
}

// Groups

void SessionCaptures::commitMarkupGroup()
{
    if (m_markup->textEdit())
        return; // the text must be committed first
    // Before the shapes are taken, so that a mark still being drawn goes with this group.
    m_markup->commitDraft();
    const auto display = m_markup->drawingDisplayID();
    const double committedAt = secondsSinceStart();
    QList<AnnotationShape> taken = m_markup->takeShapes();
    m_markup->clearRedoShapes();
    m_markup->redrawOverlay();
    m_markup->refreshUndoState();
    if (taken.isEmpty())
        return;
    if (m_session.playTone)
        m_session.playTone(SessionTones::capture);
    chainCapture(CaptureRequest { std::move(taken), display, false, std::nullopt, false, committedAt });
}

// Captures must not overlap: each numbers its frame from the size of m_groups before its wait, so
// two at once would get the same number. A request made while the chain runs is only queued.
void SessionCaptures::chainCapture(CaptureRequest request)
{
    m_queue.push_back(Queued { std::move(request), m_sessionNumber });
    if (!m_chainRunning)
        runChain();
}

QCoro::Task<> SessionCaptures::runChain()
{
    m_chainRunning = true;
    std::weak_ptr<bool> alive = m_alive;
    while (!m_queue.empty()) {
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        // A request counts only for the session it was queued in.
        if (next.session != m_sessionNumber)
            continue;
        // Made apart from the await: a temporary inside a co_await expression is destroyed twice by GCC 12.
        auto task = capture(std::move(next.request), next.session);
        co_await std::move(task);
        // Tested before the loop condition, which reads m_queue.
        if (alive.expired())
            co_return;
    }
    // Cleared before the signal, so a slot that queues a capture starts a new chain.
    m_chainRunning = false;
    Q_EMIT capturesSettled();
}

// Bypasses the queue, so it may be called only when the chain is idle, as in settleForStop.
QCoro::Task<> SessionCaptures::captureGroup(CaptureRequest request)
{
    return capture(std::move(request), m_sessionNumber);
}

// The number alone is not enough: a folder that changed or went without a dropSession makes the
// work stale too.
bool SessionCaptures::isCurrent(quint64 session, const QString& folder) const
{
    return session == m_sessionNumber && m_session.folder && m_session.folder() == folder;
}

// During the grab's wait this object may be destroyed, the session end or the display go. These
// are checked afterwards in that order, and only then is the failure of the grab looked at, so a
// stale session reports no error and gets no marks back.
QCoro::Task<> SessionCaptures::capture(CaptureRequest request, quint64 session)
{
    const QList<AnnotationShape> visible = visibleMarks(request.shapes);
    if (visible.isEmpty() && !request.region)
        co_return;
    const std::optional<QString> folder = m_session.folder ? m_session.folder() : std::nullopt;
    if (!folder || session != m_sessionNumber)
        co_return;

    const std::optional<DisplayFrame> target = request.display ? displayWithID(*request.display) : displayUnderMouse();
    if (!target || target->id == 0) {
        displayGone(visible, request.region);
        co_return;
    }
    const quint32 displayID = target->id;

    QList<quint32> excluded = m_session.overlay->visiblePanelWindowIDs();
    excluded += m_session.chrome->visibleChromeWindowIDs();
    // With two groups the next is 3. undoGroup and redoGroup refuse to run while m_capturing is
    // set, so the number stays right across the wait.
    const qint64 index = m_groups.size() + 1;
    const QString framePath = QDir(*folder).filePath(SessionWriter::framePath(index));
    // The frame gets its final name only after the session and the display have been checked
    // again.
    const QString writing = SessionWriter::temporaryFramePath(framePath);
    const QSizeF screenSize = target->geometry.size();
    // A share of its own keeps the grabber alive through the wait, even if this object goes.
    std::shared_ptr<ScreenCapture> grabber = m_capture ? m_capture : Platform::current().screenCapture;

    std::weak_ptr<bool> alive = m_alive;
    m_capturing = true;
    QImage image;
    std::exception_ptr failure;
    try {
        // Thrown inside the try, so that a missing grabber is reported in the same way as a failed
        // grab.
        if (!grabber)
            throw ExportError(QStringLiteral("Couldn't capture the screen."));
        // Made now, while the session is current: the write itself makes no folder.
        createDirectories(QFileInfo(framePath).path());
        auto task = captureRegion(*grabber, displayID, screenSize, excluded, visible, request.selection, writing);
        image = co_await std::move(task);
    } catch (...) {
        // Kept instead of reported: whether the user should hear of it depends on the checks
        // below.
        failure = std::current_exception();
    }
    // Must come before any member is touched; the clean-up needs only the local path.
    if (alive.expired()) {
        QFile::remove(writing);
        co_return;
    }
    m_capturing = false;
    // The session's own bookkeeping after the grab, to its end on every path.
    CapturePerf::Interval uiUpdate("uiUpdate");

    if (!isCurrent(session, *folder)) {
        // The session ended or another began: keep nothing of it, not even the frame file, which
        // would otherwise bring a cancelled session's folder back.
        dropFrame(writing, *folder);
        co_return;
    }
    // Looked up again after the grab: a display unplugged meanwhile is gone, and nothing read
    // before the wait stands for it.
    const std::optional<DisplayFrame> display = displayWithID(displayID);
    if (!display) {
        QFile::remove(writing);
        displayGone(visible, request.region);
        co_return;
    }
    if (!failure && !SessionWriter::placeFrame(writing, framePath))
        failure = std::make_exception_ptr(
            ExportError(QStringLiteral("Couldn't write %1.").arg(QFileInfo(framePath).fileName())));

    if (failure) {
        QFile::remove(writing);
        QString message;
        // Rethrown to sort it by type: an ExportError brings its own sentence, anything else
        // leaves the message empty for the description below.
        try {
            std::rethrow_exception(failure);
        } catch (const ExportError& error) {
            // Recognised by the words of the message: other wording where it is thrown would send
            // this case down the general path.
            if (error.message().contains(QStringLiteral("too small"))) {
                setLastError(QStringLiteral("The selection was too small to capture."));
                co_return;
            }
            message = error.message();
        } catch (...) {
        }
        const QString description = errorDescription(failure);
        logs::session.error(QStringLiteral("Capture failed: %1").arg(description));
        if (message.isEmpty())
            message = trimmedNonEmpty(description).value_or(QStringLiteral("Couldn't capture the screen."));
        setLastError(message);
        restoreShapesAfterFailedCapture(visible, request.region);
        co_return;
    }

    // Set only for a region; a capture of the whole display leaves it empty. The snapshot takes it
    // beside the picture's size in pixels.
    const std::optional<QSizeF> pointSize = request.region && request.selection
        ? std::optional<QSizeF>(request.selection->normalized().size())
        : std::nullopt;
    StoredGroup group;
    group.index = index;
    group.committedAt = request.committedAt;
    const std::optional<DisplayFrame> primary = primaryDisplay();
    group.display = DisplaySnapshot::fromGeometry(display->id, display->geometry,
        primary ? primary->geometry : display->geometry, image.width(), image.height(), pointSize);
    group.shapes = visible;
    group.image = image;
    group.framePath = framePath;
    group.isClean = visible.isEmpty();
    group.isFallbackFrame = request.fallback && !request.selection;
    m_groups.append(std::move(group));
    // Undone groups cannot come back after a new one, since their numbers and frame paths may now
    // be taken: undo group 3, capture again, and the new group is 3 as well.
    m_redoGroups.clear();
    m_markup->refreshUndoState();
    countChanged();
}

void SessionCaptures::dropFrame(const QString& writing, const QString& folder)
{
    QFile::remove(writing);
    // A folder no session uses any more goes when nothing else is left in it.
    if (!m_session.folder || m_session.folder() != folder) {
        // rmdir removes only an empty folder, so the frame's own folder is tried before the
        // session's, and whatever else was saved there stays.
        QDir().rmdir(QFileInfo(writing).path());
        QDir().rmdir(folder);
    }
}

void SessionCaptures::displayGone(const QList<AnnotationShape>& shapes, bool region)
{
    setLastError(QStringLiteral("Couldn't find the display to capture."));
    restoreShapesAfterFailedCapture(shapes, region);
}

void SessionCaptures::restoreShapesAfterFailedCapture(const QList<AnnotationShape>& shapes, bool region)
{
    // A region request carries no marks, so there is nothing to give back.
    if (region || shapes.isEmpty())
        return;
    // The user has drawn since: keep what they see now.
    if (!m_markup->shapes().isEmpty() || m_markup->draft() || m_markup->textEdit())
        return;
    m_markup->restoreShapes(shapes);
}

void SessionCaptures::undoGroup()
{
    // The capture under way numbers its frame after the groups it saw: taking one away now would
    // give the next capture the same number.
    // A frame still being written back by a redo would come back after the delete.
    if (m_capturing || m_rewrites > 0 || m_groups.isEmpty())
        return;
    // Only the file is deleted. The group keeps its picture in memory, from which redoGroup writes
    // the frame again.
    StoredGroup group = m_groups.takeLast();
    QFile::remove(group.framePath);
    m_redoGroups.append(std::move(group));
    countChanged();
}

void SessionCaptures::redoGroup()
{
    // A capture under way has already chosen its number: with two groups it is 3, and a third
    // group redone now would be 3 as well.
    if (m_capturing || m_redoGroups.isEmpty())
        return;
    StoredGroup group = m_redoGroups.takeLast();
    const std::optional<QString> folder = m_session.folder ? m_session.folder() : std::nullopt;
    // Written again in the background; a failure leaves the group in memory as it is.
    if (folder) {
        // Counted before the call, because rewriteFrame lowers the count itself when it ends.
        // Until then undoGroup refuses to run.
        ++m_rewrites;
        rewriteFrame(group.image, group.framePath, m_sessionNumber, *folder);
    }
    m_groups.append(std::move(group));
    countChanged();
}

// The parameters are values, since the caller's group is moved away while the write waits. A
// failed write is swallowed, and the group stays usable from its picture in memory.
QCoro::Task<> SessionCaptures::rewriteFrame(QImage image, QString framePath, quint64 session, QString folder)
{
    std::weak_ptr<bool> alive = m_alive;
    const QString writing = SessionWriter::temporaryFramePath(framePath);
    bool written = false;
    try {
        createDirectories(QFileInfo(framePath).path());
        auto write = SessionWriter::writeAsync(image, writing);
        co_await std::move(write);
        written = true;
    } catch (...) {
    }
    if (alive.expired()) {
        QFile::remove(writing);
        co_return;
    }
    if (!isCurrent(session, folder))
        dropFrame(writing, folder);
    else if (written)
        SessionWriter::placeFrame(writing, framePath);
    // The last write to end wakes settleForStop. dropSession leaves the counter alone, as writes
    // of an earlier session still count down here.
    if (--m_rewrites == 0)
        Q_EMIT rewritesSettled();
}

// The controller's side

void SessionCaptures::countChanged()
{
    // The count is published in every phase; the island follows it only while recording.
    if (onCaptureCountChanged)
        onCaptureCountChanged();
}

// The new number makes a capture or rewrite under way stale: it runs on to its own check and then
// drops its frame. The groups are left to the callers.
void SessionCaptures::dropSession()
{
    ++m_sessionNumber;
    m_queue.clear();
}

void SessionCaptures::resetForSession()
{
    dropSession();
    m_groups.clear();
    m_redoGroups.clear();
    m_caretTick = 0;
    m_markup->resetForSession();
    countChanged();
}

void SessionCaptures::clearSession()
{
    dropSession();
    m_groups.clear();
    m_redoGroups.clear();
    m_markup->resetMarkup();
    countChanged();
}

// Unlike clearSession, this keeps the groups made so far and the markup; only pending work is
// given up.
void SessionCaptures::abandonCaptures()
{
    dropSession();
}

// The order matters: open text and draft become marks, the marks become a last request, and only
// then are the chain and the rewrites waited for.
QCoro::Task<> SessionCaptures::settleForStop()
{
    std::weak_ptr<bool> alive = m_alive;
    // An open text becomes a mark of the last group.
    m_markup->closeTextEdit();
    m_markup->commitDraft();

    const auto display = m_markup->drawingDisplayID();
    // Queued directly and not through commitMarkupGroup, so no tone is played at the stop.
    QList<AnnotationShape> taken = m_markup->takeShapes();
    if (!taken.isEmpty())
        chainCapture(CaptureRequest { std::move(taken), display, false, std::nullopt, false, secondsSinceStart() });

    // capturesSettled comes only at the end of a chain, so waiting for it with none running could
    // last forever.
    if (m_chainRunning)
        co_await qCoro(this, &SessionCaptures::capturesSettled);
    if (alive.expired())
        co_return;
    // A redone frame is in place only once its write is back.
    if (m_rewrites > 0)
        co_await qCoro(this, &SessionCaptures::rewritesSettled);
    if (alive.expired())
        co_return;

    // Marks a failed capture gave back become a group of their own when there is none yet.
    if (m_groups.isEmpty()) {
        // One more try, and only when the session would otherwise have no group at all. The chain
        // has ended by now, so capturing directly cannot overlap it.
        QList<AnnotationShape> left = m_markup->takeShapes();
        if (!left.isEmpty()) {
            auto task = captureGroup(CaptureRequest { std::move(left), m_markup->drawingDisplayID(), false, std::nullopt,
                false, secondsSinceStart() });
            co_await std::move(task);
        }
    }
}

void SessionCaptures::releasePictures()
{
    // Let go of on a worker: tens of whole-display pictures (16 MB each at 2560 x 1600) are
    // unmapped one by one, which held the GUI thread a tenth of a second.
    QList<QImage> pictures;
    // The groups keep their numbers, marks and paths but hold null images afterwards, so
    // exportGroups has to be called before this if the pictures are needed.
    for (StoredGroup& group : m_groups)
        pictures.append(std::exchange(group.image, QImage()));
    for (StoredGroup& group : m_redoGroups)
        pictures.append(std::exchange(group.image, QImage()));
    runInBackground([pictures = std::move(pictures)]() mutable { pictures.clear(); });
}

// QImage shares its pixels between copies, so the list costs little and keeps the pictures even
// after releasePictures.
QList<ExportGroup> SessionCaptures::exportGroups() const
{
    QList<ExportGroup> list;
    list.reserve(m_groups.size());
    for (const auto& group : m_groups)
        list.append(ExportGroup { group.index, group.committedAt, group.display, group.shapes, group.image });
    return list;
}

void SessionCaptures::tickCaret()
{
    if (!m_markup->textEdit())
        return;
    // The caret flips at every fifth tick: 5, 10, 15. The count goes on from one text to the next,
    // so the first flip of a new text comes after one to five ticks.
    if (++m_caretTick % 5 == 0) {
        m_markup->setCaretOn(!m_markup->caretOn());
        m_markup->redrawOverlay();
    }
}

} // namespace tolvane
