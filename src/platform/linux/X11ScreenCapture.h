#pragma once

#include "platform/ScreenCapture.h"

namespace tolvane {

// Grabs the root window of the X server with XGetImage on a connection of its own, off the GUI
// thread. The X server cannot leave single windows out of a root grab: the excluded windows are
// in the picture unless their owner has taken them off screen.
class X11ScreenCapture final : public ScreenCapture {
public:
    QCoro::Task<QImage> captureDisplay(quint32 display, QSizeF pointSize, std::optional<QRectF> source,
        QList<quint32> excludedWindows) override;
};

} // namespace tolvane
