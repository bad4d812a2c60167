#pragma once

#include "diagnostics/LaunchHarnesses.h"

#include <QRect>
#include <functional>
#include <optional>

namespace tolvane {

class AppSettings;

// Runs the launch sequence, answers reopen requests and tears the app down at quit. It keeps no
// state of its own beyond a look at the status item: it wires the shared instances of the other areas together in a fixed order.
// GUI thread only.
class AppDelegate {
public:
    // Whether the status item's icon is on screen in a tray (none without a tray); the
    // application object that owns the item sets it. The launch measurement asks it.
    std::function<std::optional<bool>()> statusItemShown;
    // The status item's icon frame in global coordinates; empty without a tray or when the tray
    // does not tell its place. Set by the same owner; the clipboard panel opens near it.
    std::function<QRect()> statusItemFrame;

    void applicationDidFinishLaunching();
    // Always answers true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationWillTerminate();

    // Installed as AppSettings::onAppChange: the settings window's level, then the activation policy.
    static void applyAppChange();
    static void applyActivationPolicy(const AppSettings& settings);

    // How long after launch the chosen speech engine is asked to load its model.
    static constexpr int warmUpDelayMs = 450;
    static constexpr int verifyNavDelayMs = 2500;

    // How the launch measurement sees the status item, the settings window and the model.
    PerfSuite::LaunchWindows perfLaunchWindows() const;

    // Brings the settings window forward without choosing a page.
    static void showSettingsWindow();
    // Drops any onboarding window and brings a freshly built one forward.
    static void showFreshOnboardingWindow();
};

} // namespace tolvane
