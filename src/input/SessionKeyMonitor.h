#pragma once

#include "documents/AnnotationTool.h"
#include "input/MarkupKey.h"
#include "input/SessionKeys.h"
#include "platform/EventTap.h"
#include "session/MarkupMode.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tolvane {

// What the monitor hands the markup, and the markup state it reads. Points are display-local
// with a top-left origin; a display is its display id.
class SessionMarkupInput {
public:
    virtual ~SessionMarkupInput() = default;

    virtual void holdChanged(SessionKeys::Hold hold) = 0;
    virtual void pointerMoved(quint32 display, QPointF point) = 0;
    virtual void beginSelection(quint32 display, QPointF start, QPointF current) = 0;
    virtual void updateSelection(quint32 display, QPointF start, QPointF current) = 0;
    virtual void finishSelection(quint32 display, QPointF start, QPointF end) = 0;
    virtual void beginStroke(quint32 display, QPointF point) = 0;
    virtual void extendStroke(quint32 display, QPointF point) = 0;
    virtual void finishStroke(quint32 display, QPointF point) = 0;
    virtual void releaseMarkup() = 0;
    virtual void handleMarkupKey(const MarkupKey& key) = 0;
    virtual void commitTextEdit() = 0;
    // Drops the selection rectangle and its badge from the overlay.
    virtual void clearSelection() = 0;

    virtual MarkupKeys::Mode markupKeyMode() const = 0;
    virtual MarkupMode markupMode() const = 0;
    virtual AnnotationTool tool() const = 0;
};

// What the monitor reads from the session.
class SessionKeyContext {
public:
    virtual ~SessionKeyContext() = default;

    virtual bool isRecording() const = 0;
    virtual SessionModifier screenshotKey() const = 0;
    virtual std::optional<SessionModifier> annotateKey() const = 0;
    // The start/stop chord's own modifier flags while it is held, else 0.
    virtual std::uint64_t hotKeyHeldFlags() const = 0;
    // Frames of the visible session chrome (island, toolbar), global top-left coordinates.
    virtual QList<QRectF> visibleChromeFrames() const = 0;
    virtual QString pasteboardString() const = 0;
};

// Both sides in one object.
class SessionKeyMonitorClient : public SessionMarkupInput, public SessionKeyContext { };

// Applies the hold-key rules to the pointer and keys during a session: a held screenshot key
// turns a drag into a region selection, a held annotate key (or annotate mode) into a stroke,
// typed keys edit a text mark. What it uses is swallowed, a plain click it held back is replayed.
class SessionKeyMonitor {
public:
    struct PressedClick {
        QPointF local;
        quint32 display = 0;
        std::uint64_t flags = 0;
        qint64 clickState = 1;
        QPointF global; // where the press happened, to replay it
    };
    struct Pending { PressedClick click; };
    struct Capturing { PressedClick click; };
    struct PendingDraw { PressedClick click; };
    struct Idle { };
    struct Drawing { };
    using PointerHold = std::variant<Idle, Pending, Capturing, PendingDraw, Drawing>;

    struct DisplayPoint {
        quint32 display = 0;
        QPointF point;
    };
    // Finds the display under a global point and the point in its top-left coordinates; the
    // default looks through the platform's displays.
    using DisplayLocator = std::function<std::optional<DisplayPoint>(QPointF global)>;
    // Whether any display could hold a capture or a mark; the default: one of the platform's
    // displays has an id.
    using MarkableCheck = std::function<bool()>;

    static constexpr double captureStartDistance = 6.0;
    static constexpr double chromeMargin = 8.0;

    SessionKeyMonitor(std::shared_ptr<EventTap> tap, SessionMarkupInput* markup, const SessionKeyContext* session);
    SessionKeyMonitor(std::shared_ptr<EventTap> tap, SessionKeyMonitorClient* client)
        : SessionKeyMonitor(std::move(tap), client, client)
    {
    }
    ~SessionKeyMonitor();

    // False when the tap cannot be installed; nothing is installed then.
    bool start();
    void stop();

    void setDisplayLocator(DisplayLocator locator, MarkableCheck anyMarkable = [] { return true; })
    {
        m_locate = std::move(locator);
        m_anyMarkable = std::move(anyMarkable);
    }
    // Queues hold reports; tests may run them at once.
    void setHoldReportScheduler(std::function<void(std::function<void()>)> schedule) { m_schedule = std::move(schedule); }

    // Exposed for tests and views.
    SessionKeys::Hold keyHold() const { return m_keyHold; }
    bool isSuppressed() const { return m_suppressed; }
    const PointerHold& pointerHold() const { return m_hold; }
    bool isActive() const { return m_active; }
    bool discardsUntilLeftUp() const { return m_discardUntilLeftUp; }
    // The capture press or selection under way is dropped; the pointer is ignored until the left
    // button is up (the toolbar's capture button).
    void abandonCapturePress()
    {
        m_discardUntilLeftUp = true;
        m_hold = Idle {};
    }

    // The tap's handler: the verdict on one event.
    TapVerdict dispatch(const TapEvent& event);
    // Re-reads the state after an outside change (mode, tool, text mark) and tells the tap what
    // to take from other applications and which cursor to show.
    void refresh();

private:
    TapVerdict mouseDown(const TapEvent& e);
    TapVerdict mouseDragged(const TapEvent& e);
    TapVerdict mouseUp(const TapEvent& e);
    TapVerdict keyDown(const TapEvent& e);
    TapVerdict handleTextKey(const TapEvent& e);
    bool cancelPendingHold();
    void updateKeyHold(std::uint64_t flags);
    void scheduleHoldDelivery();
    void deliverHold();
    void replayClick(const PressedClick& press, QPointF releaseGlobal);
    void updateCursor();
    void updateCapture();
    bool isOnChrome(QPointF global) const;
    std::optional<DisplayPoint> locate(QPointF global) const;

    std::shared_ptr<EventTap> m_tap;
    SessionMarkupInput* m_markup;
    const SessionKeyContext* m_session;
    DisplayLocator m_locate;
    MarkableCheck m_anyMarkable;
    std::function<void(std::function<void()>)> m_schedule;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    SessionKeys::Hold m_keyHold = SessionKeys::Hold::none;
    bool m_suppressed = false;
    bool m_holdDeliveryScheduled = false;
    PointerHold m_hold = Idle {};
    std::optional<PressedClick> m_chromePress;
    bool m_discardUntilLeftUp = false;
    bool m_isReplaying = false;
    bool m_active = false;
    // Some display can hold a mark: read at the start, at each hold report and at each refresh,
    // as displays seldom change within a session.
    bool m_marksAnywhere = true;
};

} // namespace tolvane
