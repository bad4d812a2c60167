/*
 * Answers desktop settings reads over D-Bus from a table the test fills, and announces changes
 * made through change(); setValue and remove alter the table silently.
 */
#include "support/StandInPortal.h"

#include <QDBusMessage>

namespace tolvane::test {

namespace {
QString keyOf(const QString& space, const QString& key)
{
    // The newline keeps the parts apart: "a" with "bc" and "ab" with "c" give different keys.
    return space + QLatin1Char('\n') + key;
}
} // namespace

bool StandInPortal::publish(QDBusConnection bus)
{
    // The object comes first, so a client that sees the name can already reach it.
    return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

void StandInPortal::setValue(const QString& space, const QString& key, const QVariant& value)
{
    m_values.insert(keyOf(space, key), value);
}

void StandInPortal::remove(const QString& space, const QString& key)
{
    m_values.remove(keyOf(space, key));
}

void StandInPortal::change(const QString& space, const QString& key, const QVariant& value)
{
    setValue(space, key, value);
    Q_EMIT SettingChanged(space, key, QDBusVariant(value));
}

QDBusVariant StandInPortal::Read(const QString& space, const QString& key)
{
    // Reads of unknown keys count too.
    ++m_reads;
    const auto it = m_values.constFind(keyOf(space, key));
    if (it == m_values.constEnd()) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        // Not sent: sendErrorReply has already answered the call.
        return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
}

} // namespace tolvane::test
