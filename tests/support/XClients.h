#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QRect>
#include <QString>

class QScreen;
typedef struct _XDisplay Display;

namespace tolvane::test {

// A top-level window of another X client (a connection of its own), with a WM_CLASS and a
// background the server paints: a solid colour, or `pattern` tiled from the window's corner.
class XClientWindow {
public:
    XClientWindow(QRect frame, const QString& instance, const QString& className);
    ~XClientWindow();
    XClientWindow(const XClientWindow&) = delete;
    XClientWindow& operator=(const XClientWindow&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    quint32 id() const { return quint32(m_window); }
    // Set before mapping.
    void setBackground(const QImage& pattern);
    void map();
    void unmap();

    // A 64 x 64 tile with a different colour at every pixel.
    static QImage testPattern();

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_pixmap = 0;
};

// Splits the display's one output into RandR monitors of these names and frames (device pixels),
// as `xrandr --setmonitor` does, the first one showing the output, in place of any split before:
// Qt names its screens after them. On a connection of its own.
void splitIntoMonitors(const QList<QPair<QByteArray, QRect>>& monitors);
// The split above, once the app's screens are these monitors: its screens in the same order, or
// none when they did not come. Give new names: Qt reads a monitor's frame when it first sees
// its name.
QList<QScreen*> splitIntoScreens(const QList<QPair<QByteArray, QRect>>& monitors);
// A top-level window's frame in device pixels and the minimum and maximum sizes of its size
// hints (empty when not given), as the server holds them.
struct XWindowSizes {
    QRect frame;
    QSize minimum;
    QSize maximum;
};
XWindowSizes windowSizes(quint32 window);
// Moves a top-level window as another client does (a pager, a user's drag through the window
// manager): the app only hears of it from the server. Device pixels.
void moveWindowFromOutside(quint32 window, QPoint topLeft);

// Whether a window is viewable, asked on a connection of its own.
bool isWindowViewable(quint32 window);
// Whether another client holds the keyboard grabbed: a grab tried on a connection of its own is
// refused (and let go at once where it is not).
bool keyboardGrabbedElsewhere();
// The window holding the server's input focus (None is 0, PointerRoot 1).
quint32 inputFocus();

// The root window's pixels of that rectangle, read on a connection of its own.
QImage grabRootPixels(QRect area);

// A compositing manager (xcompmgr) on the test's display, stopped when this goes.
class XCompositingManager {
public:
    ~XCompositingManager() { stop(); }
    // Starts it and waits until it owns the compositing selection.
    bool start();
    // Stops it and waits until the selection has no owner.
    bool stop();

private:
    QProcess m_process;
};

// Whether openbox has set its theme on the root window (late in its start).
bool openboxStarted();

// openbox on the test's display, stopped when this goes.
class XWindowManager {
public:
    ~XWindowManager() { stop(); }
    // Starts it and waits until it has finished starting: it announces itself before that, and a
    // window mapped in that time stayed unmapped, so it waits for the theme and a second more.
    bool start();
    void stop();

private:
    QProcess m_process;
};

// Whether the compositing selection of screen 0 has an owner.
bool compositingSelectionOwned();

// Another client's copy: a window of a connection of its own takes the CLIPBOARD as a user's copy
// does, and holds it while this lives.
class XClipboardClaim {
public:
    XClipboardClaim();
    ~XClipboardClaim();
    XClipboardClaim(const XClipboardClaim&) = delete;
    XClipboardClaim& operator=(const XClipboardClaim&) = delete;

    // later: stamped with a server time later than the current owner's claim. ownersClaim:
    // stamped with the time of that claim itself (as the owner answers for TIMESTAMP), which the
    // server takes too, but which a Qt owner ignores and so goes on thinking it owns.
    enum class Stamp { later, ownersClaim };
    // True once the server names this window the owner.
    bool take(Stamp stamp = Stamp::later);

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
};

} // namespace tolvane::test
