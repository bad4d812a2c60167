#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QtGlobal>

class QScreen;

namespace tolvane {

// Identity of the displays behind Qt's screens.
class Displays {
public:
    virtual ~Displays() = default;
    // The screen's stable display id (on X11 its RandR output id); 0 when it has none.
    virtual quint32 displayID(const QScreen* screen) const = 0;
};

// The installed platform's display id of the screen; 0 for no screen, no platform or no id.
quint32 displayIDOfScreen(const QScreen* screen);
// The screen whose display id is the given one, or none.
QScreen* screenWithDisplayID(quint32 display);
// The index of the first frame that holds the point (global top-left coordinates), or -1. A
// frame holds [left, right) x [top, bottom): a point on an edge shared by two screens belongs to
// the one to its right or below.
qsizetype indexOfFrameContainingPoint(const QList<QRect>& frames, QPointF point);
// The first screen whose frame holds the point, or none.
QScreen* screenContainingPoint(QPointF point);
// The screen under the mouse, else the active window's screen, else the primary screen; none
// only without screens.
QScreen* screenUnderMouse();

} // namespace tolvane
