/*
 * Follows the desktop's colour scheme and reduced-motion preference through the settings portal on
 * the session bus. start subscribes to changes and then asks for three values without blocking;
 * replies and signals both end in take, which stores the value and tells whether the visible
 * answer changed. The getters only return stored state, so until the first replies arrive they
 * report no portal preference. Without a bus the object stays in that state.
 */
#include "platform/linux/PortalDesktopSettings.h"

#include "app/Logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFileInfo>

namespace tolvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kReducedMotion = QStringLiteral("reduced-motion");
const QString kEnableAnimations = QStringLiteral("enable-animations");

} // namespace

// Either an address in the environment or a socket at the usual place counts, for example
// /run/user/1000/bus when XDG_RUNTIME_DIR is /run/user/1000. Nothing is connected to here.
bool PortalDesktopSettings::sessionBusKnown()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

namespace {

QDBusConnection reachableSessionBus()
{
    // A QDBusConnection made from a name that was never connected is simply a disconnected one, so
    // start returns early.
    if (!PortalDesktopSettings::sessionBusKnown())
        return QDBusConnection(QStringLiteral("tolvane-no-session-bus"));
    return QDBusConnection::sessionBus();
}

// Accepts integer types only, so a bool true or a string "1" is not taken for the number 1. A
// negative value wraps to a huge one and matches none of the values take looks for.
std::optional<qulonglong> asNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toULongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

PortalDesktopSettings::PortalDesktopSettings() : m_bus(reachableSessionBus())
{
    start();
}

PortalDesktopSettings::PortalDesktopSettings(const QDBusConnection& bus) : m_bus(bus)
{
    start();
}

void PortalDesktopSettings::start()
{
    if (!m_bus.isConnected())
        return;
    // Only the portal's own signals count: QtDBus follows who holds its name. The slot's types
    // must be known by name before QtDBus can match the signal to it.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the reads, so a change between the two is not lost. If it fails, the
    // current values are still read once.
    if (!m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
            SLOT(onSettingChanged(QString,QString,QDBusVariant))))
        logs::app.error(QStringLiteral("desktop settings: cannot follow the portal's changes"));
    read(kAppearance, kColorScheme);
    read(kAppearance, kReducedMotion);
    read(kGnomeInterface, kEnableAnimations);
}

std::optional<ColorScheme> PortalDesktopSettings::colorScheme() const
{
    return m_scheme;
}

bool PortalDesktopSettings::reduceMotionEnabled() const
{
    // Two independent sources, either of which is enough: the portal's reduced-motion key and
    // GNOME's switch for animations.
    return m_reducedMotion || m_animationsOff;
}

// Peels off as many variant layers as there are: a 1 inside two variants takes two rounds, and a
// plain value is returned unchanged.
QVariant PortalDesktopSettings::unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

void PortalDesktopSettings::read(const QString& space, const QString& key)
{
    // "Read" rather than "ReadOne": every portal version has it; its extra variant level is
    // unwrapped like any other.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << space << key;
    // Asynchronous, so a slow portal does not hold up the caller. The watcher is a child of this
    // object, and this is also the connection's context, so a late reply cannot reach a destroyed
    // object.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, space, key](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // A missing portal or key is no preference.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        // A signal already handled for this key is newer than the answer to the initial read,
        // which must not overwrite it.
        if (m_changedBySignal.contains(space + QLatin1Char('/') + key))
            return;
        if (take(space, key, unwrap(reply.arguments().constFirst())))
            Q_EMIT changed();
    });
}

void PortalDesktopSettings::onSettingChanged(const QString& space, const QString& key, const QDBusVariant& value)
{
    // Recorded even when the value changes nothing, so that a read still under way is ignored.
    m_changedBySignal.insert(space + QLatin1Char('/') + key);
    if (take(space, key, unwrap(value.variant())))
        Q_EMIT changed();
}

// Stores one setting and compares the combined answers before and after. With animations already
// off, for instance, reduced-motion going to 1 returns false, because reduceMotionEnabled was true
// all along. Unknown keys change nothing.
bool PortalDesktopSettings::take(const QString& space, const QString& key, const QVariant& value)
{
    const auto schemeBefore = colorScheme();
    const bool reduceBefore = reduceMotionEnabled();
    if (space == kAppearance && key == kColorScheme) {
        // Cleared first, so any value other than 1 or 2, or one that is no integer, means no
        // preference.
        m_scheme.reset();
        if (const auto number = asNumber(value)) {
            if (*number == 1)
                m_scheme = ColorScheme::dark;
            else if (*number == 2)
                m_scheme = ColorScheme::light;
        }
    } else if (space == kAppearance && key == kReducedMotion) {
        const auto number = asNumber(value);
        m_reducedMotion = number && *number == 1;
    } else if (space == kGnomeInterface && key == kEnableAnimations) {
        // Only a real bool false turns animations off; a value of another type counts as on.
        m_animationsOff = value.metaType() == QMetaType::fromType<bool>() && !value.toBool();
    }
    return colorScheme() != schemeBefore || reduceMotionEnabled() != reduceBefore;
}

} // namespace tolvane
