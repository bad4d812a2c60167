#pragma once

#include "platform/Displays.h"

namespace tolvane {

// Display ids from RandR: the id of the output whose name is the screen's name.
class X11Displays : public Displays {
public:
    quint32 displayID(const QScreen* screen) const override;
    // The server's pointer state (a round trip).
    bool primaryButtonHeld() const override;
};

} // namespace tolvane
