/*
 * Asks the installed platform's desktop settings first, then its stored defaults; with no platform
 * installed the answer is false.
 */
#include "design/ReduceMotion.h"

#include "platform/DesktopSettings.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

namespace tolvane {

bool reduceMotionEnabled()
{
    if (!Platform::isInstalled())
        return false;
    const Platform& platform = Platform::current();
    // A missing or false desktop setting doesn't settle it: the stored switch is still asked.
    if (platform.desktopSettings && platform.desktopSettings->reduceMotionEnabled())
        return true;
    return platform.defaults && platform.defaults->boolValue(QStringLiteral("QXReduceMotion"));
}

} // namespace tolvane
