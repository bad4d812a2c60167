#pragma once

#include "app/SettingsEnums.h"
#include "documents/AnnotationTool.h"
#include "input/SessionModifier.h"

#include <QString>
#include <optional>
#include <vector>

namespace tolvane {

// The Appearance page's texts and sample values, without widgets.
namespace AppearanceModel {

// "Default", "Compact", "Minimal", "Hidden".
QString islandStyleName(IslandStyle style);
QString islandStyleDescription(IslandStyle style);
// The symbol on a tool's button, and its name for the tooltip.
QString toolSymbol(AnnotationTool tool);
QString toolName(AnnotationTool tool);
// The "Defaults" footer, from the two hold keys.
QString defaultsFooter(SessionModifier screenshotKey, std::optional<SessionModifier> annotateKey);
// The previews' fixed waveform: 40 levels |sin(0.55 i)| · 0.85 + 0.05.
const std::vector<double>& previewLevels();

} // namespace AppearanceModel

} // namespace tolvane
