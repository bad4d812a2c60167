#pragma once

#include "platform/EventTap.h"

#include <QElapsedTimer>
#include <QRect>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace tolvane {
class HotKeyRegistry;
}

namespace tolvane {

// The session tap on X11: XInput2 raw events on the root window to watch, an input-only window
// per screen to take the pointer, key grabs to take keys, XTest to replay. A left press made with
// a hold key is grabbed on the root by the server itself, so it reaches no other window (nor the
// window manager) before the GUI thread has seen the key: the tap keeps it and its drag for the
// watcher. A press it took that the watcher lets go is handed to the chrome when over it, else
// owed to the window below, which is given the whole gesture once it is over. Pointer events the
// tap receives itself (its grab, its input windows) carry their own positions; raw ones, of
// presses that went to other windows, are placed where the pointer is when they are read. A
// click the tap replays comes back as raw events too: its press is known by the serial of the
// request that made it, never by where the pointer is by then, and its release is the next one.
// It is made with the modifiers that were down at the user's click, and the input windows come
// back only once it has been read back, wherever a window manager held it meanwhile.
class X11EventTap final : public EventTap {
public:
    // hotKeys: the app's shortcuts, offered every key press while the tap holds the keyboard so
    // they keep working while a text mark is typed.
    explicit X11EventTap(std::shared_ptr<HotKeyRegistry> hotKeys = nullptr);
    ~X11EventTap() override;

    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return m_display != nullptr; }
    void setCapture(const TapCapture& capture) override;
    void replayClick(QPointF location, std::uint64_t flags, qint64 clickState) override;
    std::uint64_t modifierFlags() const override { return m_flags; }
    void setCursor(TapCursor cursor) override;
    void setChromeWindows(const QList<quint32>& windows) override;

    // Where Qt puts a point of the X server's (device pixels) in its desktop coordinates, and back:
    // each screen keeps its top-left and is scaled by its own ratio.
    static QPointF toLogical(QPointF native);
    static QPointF toNative(QPointF logical);

private:
    // One event read from the connection: a raw event (watching) or a core pointer or key event
    // (the tap's own grab or input windows).
    struct Input {
        enum class Kind { rawKeyDown, rawKeyUp, rawButtonDown, rawButtonUp, rawMotion, keyDown, keyUp, buttonDown,
            buttonUp, motion };
        Kind kind = Kind::rawMotion;
        int detail = 0; // key code or button
        unsigned long time = 0;
        // Of the last request of ours the server had read when it made the event: an event our
        // own XTest request made carries that request's serial.
        unsigned long serial = 0;
        QPointF native; // core pointer events: root coordinates
        bool onRoot = false; // core pointer events reported on the root: the hold grab's
        unsigned long subwindow = 0; // core presses: the top-level window under the pointer
        unsigned int state = 0; // core presses and keys: the modifier (and group) state
    };

    void processEvents();
    void readInto(std::vector<Input>& batch);
    void handle(const Input& input, std::span<const Input> later);
    void handleRawButton(const Input& input);
    void handleButton(bool down, QPointF location, const Input& input, const Input* grabbed);
    // The replayed click this press or release belongs to, or none.
    struct PendingReplay;
    PendingReplay* replayOf(const Input& input, bool down);
    // Drops the replays read back whole (or never to come) and maps the input windows again
    // once none is left to read.
    void settleReplays(unsigned long serial);
    bool isPostedKey(const Input& input);
    void handOnToChrome(const Input& press);
    // The release of a press handed on to the chrome: the chrome's window is sent it unless it
    // got it itself (the pointer over it, the tap's input windows below).
    void endChromeGesture(const Input& release, bool ownEvent);
    void sendButton(unsigned long window, bool down, QPointF native, unsigned int state, unsigned long time);
    void handleMotion(QPointF location);
    // Posts a left press at the path's start, a move to each later point and the release at its
    // end, to whatever lies below, with the modifiers of `flags`; it comes back marked replayed.
    void replayGesture(const std::vector<QPointF>& path, std::uint64_t flags);
    // xState: the modifier and group state the key was pressed with, when its event has one.
    void handleKey(bool down, int xKeyCode, std::optional<unsigned int> xState);
    unsigned int keyStateAsRead() const;
    void dispatch(TapEvent event);
    TapVerdict dispatchWithVerdict(const TapEvent& event);
    QPointF pointerLocation() const;
    void applyHoldGrabs(const QList<std::uint64_t>& holdFlags);
    void grabHoldButtons(bool grab);
    void updateModifier(unsigned long keysym, bool down);
    void applyPointerCapture(bool on);
    void applyKeyCapture(TapCapture::Keys keys);
    bool grabKeyboard();
    // Tries a refused keyboard grab once more; called for each key press.
    void retryKeyboardGrab();
    void grabKey(unsigned long keysym, unsigned int modifiers, bool grab);
    void replayKey(int keycode);
    // Puts the input windows right below the chrome windows.
    void stackBelowChrome();
    // The app's own drawing of a cursor as an ARGB cursor, made once per connection; 0 for the
    // cursors the font draws or when it cannot be made.
    unsigned long imageCursor(TapCursor cursor);
    void freeImageCursors();

