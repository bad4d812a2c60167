#include "clipboard/HistoryPanelGeometry.h"

#include "menubar/TrayPlacement.h"

#include <algorithm>

namespace tolvane::HistoryPanelGeometry {

QPointF placeNearCursor(QPointF p, QSizeF size, const QRectF& v, qreal o, qreal m)
{
    const qreal w = size.width(), h = size.height();
    const qreal left = v.left() + m, right = v.right() - m, top = v.top() + m, bottom = v.bottom() - m;
    qreal x = p.x() + o;
    if (x + w > right) {
        x = p.x() - o - w;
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

QPointF panelOrigin(ClipboardPopupPosition position, QPointF pointer, const QRectF& pointerVisible,
    const QRectF& mainVisible, const QRect& trayIcon, const QRect& trayVisible)
{
    if (position == ClipboardPopupPosition::cursor)
        return placeNearCursor(pointer, frameSize, pointerVisible, cursorOffset, screenMargin);
    if (position == ClipboardPopupPosition::menuBar && !trayIcon.isEmpty())
        return QPointF(trayPopupPlacement(frameSize.toSize(), trayIcon, pointer.toPoint(), trayVisible));
    const QRectF& v = mainVisible;
    const qreal x = v.center().x() - contentSize.width() / 2;
    const qreal y = position == ClipboardPopupPosition::menuBar
        ? v.top() + menuBarGap
        : v.center().y() - (frameSize.height() - contentSize.height() / 2);
    const qreal m = screenMargin;
    return { std::min(std::max(x, v.left() + m), v.right() - frameSize.width() - m),
        std::max(std::min(y, v.bottom() - frameSize.height() - m), v.top() + m) };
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
    return std::min(std::max<qreal>(0, documentHeight - viewHeight), std::max<qreal>(0, y));
}

} // namespace tolvane::HistoryPanelGeometry
