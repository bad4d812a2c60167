#pragma once

#include "app/AppSettings.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tolvane {

// Where the history panel stands and how its list scrolls, in Qt's coordinates (y downwards).
namespace HistoryPanelGeometry {

inline constexpr QSizeF contentSize { 450, 480 };
// The content plus the pane's depth.
inline constexpr QSizeF frameSize { 453, 483 };
inline constexpr qreal cursorOffset = 6;
inline constexpr qreal screenMargin = 8;
inline constexpr qreal menuBarGap = 24;
// The margin a revealed row keeps from the edge of the visible area.
inline constexpr qreal revealMargin = 4;

// Beside the pointer: right of it and below it when the panel fits, else left of it or above
// it; on a screen too small for it the left and bottom edges sit the margin inside.
QPointF placeNearCursor(QPointF pointer, QSizeF size, const QRectF& visible, qreal offset, qreal margin);

// The panel's frame on a screen with that available area: the whole frame where it fits with
// the margin above and below, else as tall as fits (the list scrolls), never taller.
QSizeF frameSizeWithin(const QRectF& visible);

// The panel's frame for the position setting. `pointerVisible` is the available area of the
// screen under the pointer, `mainVisible` that of the main screen. The frame is sized for the
// screen it opens on (frameSizeWithin), so it always lies inside it; on a screen too narrow for
// it the right edge sits the margin inside (menu bar, centre) or the left one (pointer).
// "Near the tray" with the tray icon's frame opens as the tray panel does: below the icon, above
// it without room, inside `trayVisible`, the available area of the icon's screen; with an empty
// frame (no tray, or one that tells no place) at the top centre of the main screen.
QRectF panelFrame(ClipboardPopupPosition position, QPointF pointer, const QRectF& pointerVisible,
    const QRectF& mainVisible, const QRect& trayIcon = QRect(), const QRect& trayVisible = QRect());

// The new top of the visible area that brings the row into it with the margin, clamped to the
// document; none when the row is fully visible already.
std::optional<qreal> revealTarget(qreal rowTop, qreal rowBottom, qreal viewTop, qreal viewHeight, qreal documentHeight);

} // namespace HistoryPanelGeometry

} // namespace tolvane
