/*
 * Gives fonts by size, weight and kind, proportional or fixed-width, and keeps them through
 * keptFont until the fonts change.
 */
#include "design/FontMetrics.h"

#include "design/ChromeFont.h"

#include <QFontDatabase>

namespace tolvane::FontMetrics {

namespace {

QFont makeFont(double size, QFont::Weight weight, bool mono)
{
    QFont font;
    if (mono) {
        const QString face = chromeFaceFamily();
        if (!face.isEmpty()) {
            font = QFont(face);
            // The requested weight is ignored for the chrome face and counts only for the system
            // face that stands in for it.
            font.setWeight(QFont::Normal);
        } else {
            font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            font.setWeight(weight);
        }
        font.setStyleHint(QFont::Monospace);
        font.setItalic(false);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setWeight(weight);
    }
    // Sized last, because the branches above replace the whole font.
    setFontSizePx(font, size);
    return font;
}

// keptFont takes a plain function pointer with size and weight, so the mono choice needs a
// function for each value.
QFont makeMono(double size, int weight)
{
    return makeFont(size, QFont::Weight(weight), true);
}

QFont makeProportional(double size, int weight)
{
    return makeFont(size, QFont::Weight(weight), false);
}

} // namespace

QFont font(double size, QFont::Weight weight, bool mono)
{
    return detail::keptFont(mono ? 3 : 2, size, int(weight), mono ? makeMono : makeProportional);
}

} // namespace tolvane::FontMetrics
