#pragma once

#include <QFuture>
#include <QList>
#include <QRect>
#include <QString>
#include <optional>

namespace tolvane {

// One display as the window system lays it out: its display id (on X11 of its RandR output or
// monitor, as displayIDOfScreen gives it) and the pixels it shows, in root-window pixel
// coordinates.
struct ContentDisplay {
    quint32 displayID = 0;
    QRect frame;
    bool operator==(const ContentDisplay&) const = default;
};

// One mapped top-level window: its id, its rectangle in root-window pixels, and the two
// strings of its WM_CLASS (instance name, class name).
struct ContentWindow {
    quint32 windowID = 0;
    QRect frame;
    QString instanceName;
    QString className;
    bool operator==(const ContentWindow&) const = default;
};

// What can be captured: the displays and the windows on screen, bottom to top.
struct ShareableContent {
    QList<ContentDisplay> displays;
    QList<ContentWindow> windows;
    // The window the window manager calls active; none without a window manager. Present even
    // when it is not among `windows`.
    std::optional<ContentWindow> activeWindow;
};

// Reads the displays and windows from the window system.
class ShareableContentSource {
public:
    virtual ~ShareableContentSource() = default;
    // A fresh read, made on a worker; the future carries the error when it fails. Call on the
    // GUI thread.
    virtual QFuture<ShareableContent> fetch() = 0;
    // A fresh read on the calling thread; empty when the window system cannot be asked.
    virtual ShareableContent current() = 0;
};

} // namespace tolvane
