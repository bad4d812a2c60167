/*
 * Picks a tray glyph colour that can be read against the panel, using the WCAG contrast formula.
 */
#include "app/TrayIconTint.h"

#include <cmath>

namespace tolvane::TrayIconTint {

namespace {
// Turns a gamma-encoded sRGB channel between 0 and 1 into linear light, which the weighted sum in
// luminance needs.
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
} // namespace

double luminance(const QColor& color)
{
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger luminance first makes the argument order irrelevant. White on black gives
    // 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor choose(const std::optional<QColor>& trayForeground, const std::optional<QColor>& panel,
    const std::optional<ColorScheme>& desktopScheme)
{
    if (trayForeground && trayForeground->isValid())
        return trayForeground->toRgb();
    const QColor light = QColor::fromRgba(lightForm);
    const QColor dark = QColor::fromRgba(darkForm);
    // On a black panel the light form reaches about 18.8 and the dark form 1, so light wins. A tie
    // also goes to light, and an invalid panel colour falls through to the scheme.
    if (panel && panel->isValid())
        return contrastRatio(light, *panel) >= contrastRatio(dark, *panel) ? light : dark;
    if (desktopScheme)
        return *desktopScheme == ColorScheme::dark ? light : dark;
    return light;
}

} // namespace tolvane::TrayIconTint
