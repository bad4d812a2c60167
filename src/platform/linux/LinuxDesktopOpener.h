#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace tolvane {

class Alerts;

// Opens files, folders and addresses on the desktop: a file is shown selected through the file
// manager's FileManager1 service on the session bus (asked without waiting), else its folder is
// opened; folders and addresses go to xdg-open, found on PATH when asked, as one argument of a
// process in a session of its own, never through a shell. Paths travel as file URIs. xdg-open
// starts when it has nothing to open with and says so only by its exit status, which is learnt
// when it ends without waiting for it. When a file or folder can be shown by neither, the alerts
// say so with its path, so the user can go there. GUI thread only.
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
    // Starts xdg-open on the URI. When it cannot start, or ends with a failure, one log line and
    // then `failed` with the sentence saying why (at once, or when it ends).
    void launch(const QString& uri, std::function<void(const QString& why)> failed = {});
    // Nothing could show the item: the user is told where it is, and why.
    void tellWhere(const QString& path, const QString& why);
    void openFolderOrTell(const QString& folder, const QString& item);

    QDBusConnection m_bus;
    std::shared_ptr<Alerts> m_alerts;
};

} // namespace tolvane
