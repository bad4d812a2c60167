#pragma once

#include <QString>
#include <QUrl>

namespace tolvane {

// Where the app's releases are published. None yet: while it is empty, whatever would open it
// is disabled.
inline constexpr const char* kReleasePageURL = "";
// The release page's address; empty while there is none.
QUrl releasePageURL();

// The version shown to users: the application's version, "1.0.1" when it has none.
QString appShortVersion();
// The build number: the one compiled in (TOLVANE_BUILD_NUMBER), "10" when there is none.
QString appBuildNumber();

} // namespace tolvane
