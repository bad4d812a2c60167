#pragma once

#include "platform/Platform.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace tolvane {

// The real platform of a Linux desktop session.
std::shared_ptr<Platform> makeLinuxPlatform(const QStringList& arguments);

// Calls onTerminate on the GUI thread when SIGTERM or SIGINT arrives.
void installTerminationHandler(std::function<void()> onTerminate);

} // namespace tolvane
