#pragma once

#include "platform/FocusedElementProbe.h"

namespace tolvane {

// The focused element through AT-SPI2. Many X11 applications report no accessible focus at all,
// so an unreachable accessibility bus, a failed call, a slow answer and "no focused accessible"
// are all unavailable here (the paste goes ahead); only a reported focus has a role. AT-SPI
// roles are mapped onto the names the focus rules know.
class LinuxFocusedElementProbe final : public FocusedElementProbe {
public:
    // The longest a probe may take before it gives up (the paste decision waits for it).
    explicit LinuxFocusedElementProbe(int budgetMs = 300);

    Answer focusedElement() override;

private:
    int m_budgetMs;
};

} // namespace tolvane
