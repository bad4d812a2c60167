#pragma once

#include <QFont>

namespace tolvane {

// Fonts for text the application measures or draws itself (text marks, sheet captions, the HUD
// clock). Sizes are in logical pixels, i.e. display points, so measuring does not depend on the
// screen's DPI. The same request always answers the same font.
namespace FontMetrics {

QFont font(double size, QFont::Weight weight, bool mono);

} // namespace FontMetrics

} // namespace tolvane
