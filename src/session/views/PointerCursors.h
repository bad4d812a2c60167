#pragma once

#include "platform/EventTap.h"

#include <QImage>
#include <QPoint>
#include <optional>

namespace tolvane {

// A cursor drawn by the app: the picture in device pixels and the pixel that points.
struct CursorImage {
    QImage image;
    QPoint hotSpot;
};

// The session's own cursors at a device pixel ratio: the capture crosshair (27 pt, pointing at
// its centre), and the pen and highlighter (24 pt, pointing with their drawn tips).
CursorImage crosshairCursorImage(double ratio);
CursorImage penCursorImage(double ratio);
CursorImage highlighterCursorImage(double ratio);
// The drawn cursor for a tap cursor; none for those the system draws.
std::optional<CursorImage> cursorImage(TapCursor cursor, double ratio);

} // namespace tolvane
