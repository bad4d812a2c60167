#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace tolvane::test {

// Points HOME and the XDG folders at fresh folders under root: config, data, cache, runtime
// (private to the user, as a runtime folder must be) and Documents.
inline void usePrivateHome(const QString& root)
{
    for (const char* sub : { "config", "data", "cache", "runtime", "Documents" })
        QDir(root).mkpath(sub);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toLocal8Bit());
    qunsetenv("XDG_DOCUMENTS_DIR");
}

} // namespace tolvane::test
