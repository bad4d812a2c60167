#pragma once

#include <QString>
#include <optional>

typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace tolvane::x11 {

// Errors on a registered connection are ignored (a window that vanished between two requests);
// errors on any other connection go to the handler that was in place before. Install once, on
// the GUI thread, before a connection is registered.
void installErrorFilter();
void ignoreErrorsOn(Display* display);
void forgetDisplay(Display* display);

// _NET_WM_PID of a window; none when it has none.
std::optional<qint64> windowPid(Display* display, XID window);
// The class part of WM_CLASS; empty when it has none.
QString windowClass(Display* display, XID window);
// The process id of the client that made the window (X-Resource extension); none when the
// server cannot say.
std::optional<qint64> clientPid(Display* display, XID window);
// The window class of a top-level window of that process (or of the client window inside a
// window manager's frame); empty when none has one.
QString classOfProcess(Display* display, qint64 pid);
// The process's command name from /proc; empty when it cannot be read.
QString processName(qint64 pid);

} // namespace tolvane::x11
