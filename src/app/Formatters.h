#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace tolvane {

// A fixed date format in a fixed time zone, independent of the user's locale.
class DateFormatter {
public:
    // Qt date-format pattern; a zone that is not valid means the system's zone at each call.
    DateFormatter(QString pattern, QTimeZone zone = {});

    QString string(const QDateTime& date) const;
    // The date a string of this format names, or none when it does not match.
    std::optional<QDateTime> date(const QString& text) const;

    const QString& pattern() const { return m_pattern; }
    DateFormatter inZone(const QTimeZone& zone) const { return DateFormatter(m_pattern, zone); }

private:
    QTimeZone zone() const;
    QString m_pattern;
    QTimeZone m_zone;
};

// Session folder names: "2025-03-14T09-26-53", local time.
const DateFormatter& folderTimestampFormatter();
// Dates inside session.md: "2025-03-14 09:26:53", local time.
const DateFormatter& markdownTimestampFormatter();

// Internet date-time without fractional seconds, always in UTC: "2025-03-14T08:26:53Z".
// Used by session.json and errors.log.
class IsoTimestampFormatter {
public:
    QString string(const QDateTime& date) const;
    std::optional<QDateTime> date(const QString& text) const;
};
const IsoTimestampFormatter& isoTimestampFormatter();

// Internet date-time with milliseconds and the zone's offset ("2025-03-14T09:26:53.412+01:00",
// "Z" at offset 0); the app.log line stamp. An invalid zone means the system's zone.
QString isoTimestampWithFraction(const QDateTime& date, const QTimeZone& zone = {});

// A clock reading: "m:ss" under an hour, "h:mm:ss" from an hour on; negative counts as 0.
QString formatElapsed(double seconds);

// The path with the home folder written as "~" ("~/Sessions"), only where the path is home
// itself or inside it: /home/alice is not inside /home/al. Other paths come back unchanged.
QString abbreviatingHome(const QString& path, const QString& home);

} // namespace tolvane
