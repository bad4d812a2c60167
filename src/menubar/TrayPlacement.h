#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tolvane {

// Where a window of the size opens for the tray icon's frame: under the icon (left edges
// aligned), or above it when it does not fit below, inside the available area of the icon's
// screen. An empty icon frame (a tray that tells no place) opens at the pointer. Global
// top-left coordinates.
QPoint trayPopupPlacement(QSize size, const QRect& iconFrame, QPoint pointer, const QRect& available);

} // namespace tolvane
