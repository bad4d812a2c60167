#include "platform/Displays.h"

#include "platform/Platform.h"

namespace tolvane {

quint32 displayIDOfScreen(const QScreen* screen)
{
    if (!screen || !Platform::isInstalled())
        return 0;
    const auto& displays = Platform::current().displays;
    return displays ? displays->displayID(screen) : 0;
}

} // namespace tolvane
