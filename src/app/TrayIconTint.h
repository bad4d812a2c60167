#pragma once

#include "platform/DesktopSettings.h"

#include <QColor>
#include <optional>

namespace tolvane {

// The colour the status item's glyph is drawn in. Trays draw an icon as it comes (they do not
// recolour a mask), so the glyph must itself stand out from the panel behind it.
namespace TrayIconTint {

// The two forms: a light glyph for dark panels, a dark one for light panels.
inline constexpr QRgb lightForm = 0xFFF2F2F2;
inline constexpr QRgb darkForm = 0xFF000000;

// WCAG relative luminance (0 black … 1 white) and the contrast ratio of two colours (1 … 21).
double luminance(const QColor& color);
double contrastRatio(const QColor& a, const QColor& b);

// The tray's own foreground when it names one; else the form that stands out more from the
// panel's colour; else, with no panel colour, the form for the desktop's scheme. With none of
// these the light form: panels are dark more often than not (a dark top bar even under a light
// scheme).
QColor choose(const std::optional<QColor>& trayForeground, const std::optional<QColor>& panel,
    const std::optional<ColorScheme>& desktopScheme);

} // namespace TrayIconTint

} // namespace tolvane
