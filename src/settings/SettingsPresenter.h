#pragma once

#include "design/ScreenFit.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRoot.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <optional>

namespace tolvane {

// The one presenter of the settings window, alive for the whole process. It builds the window
// the first time it is needed (closing it only hides it), brings it forward, optionally on a
// page, and keeps its level in line with "keep the window on top". GUI thread only.
class SettingsPresenter {
public:
    static constexpr QSize initialSize { 1040, 700 };
    static constexpr QSize minimumSize { 980, 600 };

    static SettingsPresenter& shared();

    // The settings window once it has been created.
    QWidget* window() const { return m_window; }
    // Holds a window built elsewhere (tests of the window buttons).
    void setWindow(QWidget* window) { m_window = window; }
    // The root of the window this presenter built; none before.
    SettingsRoot* root() const { return m_root; }
    // The window, built on the first call: "tolvane", 1040 × 700, at least 980 × 600, centred on
    // its screen, frameless with the app's own title strip; neither shown nor activated. A screen
    // smaller than that gets a window as large as its available area. A window closed or
    // minimised since is first brought inside the available area of its screen (the primary
    // one when it is on none), at most as large; so is a shown window moved to another screen,
    // keeping its size in points.
    QWidget* ensureWindow();
    // Shows the window in front, activated, and announces it; with a page, switches to it.
    void show(std::optional<SettingsPage> page = std::nullopt);
    // A frame the window had, on a screen's available area: no larger than the area and inside it.
    static QRect frameWithin(const QRect& frame, const QRect& available);
    // The same frame with the window's limits there: at least 980 × 600 where the area allows.
    static WindowFit fitWithin(const QRect& frame, const QRect& available);
    // Floating while "keep the window on top" is on, else normal; nothing without a window.
    void applyWindowLevel();
    bool isWindowKey() const;

    // The page the window shows when its root next appears or hears the request.
    std::optional<SettingsPage>& pendingPage() { return m_pendingPage; }

private:
    void keepOnScreen(QWidget* window);

    QPointer<QWidget> m_window;
    QPointer<SettingsRoot> m_root;
    std::optional<SettingsPage> m_pendingPage;
};

} // namespace tolvane
