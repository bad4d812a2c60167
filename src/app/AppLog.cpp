/*
 * Writes two log files through one capped append routine. AppLog sends a line to the unified log,
 * stamps it and hands the disk work to a serial queue, while logError does that first and then may
 * append to the failure log on the calling thread. The clock and the setting come from Platform,
 * with fallbacks until it is installed.
 */
#include "app/AppLog.h"

#include "app/AppPaths.h"
#include "app/Formatters.h"
#include "app/Logger.h"
#include "app/SerialQueue.h"
#include "app/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>

namespace tolvane {

namespace {

QDateTime now()
{
    if (Platform::isInstalled() && Platform::current().clock)
        return Platform::current().clock->now();
    return QDateTime::currentDateTime();
}

bool errorLoggingEnabled()
{
    // Without an installed platform or its defaults the setting counts as off, so an early failure
    // skips errors.log.
    if (!Platform::isInstalled() || !Platform::current().defaults)
        return false;
    return Platform::current().defaults->boolValue(SettingsKeys::errorLogging);
}

const QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

void AppLog::info(const QString& message) { write(message, Level::info); }
void AppLog::error(const QString& message) { write(message, Level::error); }

void AppLog::write(const QString& message, Level level)
{
    if (level == Level::info)
        logs::app.info(message);
    else
        logs::app.error(message);
    appendLine(level, message);
}

void AppLog::appendLine(Level level, const QString& message)
{
    const QString line = isoTimestampWithFraction(now()) + QStringLiteral(" [")
        + (level == Level::info ? QStringLiteral("info") : QStringLiteral("error")) + QStringLiteral("] ") + message
        + QLatin1Char('\n');
    const QString path = fileURL();
    // The lambda copies line and path, so the queued append needs nothing from the caller's stack.
    queue().async([line, path] { appendLineCapped(line, path, cap); });
}

QString AppLog::fileURL()
{
    return scrivoltSupportDirectory() + QStringLiteral("/Logs/app.log");
}

SerialQueue& AppLog::queue()
{
    static SerialQueue queue(QLatin1String(kBundleIdentifier) + QStringLiteral(".applog"));
    return queue;
}

QString errorLogURL()
{
    return scrivoltSupportDirectory() + QStringLiteral("/errors.log");
}

void logError(const QString& message)
{
    AppLog::error(message);
    if (!errorLoggingEnabled())
        return;
    const QString line = isoTimestampFormatter().string(now()) + QLatin1Char(' ') + message + QLatin1Char('\n');
    appendLineCapped(line, errorLogURL(), errorLogCap);
}

void appendLineCapped(const QString& line, const QString& path, qint64 cap)
{
    // A line with a lone surrogate is dropped whole rather than written with replacement
    // characters.
    if (!line.isValidUtf16())
        return;
    const QByteArray data = line.toUtf8();
    makePrivateDirectory(QFileInfo(path).path());

    const QFileInfo info(path);
    // With a cap of 262144, a file of 262100 bytes still takes a 44-byte line; 45 bytes rotate it.
    if (info.exists() && info.size() > 0 && info.size() + data.size() > cap) {
        const QString older = path + QStringLiteral(".1");
        // QFile::rename does not overwrite, so the older file has to go first.
        QFile::remove(older);
        QFile::rename(path, older);
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, privateFile))
        return;
    file.write(data);
}

} // namespace tolvane
