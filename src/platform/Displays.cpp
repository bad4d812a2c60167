#include "platform/Displays.h"

#include "platform/Platform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace tolvane {

namespace {

// What the helpers see without a displays service: Qt's screens, none with an id.
class UnidentifiedDisplays final : public Displays {
public:
    quint32 displayID(const QScreen*) const override { return 0; }
};

// Looked up on each call, so a platform installed later is picked up. The fallback is static
// because callers receive a reference.
const Displays& installedDisplays()
{
    static const UnidentifiedDisplays none;
    const Displays* displays = Platform::isInstalled() ? Platform::current().displays.get() : nullptr;
    return displays ? *displays : none;
}

// Turns Qt's screen signals into calls of `changed`; a burst of signals within one turn of the
// event loop makes one.
class DisplayChangeObserver final : public QObject {
public:
    // The application is the parent and owns the observer, which keeps reporting until the
    // application is destroyed. Screens already present send no screenAdded, so they are watched
    // here.
    DisplayChangeObserver(QGuiApplication* app, std::function<void()> changed)
        : QObject(app), m_changed(std::move(changed))
    {
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watch(screen);
            noteChange();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { noteChange(); });
        connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { noteChange(); });
        for (QScreen* screen : QGuiApplication::screens())
            watch(screen);
    }

private:
    // Qt drops this connection when either the screen or the observer is destroyed, so a removed
    // screen needs no disconnecting.
    void watch(QScreen* screen) { connect(screen, &QScreen::geometryChanged, this, [this] { noteChange(); }); }

    void noteChange()
    {
        if (m_pending)
            return;
        m_pending = true;
        // The flag is cleared before the call, so a change noted while the callback runs schedules
        // another call instead of being lost.
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            m_changed();
        });
    }

    std::function<void()> m_changed;
    bool m_pending = false;
};

DisplayFrame frameOf(const Displays& displays, const QScreen* screen)
{
    return DisplayFrame { displays.displayID(screen), screen->geometry(), screen == QGuiApplication::primaryScreen(),
        screen->devicePixelRatio() };
}

// Falls back to the first frame when none is marked primary; none only for an empty list.
std::optional<DisplayFrame> primaryOf(const QList<DisplayFrame>& frames)
{
    for (const DisplayFrame& frame : frames) {
        if (frame.primary)
            return frame;
    }
    return frames.isEmpty() ? std::nullopt : std::optional(frames.first());
}

} // namespace

QList<DisplayFrame> Displays::frames() const
{
    QList<DisplayFrame> frames;
    for (const QScreen* screen : QGuiApplication::screens())
        frames.append(frameOf(*this, screen));
    return frames;
}

QPointF Displays::cursorPosition() const { return QCursor::pos(); }

std::optional<DisplayFrame> Displays::displayUnderMouse() const
{
    const QScreen* screen = screenUnderMouse();
    return screen ? std::optional(frameOf(*this, screen)) : std::nullopt;
}

bool Displays::primaryButtonHeld() const { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); }

QList<DisplayFrame> displayFrames() { return installedDisplays().frames(); }

std::optional<DisplayFrame> displayWithID(quint32 display)
{
    // Without this check, 0 would match the first display that has no id.
    if (display == 0)
        return std::nullopt;
    for (const DisplayFrame& frame : installedDisplays().frames()) {
        if (frame.id == display)
            return frame;
    }
    return std::nullopt;
}

std::optional<DisplayFrame> primaryDisplay() { return primaryOf(installedDisplays().frames()); }

// Strict, unlike displayUnderMouse: none when the pointer lies in no frame, with no fallback to
// another display.
std::optional<DisplayFrame> displayAtCursor()
{
    const Displays& displays = installedDisplays();
    const QList<DisplayFrame> frames = displays.frames();
    QList<QRect> rects;
    rects.reserve(frames.size());
    for (const DisplayFrame& frame : frames)
        rects.append(frame.geometry);
    const qsizetype index = indexOfFrameContainingPoint(rects, displays.cursorPosition());
    return index < 0 ? std::nullopt : std::optional(frames[index]);
}

std::optional<DisplayFrame> displayUnderMouse() { return installedDisplays().displayUnderMouse(); }

QPointF cursorPosition() { return installedDisplays().cursorPosition(); }

bool primaryButtonHeld() { return installedDisplays().primaryButtonHeld(); }

quint32 displayIDOfScreen(const QScreen* screen)
{
    return screen ? installedDisplays().displayID(screen) : 0;
}

// Left and top edges are inside, right and bottom outside: with two 1920-wide frames side by side
// from 0, x = 1919.5 gives index 0 and x = 1920 gives index 1. Where frames overlap, the first
// wins; -1 when none contains the point.
qsizetype indexOfFrameContainingPoint(const QList<QRect>& frames, QPointF point)
{
    // Not QRectF::contains, which takes the right and bottom edges too.
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QRect& f = frames[i];
        if (point.x() >= f.x() && point.x() < f.x() + f.width() && point.y() >= f.y() && point.y() < f.y() + f.height())
            return i;
    }
    return -1;
}

QScreen* screenWithDisplayID(quint32 display)
{
    if (display == 0)
        return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (displayIDOfScreen(screen) == display)
            return screen;
    }
    return nullptr;
}

QScreen* screenContainingPoint(QPointF point)
{
    const auto screens = QGuiApplication::screens();
    QList<QRect> frames;
    frames.reserve(screens.size());
    for (const QScreen* screen : screens)
        frames.append(screen->geometry());
    const qsizetype index = indexOfFrameContainingPoint(frames, point);
    return index < 0 ? nullptr : screens[index];
}

// Tries the pointer's screen, then the focused window's, the primary, and the first listed; null
// only when Qt has no screens.
QScreen* screenUnderMouse()
{
    if (QScreen* screen = screenContainingPoint(QCursor::pos()))
        return screen;
    if (const QWindow* active = QGuiApplication::focusWindow()) {
        if (QScreen* screen = active->screen())
            return screen;
    }
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

void observeDisplayChanges(std::function<void()> changed)
{
    auto* app = qGuiApp;
    if (!app)
        return;
    // The connections belong on the GUI thread; from there this runs at once.
    QMetaObject::invokeMethod(app, [app, changed = std::move(changed)]() mutable {
        new DisplayChangeObserver(app, std::move(changed));
    });
}

} // namespace tolvane
