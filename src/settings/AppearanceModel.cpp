/*
 * Turns the Appearance page's enum values and hold keys into display text, and builds the sample
 * waveform for its previews. The functions keep no state apart from the waveform table, which is
 * made on first use and shared from then on. The enum lookups are switches without a default, so a
 * compiler can warn about an enumerator left out; a value outside the cases gives an empty string.
 */
#include "settings/AppearanceModel.h"

#include <cmath>

namespace tolvane::AppearanceModel {

QString islandStyleName(IslandStyle style)
{
    switch (style) {
    case IslandStyle::classic:
        return QStringLiteral("Default");
    case IslandStyle::compact:
        return QStringLiteral("Compact");
    case IslandStyle::minimal:
        return QStringLiteral("Minimal");
    case IslandStyle::hidden:
        return QStringLiteral("Hidden");
    }
    return {};
}

QString islandStyleDescription(IslandStyle style)
{
    switch (style) {
    case IslandStyle::classic:
        return QStringLiteral("Record square, timer, and waveform — the everyday size");
    case IslandStyle::compact:
        return QStringLiteral("Same layout, tighter height and type");
    case IslandStyle::minimal:
        return QStringLiteral("Waveform only");
    case IslandStyle::hidden:
        return QStringLiteral("No bar while you record");
    }
    return {};
}

// Gives the name of a symbol, not wording for the reader; that comes from toolName(), so a new
// tool needs a case in both.
QString toolSymbol(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::pen:
        return QStringLiteral("pencil.tip");
    case AnnotationTool::highlighter:
        return QStringLiteral("highlighter");
    case AnnotationTool::arrow:
        return QStringLiteral("arrow.up.right");
    case AnnotationTool::rectangle:
        return QStringLiteral("rectangle");
    case AnnotationTool::text:
        return QStringLiteral("character.cursor.ibeam");
    }
    return {};
}

QString toolName(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::pen:
        return QStringLiteral("Pen");
    case AnnotationTool::highlighter:
        return QStringLiteral("Highlighter");
    case AnnotationTool::arrow:
        return QStringLiteral("Arrow");
    case AnnotationTool::rectangle:
        return QStringLiteral("Rectangle");
    case AnnotationTool::text:
        return QStringLiteral("Text");
    }
    return {};
}

QString defaultsFooter(SessionModifier screenshotKey, std::optional<SessionModifier> annotateKey)
{
    QString text = QStringLiteral("These tools show while you hold ") + SessionModifiers::displayName(screenshotKey);
    // Without an annotate key the sentence names the screenshot key alone.
    if (annotateKey)
        text += QStringLiteral(" or ") + SessionModifiers::displayName(*annotateKey);
    return text + QStringLiteral(". Drag captures the front window or modal.");
}

const std::vector<double>& previewLevels()
{
    static const std::vector<double> levels = [] {
        std::vector<double> values(40);
        // The absolute sine runs from 0 to 1, so the levels stay between 0.05 and 0.90 and none is
        // zero: i = 0 gives 0.05, i = 3 gives about 0.997 · 0.85 + 0.05 = 0.90.
        for (int i = 0; i < 40; ++i)
            values[std::size_t(i)] = std::abs(std::sin(0.55 * i)) * 0.85 + 0.05;
        return values;
    }();
    return levels;
}

} // namespace tolvane::AppearanceModel
