#pragma once

#include "input/ModifierFlags.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <functional>

namespace tolvane {

// One pointer or key event seen by the session's tap. Locations are global, top-left origin,
// in the desktop's logical coordinates (those of QScreen::geometry()).
struct TapEvent {
    enum class Type { LeftDown, LeftDragged, LeftUp, MouseMoved, FlagsChanged, KeyDown };
    Type type = Type::MouseMoved;
    QPointF location;
    std::uint64_t flags = 0; // EventFlags
    int keyCode = -1; // key downs: the stored key-code numbering (Escape 53, Return 36 …)
    qint64 clickState = 1;
    QString text; // key downs: the typed text, empty when the key types none
    bool replayed = false; // a click this process replayed
};

enum class TapVerdict { Pass, Swallow };

// What the session currently takes away from other applications. The tap watches everything,
// but on X11 an event can only be kept from others by taking it before it arrives, so the
// watcher states in advance which events it will swallow.
struct TapCapture {
    enum class Keys { None, Escape, Annotate /* Escape, undo and redo */, All };
    bool pointer = false;
    Keys keys = Keys::None;
    // Modifier flags (each the flags of one hold key) under which a left press is held for the
    // watcher before any window gets it: a press made together with a hold key must not reach
    // another window (or the window manager) before the pointer is taken. The watcher's verdict
    // then sends it on (Pass) or keeps it and the drag that follows (Swallow).
    QList<std::uint64_t> holdFlags;
    bool operator==(const TapCapture&) const = default;
};

enum class TapCursor { Arrow, Crosshair, IBeam, Pen, Highlighter, SystemCrosshair };

// Watches pointer and key input of the whole desktop during a session.
class EventTap {
public:
    using Handler = std::function<TapVerdict(const TapEvent&)>;
    virtual ~EventTap() = default;

    // Starts watching; events reach the handler on the GUI thread. False when input cannot be
    // watched (no display, no input extension); then nothing is installed.
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual void setCapture(const TapCapture& capture) = 0;
    // Posts a left click at the location to whatever lies below; the click reaches the handler
    // marked as replayed.
    virtual void replayClick(QPointF location, std::uint64_t flags, qint64 clickState) = 0;
    // The modifier keys down right now.
    virtual std::uint64_t modifierFlags() const = 0;
    virtual void setCursor(TapCursor cursor) = 0;
    // The session's floating chrome (island, toolbar): while the tap takes the pointer its input
    // windows lie just below these, so a press on the chrome reaches the chrome.
    virtual void setChromeWindows(const QList<quint32>& windows) { Q_UNUSED(windows); }
};

} // namespace tolvane