    std::shared_ptr<HotKeyRegistry> m_hotKeys;
    Display* m_display = nullptr;
    int m_xiOpcode = 0;
    QSocketNotifier* m_notifier = nullptr;
    Handler m_handler;
    TapCapture m_capture;
    TapCursor m_cursor = TapCursor::Arrow;
    std::vector<unsigned long> m_inputWindows;
    bool m_windowsMapped = false;
    std::vector<unsigned long> m_chromeWindows; // kept above the input windows
    std::set<int> m_pressedModifierKeys; // X key codes
    std::uint64_t m_flags = 0;
    bool m_leftDown = false;
    // The left button went down on the tap's grab or input window and is not up yet: its drag
    // comes as the tap's own events, and the raw ones are not read.
    bool m_pointerOwned = false;
    // The chrome window handed a press, until its release: the release may land anywhere (most
    // often on the input windows around the chrome) and the chrome must see it.
    unsigned long m_chromeGesture = 0;
    // A press the tap took (its grab, its input windows) that the watcher let go elsewhere than
    // on the chrome: the window below is owed it. Its drag is followed while the watcher lets
    // that go too; at the release the gesture is replayed below, where and as it was made. Any
    // part the watcher keeps makes the gesture the session's.
    struct PassedGesture {
        std::vector<QPointF> path; // the press, each drag
        std::uint64_t flags = 0;
    };
    std::optional<PassedGesture> m_passedGesture;
    bool m_replayDown = false; // the left button is down by a replayed press
    QPointF m_lastLocation;
    QList<std::uint64_t> m_holdFlags; // grabbed with the left button on the root
    std::vector<unsigned int> m_holdMasks; // their X masks, as grabbed
    QPointF m_lastPress;
    QElapsedTimer m_lastPressTime;
    qint64 m_clickCount = 0;
    struct PendingReplay {
        QPointF pressLocation;
        QPointF releaseLocation;
        unsigned long pressSerial = 0;
        unsigned long releaseSerial = 0;
        bool pressSeen = false;
        bool releaseSeen = false;
    };
    std::vector<PendingReplay> m_pendingReplays; // posted, not all read back yet
    // The input windows were mapped when a replay was posted: they come back once it is read
    // back, so a click a window manager holds a while is not let go onto them.
    bool m_mapAfterReplay = false;
    // Modifier keys pressed or let go through XTest to replay a click as it was made: the tap
    // knows them by their requests' serials and does not take them for the user's.
    struct PostedKey {
        unsigned long serial = 0;
        int keycode = 0;
        bool down = false;
    };
    std::vector<PostedKey> m_postedKeys;
    std::optional<int> m_pendingKeyReplay; // an X key code we posted again ourselves
    bool m_keyboardGrabbed = false;
    bool m_keyboardRefused = false; // the keyboard was wanted but another client holds it
    std::set<int> m_grabbedCapturedKeys; // X key codes grabbed for the current key capture
    std::map<TapCursor, unsigned long> m_imageCursors;
};

} // namespace tolvane
