#pragma once

#include "platform/DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QSet>

namespace tolvane {

// The desktop's appearance and motion settings from the freedesktop settings portal. Every read
// is asynchronous: until the portal answers there is no preference, and launch never waits for
// it. Without a session bus or a portal it stays that way.
class PortalDesktopSettings final : public DesktopSettings {
    Q_OBJECT
public:
    // On the session bus, when one is reachable without starting one.
    PortalDesktopSettings();
    explicit PortalDesktopSettings(const QDBusConnection& bus);

    std::optional<ColorScheme> colorScheme() const override;
    bool reduceMotionEnabled() const override;

    // A session bus is there to use: its address is given, or $XDG_RUNTIME_DIR/bus exists.
    // Asked for the session bus without one, libdbus would start a bus of its own ("autolaunch"),
    // which blocks launch and leaves a daemon behind.
    static bool sessionBusKnown();

    // A variant as the portal sends it, with every level of variant wrapping removed.
    static QVariant unwrap(QVariant value);

private Q_SLOTS:
    void onSettingChanged(const QString& space, const QString& key, const QDBusVariant& value);

private:
    void start();
    void read(const QString& space, const QString& key);
    // Takes one value; answers whether what the app reads (scheme, reduced motion) changed.
    bool take(const QString& space, const QString& key, const QVariant& value);

    QDBusConnection m_bus;
    QSet<QString> m_changedBySignal; // a later answer to the first read is older than these
    std::optional<ColorScheme> m_scheme;
    bool m_reducedMotion = false;
    bool m_animationsOff = false;
};

} // namespace tolvane
