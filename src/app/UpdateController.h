#pragma once

#include <QObject>
#include <memory>

namespace tolvane {

class Updater;

// The app's view of software updates: whether a check can run now, and the updater to ask.
// There is no updater in a test run, in a development build (bundle id ending in ".dev") or
// on a platform without one; the check command is then unavailable.
class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    UpdateController(const QString& bundleIdentifier, std::shared_ptr<Updater> updater);
    // Made on first use over the installed platform's updater.
    static UpdateController& shared();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    Updater* controller() const { return m_controller.get(); }

    // "Check for Updates…": nothing without an updater.
    void checkForUpdates();
    bool automaticallyChecksForUpdates() const;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setCanCheckForUpdates(bool value);

    bool m_canCheckForUpdates = false;
    std::shared_ptr<Updater> m_controller;
};

} // namespace tolvane
