/*
 * Sends each message to standard error and to an in-memory ring that readers copy out. The ring's
 * own lock is released before the one for standard error is taken, so the two are never held
 * together.
 */
#include "app/Logger.h"

#include "app/Formatters.h"
#include "platform/Platform.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace tolvane {

void Logger::write(const char* level, const QString& message) const
{
    // One mutex for all loggers, so a line is written and flushed before the next begins.
    static std::mutex mutex;
    const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                .arg(QLatin1String(kBundleIdentifier), QLatin1String(m_category),
                                    QLatin1String(level), message)
                                .toUtf8();
    processLogRing().append(isoTimestampWithFraction(QDateTime::currentDateTime()) + QStringLiteral(" [")
        + QLatin1String(m_category) + QStringLiteral("] ") + message);
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void Logger::info(const QString& message) const { write("info", message); }
void Logger::error(const QString& message) const { write("error", message); }

void Logger::failure(const QString& operation, const QString& description) const
{
    write("error", QStringLiteral("%1 failed: %2").arg(operation, description));
}

void LogRing::append(const QString& line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
    // Dropping a block leaves 15,000 lines, so the next trim comes only after 5,000 more appends.
    if (m_lines.size() >= size_t(limit))
        m_lines.erase(m_lines.begin(), m_lines.begin() + dropped);
}

QStringList LogRing::lines() const
{
    std::lock_guard lock(m_mutex);
    // A copy made under the lock, so the caller can read it while other threads log.
    return QStringList(m_lines.begin(), m_lines.end());
}

void LogRing::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

LogRing& processLogRing()
{
    static LogRing ring;
    return ring;
}

} // namespace tolvane
