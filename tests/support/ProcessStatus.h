#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>

namespace tolvane::test {

// kB of a field of /proc/self/status ("VmRSS:" resident now, "VmHWM:" its peak); -1 when absent.
inline long statusKilobytes(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace tolvane::test
