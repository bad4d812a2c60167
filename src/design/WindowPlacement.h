#pragma once

#include <QRect>
#include <QSize>

namespace tolvane {

// A window's frame moved into a screen's available area as far as it fits. A frame wider or
// taller than the area keeps its top-left corner inside it, where the title strip and the
// window buttons start. Global top-left coordinates.
QRect keptWithin(QRect frame, const QRect& available);

// A frame of the size centred in the available area, kept within it as above.
QRect centredWithin(QSize size, const QRect& available);

} // namespace tolvane
