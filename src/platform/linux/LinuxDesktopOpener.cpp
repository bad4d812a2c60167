#include "platform/linux/LinuxDesktopOpener.h"

#include "app/Logger.h"
#include "platform/Alerts.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tolvane {

LinuxDesktopOpener::LinuxDesktopOpener(QDBusConnection bus, std::shared_ptr<Alerts> alerts, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_alerts(std::move(alerts))
{
}

QString LinuxDesktopOpener::fileUri(const QString& path)
{
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toString(QUrl::FullyEncoded);
}

void LinuxDesktopOpener::revealFile(const QString& path)
{
    const QString item = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString parent = QFileInfo(item).absolutePath();
    if (!m_bus.isConnected()) {
        if (!launch(fileUri(parent)))
            tellWhere(item);
        Q_EMIT revealAnswered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { fileUri(path) } << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, item, parent](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const bool shown = !w->isError();
        // No file manager on the bus (or it refused): the folder the item is in.
        if (!shown && !launch(fileUri(parent)))
            tellWhere(item);
        Q_EMIT revealAnswered(shown);
    });
}

void LinuxDesktopOpener::openFolder(const QString& path)
{
    if (!launch(fileUri(path)))
        tellWhere(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

void LinuxDesktopOpener::tellWhere(const QString& path)
{
    if (!m_alerts)
        return;
    // Shown after the caller's own work is done: the alert waits for the user.
    QMetaObject::invokeMethod(this, [alerts = m_alerts, path] {
        alerts->warning(QStringLiteral("No file manager to show it"),
            QStringLiteral("Neither a file manager nor xdg-open could be started. It is here:\n") + path);
    }, Qt::QueuedConnection);
}

void LinuxDesktopOpener::openUrl(const QUrl& url)
{
    // Only a whole address with a scheme: nothing xdg-open could read as an option or a path.
    if (!url.isValid() || url.scheme().isEmpty()) {
        logs::app.failure(QStringLiteral("Open"), QStringLiteral("not an address: ") + url.toString());
        return;
    }
    launch(url.toString(QUrl::FullyEncoded));
}

bool LinuxDesktopOpener::launch(const QString& uri)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        logs::app.failure(QStringLiteral("Open ") + uri, QStringLiteral("no file manager and no xdg-open"));
        return false;
    }
    if (!QProcess::startDetached(program, { uri })) {
        logs::app.failure(QStringLiteral("Open ") + uri, QStringLiteral("xdg-open did not start"));
        return false;
    }
    return true;
}

} // namespace tolvane
