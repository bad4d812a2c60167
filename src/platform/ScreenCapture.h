#pragma once

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tolvane {

// Screenshots of one display. The grab itself runs off the GUI thread; call it on the GUI thread.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // The pixels of the display, or of `source` alone (display points, top-left origin) when one is
    // given. `pointSize` is the display's size in points; the image has the display's pixel density.
    // Windows named in `excludedWindows` are left out where the window system allows it.
    // Throws ExportError "The display being marked is no longer available." when no screen has
    // the id, and "The selection was too small to capture." when `source` lies off the display.
    virtual QCoro::Task<QImage> captureDisplay(quint32 display, QSizeF pointSize, std::optional<QRectF> source,
        QList<quint32> excludedWindows)
        = 0;
};

} // namespace tolvane
