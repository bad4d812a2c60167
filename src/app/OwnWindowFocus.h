#pragma once

#include "input/FocusedEditableProbe.h"

#include <optional>

namespace tolvane {

// The focused-field answer for the app's own windows, from Qt's focus widget: when one of them
// is active (an alert, the settings window), a text editor in it takes text and anything else
// (an alert's button) does not; none when no window of the app is active or off the GUI thread.
// The accessibility probe answers for other applications.
namespace OwnWindowFocus {

std::optional<FocusedEditability> editability();
// Hands the answer to the system's focused-field probe.
void install();

} // namespace OwnWindowFocus

} // namespace tolvane
