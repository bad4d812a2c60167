/*
 * Computes where the panel goes and how far its list scrolls, from the arguments and constants
 * alone. panelFrame picks the screen area for the position setting, has frameSizeWithin shorten
 * the frame to it, then places the result by pointer, tray icon or centre.
 */
#include "clipboard/HistoryPanelGeometry.h"

#include "menubar/TrayPlacement.h"

#include <algorithm>

namespace tolvane::HistoryPanelGeometry {

// On a 1000 x 800 area with offset 6 and margin 8, a 453 x 483 panel at pointer (700, 100) would
// end at x 1159, past 992, so it flips to 700 - 6 - 453 = 241; y stays 106.
QPointF placeNearCursor(QPointF p, QSizeF size, const QRectF& v, qreal o, qreal m)
{
    const qreal w = size.width(), h = size.height();
    const qreal left = v.left() + m, right = v.right() - m, top = v.top() + m, bottom = v.bottom() - m;
    qreal x = p.x() + o;
    if (x + w > right) {
        x = p.x() - o - w;
        // Neither side has room, so the panel covers the pointer's column with its right edge on
        // the margin.
        if (x < left)
            x = std::min(right - w, std::max(left, p.x() + o));
    }
    qreal y = p.y() + o;
    if (y + h > bottom) {
        y = p.y() - o - h;
        if (y < top)
            y = std::max(top, std::min(bottom - h, p.y() + o));
    }
    return { std::max(x, left), std::min(y, bottom - h) };
}

QSizeF frameSizeWithin(const QRectF& visible)
{
    if (visible.isEmpty())
        return frameSize; // no area to fit: nothing to shorten for
    // A height of 400 leaves 384; below 16 the room is 0, never negative.
    const qreal room = std::max<qreal>(visible.height() - 2 * screenMargin, 0);
    return { frameSize.width(), std::min(frameSize.height(), room) };
}

QRectF panelFrame(ClipboardPopupPosition position, QPointF pointer, const QRectF& pointerVisible,
    const QRectF& mainVisible, const QRect& trayIcon, const QRect& trayVisible)
{
    if (position == ClipboardPopupPosition::cursor) {
        const QSizeF size = frameSizeWithin(pointerVisible);
        return { placeNearCursor(pointer, size, pointerVisible, cursorOffset, screenMargin), size };
    }
    if (position == ClipboardPopupPosition::menuBar && !trayIcon.isEmpty()) {
        const QSizeF size = frameSizeWithin(QRectF(trayVisible));
        return { QPointF(trayPopupPlacement(size.toSize(), trayIcon, pointer.toPoint(), trayVisible)), size };
    }
    const QRectF& v = mainVisible;
    const QSizeF size = frameSizeWithin(v);
    const qreal x = v.center().x() - contentSize.width() / 2;
    // Centred: the content's middle the pane's depth above the screen's middle.
    const qreal depth = frameSize.height() - contentSize.height();
    // On a 1000 high area the centre case gives 500 - (483 + 3) / 2 = 257.
    const qreal y = position == ClipboardPopupPosition::menuBar ? v.top() + menuBarGap
                                                                : v.center().y() - (size.height() + depth) / 2;
    const qreal m = screenMargin;
    return { QPointF(std::min(std::max(x, v.left() + m), v.right() - size.width() - m),
                 std::max(std::min(y, v.bottom() - size.height() - m), v.top() + m)),
        size };
}

std::optional<qreal> revealTarget(qreal rowTop, qreal rowBottom, qreal viewTop, qreal viewHeight, qreal documentHeight)
{
    qreal y;
    if (viewTop > rowTop)
        y = rowTop - revealMargin;
    else if (viewTop + viewHeight < rowBottom)
        y = rowBottom - viewHeight + revealMargin;
    else
        return std::nullopt;
    // A last row at 500 to 522 in a 400 high view asks for 126, but a 522 high document allows
    // only 122.
    return std::min(std::max<qreal>(0, documentHeight - viewHeight), std::max<qreal>(0, y));
}

} // namespace tolvane::HistoryPanelGeometry
