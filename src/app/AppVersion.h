#pragma once

#include <QString>

namespace tolvane {

// The version shown to users: the application's version, "1.0.1" when it has none.
QString appShortVersion();
// The build number: the one compiled in (TOLVANE_BUILD_NUMBER), "10" when there is none.
QString appBuildNumber();

} // namespace tolvane
