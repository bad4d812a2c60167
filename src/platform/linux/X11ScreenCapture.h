#pragma once

#include "platform/ScreenCapture.h"

namespace tolvane {

// Grabs the display's pixels of the root window with XGetImage on a connection of its own, off the
// GUI thread; the display's rectangle comes from the shared content cache. The X server cannot
// leave single windows out of a root grab, so the excluded windows of this process are unmapped
// for it (about two frames) and mapped again right after; other clients' windows stay. With a
// compositor they are gone from the grab at once; without one their pixels stay until the
// windows below repaint.
class X11ScreenCapture final : public ScreenCapture {
public:
    QCoro::Task<QImage> captureDisplay(quint32 display, QSizeF pointSize, std::optional<QRectF> source,
        QList<quint32> excludedWindows) override;
};

} // namespace tolvane
