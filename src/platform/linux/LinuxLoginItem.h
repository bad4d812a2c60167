#pragma once

#include "platform/LoginItem.h"

#include <QString>

namespace tolvane {

// Launch at login as an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/<bundle id>.desktop",
// that starts this executable by its absolute path.
class LinuxLoginItem final : public LoginItem {
public:
    explicit LinuxLoginItem(QString executablePath);

    static QString entryPath();

    bool isRegistered() const override;
    void registerApp() override;
    void unregisterApp() override;

private:
    QString m_executablePath;
};

} // namespace tolvane
