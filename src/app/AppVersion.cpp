/*
 * Reads the version from QCoreApplication at each call, so a call made before it is set gets the
 * fallback, while the build number is fixed at compile time.
 */
#include "app/AppVersion.h"

#include <QCoreApplication>

namespace tolvane {

QString appShortVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.1") : version;
}

QString appBuildNumber()
{
#ifdef TOLVANE_BUILD_NUMBER
    const QString build = QStringLiteral(TOLVANE_BUILD_NUMBER);
    if (!build.isEmpty())
        return build;
#endif
    return QStringLiteral("10");
}

QUrl releasePageURL()
{
    static const QUrl url(QString::fromUtf8(kReleasePageURL));
    return url;
}

} // namespace tolvane
