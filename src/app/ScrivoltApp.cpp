#include "app/ScrivoltApp.h"

#include "app/AppSettings.h"
#include "app/SessionAssembly.h"
#include "input/HotkeyCenter.h"
#include "session/SessionController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace tolvane {

ScrivoltApp::ScrivoltApp()
{
    AppSettings& settings = AppSettings::shared();
    settings.setHotkeyCenter(&HotkeyCenter::shared());
    m_session = makeSessionController(settings);
    SessionController::installShared(m_session.get());

    QIcon icon(QStringLiteral(":/MenuBarIcon.svg"));
    icon.setIsMask(true); // a template image: the tray tints it
    m_statusItem.setIcon(icon);
    updateStatusTitle();
    connect(m_session.get(), &SessionController::phaseChanged, this, &ScrivoltApp::updateStatusTitle);
}

ScrivoltApp::~ScrivoltApp()
{
    // The shared controller must not outlive the closures that look it up.
    HotkeyCenter::shared().onActivation = nullptr;
    HotkeyCenter::shared().handler = nullptr;
    HotkeyCenter::shared().cancelHandler = nullptr;
    SessionController::installShared(nullptr);
}

void ScrivoltApp::updateStatusTitle() { m_statusItem.setToolTip(m_session->accessibilityTitle()); }

bool ScrivoltApp::hasVisibleWindows()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
        return w->isVisible() && qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0;
    });
}

int ScrivoltApp::exec()
{
    m_statusItem.show();
    m_instance.listen([this] { m_delegate.applicationShouldHandleReopen(hasVisibleWindows()); });
    QTimer::singleShot(0, this, [this] { m_delegate.applicationDidFinishLaunching(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate.applicationWillTerminate(); });
    QCoreApplication::exec();
    return 0;
}

} // namespace tolvane
