#pragma once

namespace tolvane {

// Installs, once, the accessibility of the painted controls: sliders and steppers with their
// value and increase/decrease actions, radio options with their checked state, the radio group
// as a named group and the menu picker with its shown label as value, and hides the drawn key
// symbol (its holder reads the text). The controls call it.
void installInkAccessibility();

} // namespace tolvane
