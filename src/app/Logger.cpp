#include "app/Logger.h"

#include "platform/Platform.h"

#include <cstdio>
#include <mutex>

namespace tolvane {

void Logger::write(const char* level, const QString& message) const
{
    static std::mutex mutex;
    const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                .arg(QLatin1String(kBundleIdentifier), QLatin1String(m_category),
                                    QLatin1String(level), message)
                                .toUtf8();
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

} // namespace tolvane
