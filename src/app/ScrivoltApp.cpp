#include "app/ScrivoltApp.h"

#include "app/AppSettings.h"
#include "app/SessionAssembly.h"
#include "design/Appearance.h"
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
    // Style and palette before anything is shown; from here on it follows the stored appearance
    // and the desktop's scheme.
    Appearance::shared();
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

namespace {
// Qt draws an X11 tray icon in a widget of its own and gives no call to name it; the tray's
// spoken name comes from that widget's accessible name.
constexpr const char* kTrayWidgetClass = "QSystemTrayIconSys";
} // namespace

void ScrivoltApp::updateStatusTitle()
{
    const QString title = m_session->accessibilityTitle();
    m_statusItem.setToolTip(title);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), kTrayWidgetClass) == 0)
            widget->setAccessibleName(title);
    }
}

bool ScrivoltApp::hasVisibleWindows()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
        return w->isVisible() && qstrcmp(w->metaObject()->className(), kTrayWidgetClass) != 0;
    });
}

int ScrivoltApp::exec()
{
    m_statusItem.show();
    updateStatusTitle(); // the tray's widget exists once the item is shown
    m_instance.listen([this] { m_delegate.applicationShouldHandleReopen(hasVisibleWindows()); });
    QTimer::singleShot(0, this, [this] { m_delegate.applicationDidFinishLaunching(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate.applicationWillTerminate(); });
    QCoreApplication::exec();
    return 0;
}

} // namespace tolvane
