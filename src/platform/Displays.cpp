#include "platform/Displays.h"

#include "platform/Platform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace tolvane {

quint32 displayIDOfScreen(const QScreen* screen)
{
    if (!screen || !Platform::isInstalled())
        return 0;
    const auto& displays = Platform::current().displays;
    return displays ? displays->displayID(screen) : 0;
}

QScreen* screenWithDisplayID(quint32 display)
{
    if (display == 0)
        return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (displayIDOfScreen(screen) == display)
            return screen;
    }
    return nullptr;
}

QScreen* screenUnderMouse()
{
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

} // namespace tolvane
