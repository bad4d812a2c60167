#pragma once

#include <QString>
#include <optional>

namespace tolvane {

// What the accessibility interface tells about the element that has keyboard focus in the
// frontmost application. Roles use the names the focus rules know ("AXTextField", "AXButton" …);
// a platform maps its own roles onto them and passes other roles through under their own names.
class FocusedElementProbe {
public:
    struct Element {
        std::optional<QString> role;
        std::optional<bool> editable;
        std::optional<bool> valueSettable;
        bool hasSelectionRange = false;
    };

    enum class Outcome {
        unavailable, // not allowed to ask, no answer, or no way to know
        noFocusedElement, // the system says definitely that nothing has focus
        focused,
    };

    struct Answer {
        Outcome outcome = Outcome::unavailable;
        Element element;
    };

    virtual ~FocusedElementProbe() = default;
    // Synchronous and quick: the paste decision waits for it.
    virtual Answer focusedElement() = 0;
};

} // namespace tolvane
