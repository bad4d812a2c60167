/*
 * Imitates hotkey registration for settings tests: switching history on registers the current
 * chord, and switching it off clears it.
 */
#pragma once

#include "app/AppSettings.h"

#include <vector>

namespace tolvane::test {

// A clipboard-history controller that registers the settings' clipboard chord when switched on.
class FakeSettingsClipboardHistory : public SettingsClipboardHistory {
public:
    // The settings are borrowed and must outlive this object; with null, switching on registers
    // nothing.
    explicit FakeSettingsClipboardHistory(const AppSettings* settings = nullptr) : settings(settings) { }
    bool registerHotKey(const HotkeyChord& chord) override
    {
        // Counted before the refusal, so refused attempts show too; a refusal leaves any earlier
        // chord registered.
        ++registerCalls;
        if (refuse)
            return false;
        registered = chord;
        return true;
    }
    void setHistoryEnabled(bool enabled) override
    {
        if (!enabled)
            registered.reset();
        else if (settings)
            registerHotKey(settings->clipboardChord());
    }

    const AppSettings* settings;
    bool refuse = false;
    std::optional<HotkeyChord> registered;
    int registerCalls = 0;
};

} // namespace tolvane::test
