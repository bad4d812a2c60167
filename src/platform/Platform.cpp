/*
 * Holds the process's one Platform in a function-local static; install() has to come before
 * current(), which otherwise throws.
 */
#include "platform/Platform.h"

#include <QtGlobal>
#include <stdexcept>

namespace tolvane {

namespace {
std::shared_ptr<Platform>& installed()
{
    static std::shared_ptr<Platform> platform;
    return platform;
}
} // namespace

Platform& Platform::current()
{
    auto& p = installed();
    if (!p)
        throw std::logic_error("no Platform installed");
    return *p;
}

void Platform::install(std::shared_ptr<Platform> platform)
{
    // Releases the previous Platform here, so references kept from an earlier current() may
    // dangle.
    installed() = std::move(platform);
}

bool Platform::isInstalled()
{
    return installed() != nullptr;
}

bool isAutomatedTestRun()
{
    return qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
}

} // namespace tolvane
