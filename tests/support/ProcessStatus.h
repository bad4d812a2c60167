#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>

namespace tolvane::test {

// kB of a field of /proc/self/status, or of that process's ("VmRSS:" resident now, "VmHWM:" its
// peak); -1 when absent.
inline long statusKilobytes(const char* key, qint64 pid = 0)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace tolvane::test
