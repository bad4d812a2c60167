#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <optional>

typedef struct _XDisplay Display;

namespace tolvane::x11 {

// The live processes of this user that hold more connections to the display's X server than the
// server notes under their process id: each holds a connection it inherited across a fork (a
// tool that forked to keep serving its selection, its parent gone). Read from /proc and the
// kernel's unix-socket diagnostics; none when either cannot be read, the connection is not a
// local socket, or the deadline passes first.
std::optional<QList<qint64>> processesHoldingInheritedConnections(Display* display, const QDeadlineTimer& deadline);

// The process has exited (or is a zombie, its descriptors closed).
bool processIsGone(qint64 pid);

} // namespace tolvane::x11
