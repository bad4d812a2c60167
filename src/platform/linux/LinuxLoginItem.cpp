/*
 * Turns launch at login on and off by writing or deleting one desktop entry in the user's
 * autostart folder. The file itself is the only record of the setting: the query, the write and
 * the removal each work out its path afresh and keep no cached state. The executable path given at
 * construction goes into the entry's Exec line, quoted first. Failures to write or remove are
 * thrown as AppError.
 */
#include "platform/linux/LinuxLoginItem.h"

#include "app/AppError.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>

namespace tolvane {

namespace {

// The Exec key's quoting: the path as one double-quoted argument, with the characters that are
// special inside quotes escaped, and "%" doubled (field codes).
QString quotedExecArgument(const QString& path)
{
    // For example, /opt/a$b becomes /opt/a\$b in the loop and "/opt/a\\$b" at the end; 50% becomes
    // 50%%.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    // Desktop entry values escape backslashes once more.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // Must follow the backslash doubling, or the backslash added here would be doubled too and no
    // longer read as a line break.
    quoted.replace(QLatin1String("\n"), QLatin1String("\\n"));
    quoted.replace(QLatin1String("\r"), QLatin1String("\\r"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

LinuxLoginItem::LinuxLoginItem(QString executablePath) : m_executablePath(std::move(executablePath)) { }

QString LinuxLoginItem::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + QLatin1String(kBundleIdentifier) + QStringLiteral(".desktop");
}

bool LinuxLoginItem::isRegistered() const
{
    // Presence alone counts; the entry's contents and the path in its Exec line are not read.
    return QFileInfo::exists(entryPath());
}

void LinuxLoginItem::registerApp()
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw AppError::posix(EACCES, QStringLiteral("Couldn't create the autostart folder."));
    // The data goes to a temporary file that replaces the entry on commit, so a failure leaves an
    // earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError::fromFile(file, QStringLiteral("Couldn't write the autostart entry: %1").arg(file.errorString()));
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=tolvane\n"
                                         "Comment=Dictation from a global shortcut\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedExecArgument(m_executablePath));
    // The result needs no check here: after a failed write, commit() returns false.
    file.write(entry.toUtf8());
    if (!file.commit())
        throw AppError::fromFile(file, QStringLiteral("Couldn't write the autostart entry: %1").arg(file.errorString()));
}

void LinuxLoginItem::unregisterApp()
{
    QFile file(entryPath());
    // Removing a file that does not exist fails as well, so this throws when no entry is there.
    if (!file.remove())
        throw AppError::fromFile(file, QStringLiteral("Couldn't remove the autostart entry: %1").arg(file.errorString()));
}

} // namespace tolvane
