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
    // Synchronous and may block on other processes: callers run it off the GUI thread, one call
    // at a time, and stop waiting for it when it is slow.
    virtual Answer focusedElement() = 0;
    // True while the probe already knows it cannot answer (no accessibility bus or registry), so
    // a caller answers unavailable at once without asking; any thread may ask.
    virtual bool knownUnavailable() const { return false; }
    // Does ahead what the first answer of a process would pay for (reaching the accessibility
    // bus, learning whether its registry answers, the desktop's applications), so that answer is
    // as quick as later ones. Blocking like focusedElement(), and called on the probes' thread.
    virtual void warmUp() { }
};

} // namespace tolvane
