#include "design/WindowPlacement.h"

#include <algorithm>

namespace tolvane {

QRect keptWithin(QRect frame, const QRect& available)
{
    // The far edges first, so that a frame too big for the area ends at its near edges.
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width())));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height())));
    return frame;
}

QRect centredWithin(QSize size, const QRect& available)
{
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(available.center());
    return keptWithin(frame, available);
}

} // namespace tolvane
