#pragma once

#include "platform/DesktopSettings.h"

namespace tolvane::test {

// Desktop settings a test sets; each change is announced as the real ones do.
class FakeDesktopSettings final : public DesktopSettings {
public:
    std::optional<ColorScheme> colorScheme() const override { return m_scheme; }
    bool reduceMotionEnabled() const override { return m_reduceMotion; }

    void setColorScheme(std::optional<ColorScheme> scheme)
    {
        m_scheme = scheme;
        Q_EMIT changed();
    }
    void setReduceMotion(bool on)
    {
        m_reduceMotion = on;
        Q_EMIT changed();
    }

private:
    std::optional<ColorScheme> m_scheme;
    bool m_reduceMotion = false;
};

} // namespace tolvane::test
