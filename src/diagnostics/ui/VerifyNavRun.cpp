/*
 * Drives the real settings window and clipboard panel through a chain of one-shot timers and
 * reports what it finds as lines and pictures. Each step looks at the state the previous one left
 * behind, then schedules the next, so the order is fixed: settings shown, settings hidden and
 * panel shown, key posted, result read, tray panel drawn, quit. Nothing is handed between steps
 * but the output folder and guarded widget pointers. The window lookups and the snapshot helper
 * sit outside the anonymous namespace, so other code can call them as well.
 */
#include "diagnostics/ui/VerifyNavRun.h"

#include "app/AppSettings.h"
#include "app/MainThread.h"
#include "app/UpdateController.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/panel/ClipboardHistoryPanelController.h"
#include "clipboard/panel/ClipboardHistoryView.h"
#include "diagnostics/SnapshotHarnesses.h"
#include "diagnostics/SyntheticKeys.h"
#include "diagnostics/ui/HarnessWindows.h"
#include "diagnostics/ui/SnapshotPicture.h"
#include "menubar/MenuBarPanelModel.h"
#include "menubar/QXMenuBarPanel.h"
#include "overlay/ChromePanel.h"
#include "session/SessionController.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsPresenter.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace tolvane::VerifyNavRun {

namespace {

// Waits in milliseconds between steps. No step waits for a signal that the one before it has
// finished, so each delay must cover the showing, painting or key handling it follows. Together
// they make a run last at least 800 + 800 + 1200 + 500 = 3300 ms.
constexpr int homeShownMs = 800;
constexpr int panelShownMs = 800;
constexpr int afterKeyMs = 1200;
constexpr int menuBuiltMs = 500;

void line(const QString& text) { writeHarnessLine(QStringLiteral("qxverify ") + text); }

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Null when the installed panel is of another class, so callers test the result before using it.
ClipboardHistoryPanelController* clipboardPanel()
{
    return dynamic_cast<ClipboardHistoryPanelController*>(&ClipboardHistoryController::shared().panel());
}

bool isTrayIconWindow(const QWidget* window)
{
    // Qt draws an X11 tray icon in a top-level widget of its own.
    return qstrcmp(window->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

void writeMenuBarPanel(const QString& path, QPointer<QWidget> host)
{
    // The panel may have been destroyed during the wait. The picture is then skipped, but "done"
    // is still written and the app still quits, so a run ends either way.
    if (host) {
        const QImage picture = grabPicture(host);
        if (!picture.isNull())
            line((writePictureIntoExistingFolder(picture, path) ? QStringLiteral("wrote ") : QStringLiteral("write failed ")) + path);
        delete host.data();
    }
    line(QStringLiteral("done"));
    QCoreApplication::quit();
}

// A fresh tray panel of its own, laid out at its fitting size and never mapped.
QWidget* buildMenuBarPanel()
{
    auto* model = new MenuBarPanelModel(SessionController::installed(), &AppSettings::shared(), &UpdateController::shared());
    auto* panel = new QXMenuBarPanel(model, 260);
    // The panel owns the model from here on, so deleting the panel after its picture frees both.
    model->setParent(panel);
    // Must be set before show(): the widget then counts as shown and gets laid out without
    // appearing on the screen.
    panel->setAttribute(Qt::WA_DontShowOnScreen);
    panel->resize(panel->sizeHint());
    panel->show();
    // Applies the layout now instead of when the event loop gets to the pending layout request.
    if (QLayout* layout = panel->layout())
        layout->activate();
    return panel;
}

// The settings window was hidden before the key was posted, so "settings visible=true" here means
// something has shown it again since.
void afterCommandComma(const QString& folder, QPointer<QWidget> found)
{
    QWidget* settings = SettingsPresenter::shared().window();
    line(QStringLiteral("settings visible=") + yesNo(settings && settings->isVisible()) + QStringLiteral(" panelVisible=")
        + yesNo(found && found->isVisible()));
    snapshotWindow(settings, folder + QStringLiteral("/nav-1-after-cmd-comma.png"));
    QPointer<QWidget> host = buildMenuBarPanel();
    runOnMainAfter(menuBuiltMs, [folder, host] { writeMenuBarPanel(folder + QStringLiteral("/menubar-panel.png"), host); });
}

void pressCommandComma(QWidget* window)
{
    // Into the focus widget of the window found: the panel's search field, where its key filter
    // takes it; another window gets it through the application's focus widget. Command is Control
    // here.
    const ClipboardHistoryPanelController* panel = clipboardPanel();
    QWidget* receiver = QApplication::focusWidget();
    if (panel && panel->view() && window == panel->panel())
        receiver = panel->view()->searchField();
    SyntheticKeys::postKey(receiver, Qt::Key_Comma, Qt::ControlModifier, QStringLiteral(","));
}

void findPanel(const QString& folder)
{
    QWidget* found = candidateWindow(SettingsPresenter::shared().window());
    line(QStringLiteral("panel visible=") + yesNo(found) + QStringLiteral(" key=") + yesNo(found == keyWindow()));
    if (found)
        pressCommandComma(found);
    // The key may close and destroy the window before the timer fires. The guarded pointer then
    // turns null, and panelVisible reads false.
    runOnMainAfter(afterKeyMs, [folder, window = QPointer<QWidget>(found)] { afterCommandComma(folder, window); });
}

void homeShown(const QString& folder)
{
    QWidget* settings = SettingsPresenter::shared().window();
    snapshotWindow(settings, folder + QStringLiteral("/nav-0-home.png"));
    // Hidden so that a later visible settings window can be put down to the key press.
    if (settings)
        settings->hide();
    ClipboardHistoryController::shared().panel().show();
    runOnMainAfter(panelShownMs, [folder] { findPanel(folder); });
}

} // namespace

void start(const QString& folder)
{
    SettingsPresenter::shared().show(SettingsPage::home);
    runOnMainAfter(homeShownMs, [folder] { homeShown(folder); });
}

QWidget* candidateWindow(const QWidget* settingsWindow)
{
    const ClipboardHistoryPanelController* panel = clipboardPanel();
    for (QWidget* window : visibleWindowsInOrder()) {
        if (window == settingsWindow || isTrayIconWindow(window))
            continue;
        // Tested before the focus flags, so the panel is accepted even if its window refuses the
        // focus.
        if (panel && window == panel->panel())
            return window;
        // The native window's flags are preferred; a widget that has no native window yet is
        // judged by its own.
        const QWindow* handle = window->windowHandle();
        const Qt::WindowFlags flags = handle ? handle->flags() : window->windowFlags();
        if (!flags.testFlag(Qt::WindowDoesNotAcceptFocus))
            return window;
    }
    return nullptr;
}

QWidget* keyWindow()
{
    const ClipboardHistoryPanelController* panel = clipboardPanel();
    if (panel && panel->isVisible() && panel->hasKeyboard())
        return panel->panel();
    return QApplication::activeWindow();
}

void snapshotWindow(QWidget* window, const QString& path)
{
    if (!window) {
        line(QStringLiteral("no window for ") + path);
        return;
    }
    const QImage picture = grabPicture(window);
    if (picture.isNull())
        return;
    line((writePictureIntoExistingFolder(picture, path) ? QStringLiteral("wrote ") : QStringLiteral("write failed ")) + path);
}

} // namespace tolvane::VerifyNavRun
