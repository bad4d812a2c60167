#pragma once

#include <QLocalServer>
#include <QObject>
#include <functional>

namespace tolvane {

// One running app per user: starting the program again asks the running instance to reopen
// (bring its window forward) instead of starting a second one that could not get the hot keys.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket under the user's runtime folder, named by the bundle identifier.
    static QString socketPath();

    // True when a running instance took the request; this process should then exit.
    static bool askRunningInstanceToReopen(const QString& path = socketPath());

    // Listens for later starts; each one runs onReopen on the GUI thread. False when the
    // socket cannot be made (the app then simply runs without it).
    bool listen(std::function<void()> onReopen, const QString& path = socketPath());

private:
    QLocalServer m_server;
};

} // namespace tolvane
