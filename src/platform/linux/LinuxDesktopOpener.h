#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace tolvane {

class Alerts;

// Opens files, folders and addresses on the desktop: a file is shown selected through the file
// manager's FileManager1 service on the session bus (asked without waiting), else its folder is
// opened; folders and addresses go to xdg-open, found on PATH when asked, as one argument of a
// detached process, never through a shell. Paths travel as file URIs. When a file or folder can
// be shown by neither, the alerts say so with its path, so the user can go there. GUI thread only.
class LinuxDesktopOpener : public QObject {
    Q_OBJECT
public:
    explicit LinuxDesktopOpener(QDBusConnection bus, std::shared_ptr<Alerts> alerts = {}, QObject* parent = nullptr);

    void revealFile(const QString& path);
    void openFolder(const QString& path);
    void openUrl(const QUrl& url);

    // "file:///tmp/a%20b" for "/tmp/a b".
    static QString fileUri(const QString& path);

Q_SIGNALS:
    // The file manager answered a reveal (ok) or the reveal fell back to the folder (not ok).
    void revealAnswered(bool shownByFileManager);

private:
    // Starts xdg-open on the URI; false, with one log line, when it cannot.
    bool launch(const QString& uri);
    // Nothing could show the item: the user is told where it is.
    void tellWhere(const QString& path);

    QDBusConnection m_bus;
    std::shared_ptr<Alerts> m_alerts;
};

} // namespace tolvane
