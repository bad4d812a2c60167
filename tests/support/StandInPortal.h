#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QObject>

namespace tolvane::test {

// The freedesktop settings portal's Settings interface, answering from a table: Read wraps each
// value in two variants, as the portal does; an unknown key is the portal's NotFound error.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Takes the portal's name and object path on the connection; false when it cannot.
    bool publish(QDBusConnection bus);

    void setValue(const QString& space, const QString& key, const QVariant& value);
    void remove(const QString& space, const QString& key);
    // Sets the value and sends SettingChanged for it.
    void change(const QString& space, const QString& key, const QVariant& value);
    int reads() const { return m_reads; }

public Q_SLOTS:
    QDBusVariant Read(const QString& space, const QString& key);

Q_SIGNALS:
    void SettingChanged(const QString& space, const QString& key, const QDBusVariant& value);

private:
    QHash<QString, QVariant> m_values;
    int m_reads = 0;
};

} // namespace tolvane::test
