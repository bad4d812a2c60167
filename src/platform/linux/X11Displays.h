#pragma once

#include "platform/Displays.h"
#include "platform/ShareableContent.h"

typedef struct _XDisplay Display;

namespace tolvane {

// Display ids from RandR. Qt names a screen after its RandR monitor, which is named after its
// output unless the output was split into monitors of their own (`xrandr --setmonitor`): a
// screen's id is the output it is named after, else its monitor's, so each screen has its own.
class X11Displays : public Displays {
public:
    quint32 displayID(const QScreen* screen) const override;

    // The displays of the X server as its screens show them, each with the id displayID gives
    // its screen and its rectangle in root-window pixels: the active monitors, or where RandR has
    // none, the connected outputs with a CRTC.
    static QList<ContentDisplay> layout(Display* display);
    // The server's pointer state (a round trip).
    bool primaryButtonHeld() const override;
};

} // namespace tolvane
