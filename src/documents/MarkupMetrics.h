#pragma once

namespace tolvane {

// Geometry of marks and of region capture, in display points.
namespace MarkupMetrics {

inline constexpr double penWidth = 7;
inline constexpr double highlighterWidth = 32;
// Rectangle outlines, and an arrow's shaft at full arrow size.
inline constexpr double lineWidth = 6;
// Semibold point size of annotation text; also measures the stored bounds of text marks.
inline constexpr double textSize = 22;
// What every caller passes to AnnotationShape::hasContent.
inline constexpr double minimumExtent = 4;
inline constexpr double arrowHeadLength = 18;
inline constexpr double arrowHeadWidth = 14;
// From the text-entry box's top-left corner to its text.
inline constexpr double textInsetX = 8;
inline constexpr double textInsetY = 4;
// A press with the capture key held becomes a region selection once the pointer has moved this far.
inline constexpr double captureDragThreshold = 6;
// A selected region is captured only when both sides reach this.
inline constexpr double minimumCaptureSize = 4;

} // namespace MarkupMetrics

} // namespace tolvane
