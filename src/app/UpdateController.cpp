/*
 * Wraps the platform's updater and repeats its "can check" state as a Qt property.
 */
#include "app/UpdateController.h"

#include "platform/Platform.h"
#include "platform/Updater.h"

#include <QPointer>

namespace tolvane {

UpdateController::UpdateController(const QString& bundleIdentifier, std::shared_ptr<Updater> updater)
{
    // Returning here leaves the updater null and the flag false, which is the state the other
    // methods test for.
    if (isAutomatedTestRun() || bundleIdentifier.endsWith(QStringLiteral(".dev")) || !updater)
        return;
    m_controller = std::move(updater);
    // The updater is shared and may outlive this object, so the callback holds a guarded pointer
    // and does nothing once the object is gone.
    QPointer<UpdateController> self(this);
    m_controller->setCanCheckChanged([self](bool value) {
        if (self)
            self->setCanCheckForUpdates(value);
    });
    // Read after the callback is in place, so a change in between is not lost.
    setCanCheckForUpdates(m_controller->canCheckForUpdates());
}

UpdateController& UpdateController::shared()
{
    static UpdateController* instance = new UpdateController(QLatin1String(kBundleIdentifier), Platform::current().updater);
    return *instance;
}

void UpdateController::checkForUpdates()
{
    if (m_controller)
        m_controller->checkForUpdates();
}

bool UpdateController::automaticallyChecksForUpdates() const
{
    return m_controller && m_controller->automaticallyChecksForUpdates();
}

void UpdateController::setCanCheckForUpdates(bool value)
{
    // The signal goes out on a real change alone; a repeated value is silent.
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    Q_EMIT canCheckForUpdatesChanged(value);
}

} // namespace tolvane
