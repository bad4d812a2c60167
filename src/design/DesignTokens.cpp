/*
 * Gives the design tokens their run-time side: a colour in the current scheme, the named fonts,
 * and colours read from hex text. Colours ask the shared Appearance at each call, and fonts come
 * from the kept ones in ChromeFont, so neither holds on to an old scheme or face.
 */
#include "design/DesignTokens.h"

#include "design/Appearance.h"
#include "design/ChromeFont.h"

#include <QGuiApplication>
#include <QPalette>

namespace tolvane {

QColor DynamicColor::current() const
{
    return resolve(Appearance::shared().scheme());
}

namespace InkFont {
QFont display() { return chromeFont(22); }
QFont label() { return chromeFont(11); }
QFont title() { return chromeFont(13); }
QFont hero() { return chromeFont(28); }
QFont mono13() { return monoFont(13); }
QFont mono11() { return monoFont(11); }
QFont statusBar() { return chromeFont(11); }
QFont button() { return chromeFont(11); }
QFont value() { return chromeFont(12); }
QFont keycapCompact() { return chromeFont(11); }
QFont badge() { return chromeFont(11); }
QFont tab() { return chromeFont(11); }
QFont small() { return chromeFont(11); }
} // namespace InkFont

std::optional<QColor> parseHexColor(QStringView text)
{
    QStringView digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits = digits.mid(1);
    // Only one # is removed, so "##12345" passes this length test and fails at its second #;
    // "#FFF" is refused here.
    if (digits.size() != 6)
        return std::nullopt;
    unsigned value = 0;
    for (QChar c : digits) {
        int nibble;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            nibble = c.unicode() - '0';
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            nibble = c.unicode() - 'a' + 10;
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            nibble = c.unicode() - 'A' + 10;
        else
            return std::nullopt;
        // Each digit moves the earlier ones up four bits: "1A2B3C" ends as 0x1A2B3C, which splits
        // into 26, 43 and 60.
        value = value << 4 | unsigned(nibble);
    }
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QColor colorFromHex(QStringView text)
{
    if (const auto color = parseHexColor(text))
        return *color;
    // The palette belongs to the GUI application; without one the answer is black.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::WindowText);
    return Qt::black;
}

QColor windowBackgroundColor(ColorScheme scheme)
{
    // These values repeat Ink::canvas and must change together with it.
    return colorFromHex(scheme == ColorScheme::dark ? u"#2C2C2E" : u"#FFFFFF");
}

} // namespace tolvane
