/*
 * Turns dates, durations and paths into fixed text, and reads dates back. The pattern formatters
 * work with wall-clock digits in one zone, while the ISO one goes through UTC both ways. The
 * shared instances are constants built on first use.
 */
#include "app/Formatters.h"

#include <cmath>

namespace tolvane {

DateFormatter::DateFormatter(QString pattern, QTimeZone zone)
    : m_pattern(std::move(pattern)), m_zone(std::move(zone))
{
}

QTimeZone DateFormatter::zone() const
{
    return m_zone.isValid() ? m_zone : QTimeZone::systemTimeZone();
}

QString DateFormatter::string(const QDateTime& date) const
{
    // QDateTime::toString(QString) formats with the C locale, so month and digit forms are fixed.
    return date.toTimeZone(zone()).toString(m_pattern);
}

std::optional<QDateTime> DateFormatter::date(const QString& text) const
{
    QDateTime parsed = QDateTime::fromString(text, m_pattern);
    if (!parsed.isValid())
        return std::nullopt;
    // The text names no zone, so its digits are kept and only labelled with this one; toTimeZone
    // would shift the hour instead.
    parsed.setTimeZone(zone());
    return parsed;
}

const DateFormatter& folderTimestampFormatter()
{
    static const DateFormatter formatter(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    return formatter;
}

const DateFormatter& markdownTimestampFormatter()
{
    static const DateFormatter formatter(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return formatter;
}

QString IsoTimestampFormatter::string(const QDateTime& date) const
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> IsoTimestampFormatter::date(const QString& text) const
{
    // Qt::ISODate also reads an offset: "2025-03-14T09:26:53+01:00" comes back as 08:26:53 UTC.
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

const IsoTimestampFormatter& isoTimestampFormatter()
{
    static const IsoTimestampFormatter formatter;
    return formatter;
}

QString isoTimestampWithFraction(const QDateTime& date, const QTimeZone& zone)
{
    const QDateTime local = date.toTimeZone(zone.isValid() ? zone : QTimeZone::systemTimeZone());
    QString text = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    const int offset = local.offsetFromUtc();
    if (offset == 0)
        return text + QLatin1Char('Z');
    // The sign is written apart, so the split works on a positive count: -12600 seconds give 210
    // minutes, then "-03:30".
    const int minutes = std::abs(offset) / 60;
    text += offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    text += QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

QString formatElapsed(double seconds)
{
    // NaN and infinity read as 0:00, since casting them to an integer is undefined. 3725.9 floors
    // to 3725 and shows as "1:02:05".
    const double floored = std::isfinite(seconds) ? std::floor(seconds) : 0.0;
    const long long s = floored > 0 ? static_cast<long long>(floored) : 0;
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString abbreviatingHome(const QString& path, const QString& home)
{
    QString root = home;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // With "/" as home every absolute path would count as inside it, so nothing is shortened.
    if (root.isEmpty() || root == QLatin1String("/"))
        return path;
    if (path == root)
        return QStringLiteral("~");
    // at() stays in range: a path equal to root has already returned, so a match here is longer.
    if (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/'))
        return QLatin1Char('~') + path.mid(root.size());
    return path;
}

} // namespace tolvane
