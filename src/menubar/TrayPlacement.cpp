/*
 * Places the tray popup in two steps: a spot below or above its anchor, then a clamp that keeps it
 * on the screen.
 */
#include "menubar/TrayPlacement.h"

#include <algorithm>

namespace tolvane {

QPoint trayPopupPlacement(QSize size, const QRect& iconFrame, QPoint pointer, const QRect& available)
{
    QPoint at;
    if (iconFrame.isEmpty()) {
        at = pointer;
        if (at.y() + size.height() > available.bottom() + 1)
            at.setY(pointer.y() - size.height());
    } else {
        at = QPoint(iconFrame.left(), iconFrame.bottom() + 1);
        if (at.y() + size.height() > available.bottom() + 1)
            at.setY(iconFrame.top() - size.height());
    }
    if (available.isEmpty())
        return at;
    // A window larger than the area would put the upper bound below the lower, which std::clamp
    // forbids.
    const int maxX = std::max(available.left(), available.right() + 1 - size.width());
    const int maxY = std::max(available.top(), available.bottom() + 1 - size.height());
    return { std::clamp(at.x(), available.left(), maxX), std::clamp(at.y(), available.top(), maxY) };
}

} // namespace tolvane
