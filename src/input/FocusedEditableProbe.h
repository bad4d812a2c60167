#pragma once

#include "platform/FocusedElementProbe.h"

namespace tolvane {

// Whether the focused element of the frontmost application takes text. Only a definite
// notEditable keeps the result from being pasted. A terminal takes text too, but pastes with
// Control+Shift+V: Control+V means something else there.
enum class FocusedEditability { editable, notEditable, unknown, terminal };

class FocusedEditableProbing {
public:
    virtual ~FocusedEditableProbing() = default;
    virtual FocusedEditability probe() = 0;
};

// Asks the platform's accessibility interface.
class SystemFocusedEditableProbe final : public FocusedEditableProbing {
public:
    FocusedEditability probe() override;

    // The role a platform reports for a terminal emulator's screen.
    static constexpr const char* terminalRole = "terminal";

    // The rules, first match wins: a terminal; a text role, an editable flag, a selection range, a
    // settable value on a role that sounds like text; a known non-text role is not editable; else
    // unknown.
    static FocusedEditability classify(const FocusedElementProbe::Element& element);
};

} // namespace tolvane
