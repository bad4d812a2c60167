#pragma once

#include <QString>

class QWidget;

namespace tolvane::VerifyNavRun {

// The navigation walk: settings on Home, the clipboard panel, Ctrl+comma posted to it, the tray
// panel built off screen; a picture and "qxverify …" lines at each stage, then the app quits.
// Returns at once; the steps follow on timers.
void start(const QString& folder);

// The first visible window, in window-list order, that is neither the settings window nor the
// tray icon's and can take the keyboard: the clipboard panel can (its keyboard grab), others
// unless they refuse the focus. None without one.
QWidget* candidateWindow(const QWidget* settingsWindow);
// The window keys go to: the clipboard panel while it holds the keyboard, else the active one.
QWidget* keyWindow();
// Writes "qxverify no window for <path>" without a window; else the window with its title strip
// as a PNG and then "qxverify wrote <path>", or "qxverify write failed <path>".
void snapshotWindow(QWidget* window, const QString& path);

} // namespace tolvane::VerifyNavRun
