#pragma once

#include "platform/FocusedElementProbe.h"

#include <atomic>

namespace tolvane {

// The focused element through AT-SPI2. Many X11 applications report no accessible focus at all,
// so an unreachable accessibility bus, a failed call, a slow answer and "no focused accessible"
// are all unavailable here (the paste goes ahead); only a reported focus has a role. AT-SPI
// roles are mapped onto the names the focus rules know.
class LinuxFocusedElementProbe final : public FocusedElementProbe {
public:
    // The longest a probe may walk before it gives up. Once the accessibility bus or its
    // registry is found missing, probes answer unavailable without asking until recheckMs have
    // passed, then ask again (the bus may have been started since).
    explicit LinuxFocusedElementProbe(int budgetMs = 50, int recheckMs = 5000);

    Answer focusedElement() override;
    bool knownUnavailable() const override;
    // One look whose answer is dropped: it connects, learns the registry and fills libatspi's
    // caches of the applications as a paste's look would.
    void warmUp() override;

private:
    void noteRegistry(bool reachable);

    int m_budgetMs;
    int m_recheckMs;
    // When the registry was last found missing (monotonic ms), or -1 while it answers.
    std::atomic<qint64> m_missingSince = -1;
};

} // namespace tolvane
