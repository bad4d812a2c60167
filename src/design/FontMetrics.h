#pragma once

#include <QFont>

namespace tolvane {

// Fonts for text the application measures or draws itself (text marks, sheet captions, the HUD
// clock). Sizes are in logical pixels, i.e. display points, so measuring does not depend on the
// screen's DPI. The same request always answers the same font (kept per thread until the fonts
// change, see fontGeneration). Safe from any thread.
namespace FontMetrics {

// Not monospaced: the system font at the size and weight. Monospaced: the chrome face at the
// size whatever the weight (it has one), else the system's fixed-width face at the weight.
QFont font(double size, QFont::Weight weight, bool mono);

} // namespace FontMetrics

} // namespace tolvane
