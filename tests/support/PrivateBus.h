#pragma once

#include <QDBusConnection>
#include <QString>
#include <sys/types.h>

namespace tolvane::test {

// A D-Bus daemon of the test's own (session configuration), stopped when this goes. Connections
// to it are made by name, so a process can hold several.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new connection to the bus under the name (the name must be unused in this process).
    QDBusConnection connect(const QString& name) const;

private:
    pid_t m_pid = -1;
    QString m_address;
    QStringList m_names;
};

} // namespace tolvane::test
