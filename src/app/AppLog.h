#pragma once

#include <QString>

namespace tolvane {

class SerialQueue;

// The application log, "Scrivolt/Logs/app.log" under Application Support: one line per call,
// "<local time with ms> [info|error] <message>", appended on a serial queue of its own so a
// caller never waits for the disk. Every line also goes to the unified log (category "app").
class AppLog {
public:
    enum class Level { info, error };

    static constexpr qint64 cap = 524288;

    static void info(const QString& message);
    static void error(const QString& message);
    static void write(const QString& message, Level level);
    // Formats the line now (its stamp is the time of the call) and queues the append.
    static void appendLine(Level level, const QString& message);

    static QString fileURL();
    // The writer of app.log, "<bundle id>.applog".
    static SerialQueue& queue();
};

// The failure log: an AppLog error line always, and, while the setting "app.errorLog" is on,
// "<UTC time> <message>" appended to "Scrivolt/errors.log" on the calling thread.
void logError(const QString& message);

inline constexpr qint64 errorLogCap = 262144;
QString errorLogURL();

// Appends one line to a log file, creating its folder (0700) and the file (0600). When the file
// is not empty and the line would take it past cap bytes, the file first becomes "<file>.1",
// replacing an older one. Every file-system failure is swallowed: a log never stops the app.
void appendLineCapped(const QString& line, const QString& path, qint64 cap);

} // namespace tolvane
