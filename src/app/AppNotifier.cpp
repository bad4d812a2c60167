/*
 * Hands out one process-wide notifier, built on the first call.
 */
#include "app/AppNotifier.h"

namespace tolvane {

AppNotifier& AppNotifier::shared()
{
    static AppNotifier notifier;
    return notifier;
}

} // namespace tolvane
