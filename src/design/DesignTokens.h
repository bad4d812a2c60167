#pragma once

#include "platform/DesktopSettings.h"

#include <QColor>
#include <QFont>
#include <QStringView>

namespace tolvane {

// A colour with one value for each scheme, resolved each time it paints so a window follows the
// scheme it is shown in.
struct DynamicColor {
    QRgb light;
    QRgb dark;

    constexpr QRgb rgb(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    QColor resolve(ColorScheme scheme) const { return QColor::fromRgba(rgb(scheme)); }
    // In the scheme the app paints in now (Appearance::shared()); GUI thread.
    QColor current() const;

    // The same colours with their alpha multiplied by the opacity (a tab's accent as a wash).
    constexpr DynamicColor withOpacity(qreal opacity) const
    {
        return { scaleAlpha(light, opacity), scaleAlpha(dark, opacity) };
    }

    constexpr bool operator==(const DynamicColor&) const = default;

private:
    static constexpr QRgb scaleAlpha(QRgb rgba, qreal opacity)
    {
        const qreal a = qAlpha(rgba) * opacity;
        return qRgba(qRed(rgba), qGreen(rgba), qBlue(rgba), int(a + 0.5));
    }
};

namespace detail {
constexpr QRgb opaque(unsigned hex) { return 0xFF000000u | hex; }
constexpr DynamicColor pair(unsigned light, unsigned dark) { return { opaque(light), opaque(dark) }; }
constexpr DynamicColor same(unsigned hex) { return pair(hex, hex); }
// A grey level (0 black, 255 white) at an alpha of 0–255.
constexpr QRgb grey(int level, int alpha) { return qRgba(level, level, level, alpha); }
} // namespace detail

// The design tokens every window, panel and page is painted from: colours, measures (points,
// that is logical pixels) and fonts.
namespace Ink {
using detail::pair;
using detail::same;

inline constexpr DynamicColor canvas = pair(0xFFFFFF, 0x2C2C2E);
inline constexpr DynamicColor ink = pair(0x000000, 0xF2F2F2);
inline constexpr DynamicColor rule = pair(0xC0C0C0, 0x4A4A4E);
inline constexpr DynamicColor wash = pair(0xF0F0F0, 0x353538);
inline constexpr DynamicColor inkSecondary = pair(0x666666, 0xA8A8AD);
inline constexpr DynamicColor inkTertiary = pair(0x999999, 0x7A7A80);
inline constexpr DynamicColor listSelection = pair(0xE6E6E6, 0x454548);
inline constexpr DynamicColor listHover = pair(0xF0F0F0, 0x3F3F42);
inline constexpr DynamicColor paper = pair(0xFFFFFF, 0x3A3A3D);
// Nothing: a plain control drawn over a face of ours.
inline constexpr DynamicColor clear = { 0, 0 };
inline constexpr DynamicColor cardFill = pair(0xFFFFFF, 0x353538);
inline constexpr DynamicColor buttonFill = pair(0x000000, 0xF2F2F2);
inline constexpr DynamicColor buttonLabel = pair(0xFFFFFF, 0x2C2C2E);
inline constexpr DynamicColor inkDimmed = pair(0x000000, 0xA8A8AD);
inline constexpr DynamicColor border = pair(0x000000, 0xF2F2F2);
inline constexpr DynamicColor markFace = pair(0xFFFFFF, 0x3A3A3D);
inline constexpr DynamicColor markInk = pair(0x000000, 0xF2F2F2);
inline constexpr DynamicColor markBlock = pair(0x000000, 0xF2F2F2);
inline constexpr DynamicColor markBlockText = pair(0xFFFFFF, 0x3A3A3D);
inline constexpr DynamicColor paneShadow = pair(0x000000, 0xF2F2F2);
inline constexpr DynamicColor black = same(0x000000);
inline constexpr DynamicColor white = same(0xFFFFFF);
inline constexpr DynamicColor red = same(0xED1C24);
inline constexpr DynamicColor yellow = same(0xFFF200);
inline constexpr DynamicColor green = same(0x22B14C);
inline constexpr DynamicColor blue = same(0x3F48CC);
inline constexpr DynamicColor cyan = same(0x00A2E8);
inline constexpr DynamicColor lime = same(0xB5E61D);
inline constexpr DynamicColor tabRed = pair(0xED1C24, 0xFF5A5F);
inline constexpr DynamicColor tabPurple = pair(0xA349A4, 0xC46BC5);
inline constexpr DynamicColor tabBlue = pair(0x3F48CC, 0x6B73E0);
inline constexpr DynamicColor tabOrange = pair(0xFF7F27, 0xFF9A4D);
inline constexpr DynamicColor tabGreen = pair(0x22B14C, 0x3FD06A);
inline constexpr DynamicColor tabTeal = pair(0x008080, 0x2AA8A8);
inline constexpr DynamicColor tabPink = pair(0xFFAEC9, 0xFFC0D6);
inline constexpr DynamicColor scrollTrack = pair(0xC3C3C3, 0x66666B);
// Text on a row lit by a search jump (yellow at 0.55 over the page): in dark the page's light
// inks stand on it at 1:1 to 2:1, these at 8:1 and 5:1.
inline constexpr DynamicColor litInk = same(0x000000);
inline constexpr DynamicColor litInkSecondary = pair(0x666666, 0x333333);

// The hover wash: black at 0.05 on light, white at 0.07 on dark (alphas 13 and 18 of 255); on
// the inverted face of the primary button white at 0.16 and black at 0.10 (41 and 26).
inline constexpr DynamicColor hoverWash = { detail::grey(0, 13), detail::grey(255, 18) };
inline constexpr DynamicColor primaryHoverWash = { detail::grey(255, 41), detail::grey(0, 26) };
// How far a hovered surface rises.
inline constexpr qreal hoverLift = 1;

inline constexpr DynamicColor fieldFill = paper;
inline constexpr DynamicColor keycapFace = paper;
inline constexpr DynamicColor stripCellFill = paper;
inline constexpr DynamicColor stripCellInk = ink;
inline constexpr DynamicColor recording = red;
inline constexpr DynamicColor success = green;
inline constexpr DynamicColor danger = red;

// The same in both schemes: the checkered scroller thumb.
inline constexpr QRgb checkerLightA = detail::opaque(0xFFFFFF);
inline constexpr QRgb checkerLightB = detail::opaque(0xD4D4D4);
inline constexpr QRgb checkerDarkA = detail::opaque(0x8E8E93);
inline constexpr QRgb checkerDarkB = detail::opaque(0x5C5C60);

inline constexpr qreal cardRadius = 2;
inline constexpr qreal tileRadius = 2;
inline constexpr qreal controlRadius = 2;
inline constexpr qreal fieldRadius = 2;
inline constexpr qreal keycapRadius = 2;
inline constexpr qreal lineWidth = 2;
inline constexpr qreal paneDepth = 3;
inline constexpr qreal space4 = 4;
inline constexpr qreal space8 = 8;
inline constexpr qreal space12 = 12;
inline constexpr qreal space16 = 16;
inline constexpr qreal space24 = 24;
inline constexpr qreal space32 = 32;
inline constexpr qreal tabHeight = 30;
inline constexpr qreal tabGap = 6;
inline constexpr qreal pageTopPadding = 28;
inline constexpr qreal pageSidePadding = 36;
inline constexpr qreal pageBottomPadding = 36;
inline constexpr qreal pageMaxWidth = 920;
inline constexpr qreal statusBarHeight = 32;
inline constexpr qreal titleStripHeight = 40;
inline constexpr qreal scrollRailWidth = 10;
inline constexpr qreal scrollThumbMinLength = 24;
inline constexpr qreal checkerCell = 2;
inline constexpr qreal scrollGap = 4;
inline constexpr qreal scrollGutter = scrollGap + scrollRailWidth;

inline constexpr qreal cardLineWidth = lineWidth;
inline constexpr qreal tileLineWidth = lineWidth;
inline constexpr qreal chromePaneDepth = paneDepth;
inline constexpr qreal sectionSpacing = space32;
inline constexpr qreal sectionInnerSpacing = space12;
inline constexpr qreal labelSpacing = space8;
inline constexpr qreal rowPaddingH = space16;
inline constexpr qreal rowPaddingV = space12;
inline constexpr qreal tilePadding = space24;
inline constexpr qreal cardPadding = space16;
} // namespace Ink

// Font tokens: built once and kept (chromeFont, monoFont) until the fonts change, so a font is
// never kept from before the chrome face was registered.
namespace InkFont {
QFont display(); // chrome 22
QFont label(); // chrome 11
QFont title(); // chrome 13
QFont hero(); // chrome 28
QFont mono13(); // system fixed-width 13, regular
QFont mono11(); // system fixed-width 11, regular
QFont statusBar(); // chrome 11
QFont button(); // chrome 11
QFont value(); // chrome 12
QFont keycapCompact(); // chrome 11
QFont badge(); // chrome 11
QFont tab(); // chrome 11
QFont small(); // chrome 11

inline QFont pageTitle() { return display(); }
inline QFont caption() { return label(); }
inline QFont metric() { return hero(); }
inline QFont rowTitle() { return title(); }
inline QFont buttonLarge() { return title(); }
inline QFont keycap() { return title(); }
inline QFont menuPanel() { return statusBar(); }
} // namespace InkFont

// The colour of a "#RRGGBB" text (blanks around it and either case allowed, the # optional);
// anything else gives the label colour (the palette's window text).
QColor colorFromHex(QStringView text);
// The parsed colour, or none: for callers that must tell a bad text apart.
std::optional<QColor> parseHexColor(QStringView text);
// The background of the app's windows in a scheme: the canvas colour, made afresh each call.
QColor windowBackgroundColor(ColorScheme scheme);

} // namespace tolvane
