#pragma once

#include <QPointer>
#include <QWidget>

namespace tolvane {

// The one presenter of the settings window. The window itself is not built yet: ensureWindow
// answers none, so start-up and reopen bring nothing forward.
class SettingsPresenter {
public:
    static SettingsPresenter& shared();

    // The settings window once it has been created.
    QWidget* window() const { return m_window; }
    // Holds a window built elsewhere (its builder, tests).
    void setWindow(QWidget* window) { m_window = window; }
    // The window, built on first use; neither shown nor activated.
    QWidget* ensureWindow();
    // Floating while "keep the window on top" is on; nothing without a window.
    void applyWindowLevel();
    bool isWindowKey() const;

private:
    QPointer<QWidget> m_window;
};

} // namespace tolvane
