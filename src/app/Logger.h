#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <mutex>

namespace tolvane {

// The unified-logging stand-in: one logger per category, lines on standard error as
// "<bundle id> [<category>] <level>: <message>".
class Logger {
public:
    explicit Logger(const char* category) : m_category(category) { }

    void info(const QString& message) const;
    void error(const QString& message) const;
    // "<operation> failed: <description>"
    void failure(const QString& operation, const QString& description) const;

    const char* category() const { return m_category; }

private:
    void write(const char* level, const QString& message) const;
    const char* m_category;
};

// The lines this process logged, "<ISO time> [<category>] <message>", for the diagnostics
// archive. When it reaches 20,000 lines the oldest 5,000 go, so memory stays bounded.
class LogRing {
public:
    static constexpr int limit = 20000;
    static constexpr int dropped = 5000;

    void append(const QString& line);
    QStringList lines() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::deque<QString> m_lines;
};

// The ring every Logger writes to.
LogRing& processLogRing();

// The categories the app logs under; one logger each, shared by every file of that area.
namespace logs {
inline const Logger app { "app" };
inline const Logger session { "session" };
inline const Logger audio { "audio" };
inline const Logger speech { "speech" };
inline const Logger speechRouter { "speech-router" };
inline const Logger parakeet { "parakeet" };
inline const Logger openAISpeech { "openai-speech" };
inline const Logger fonts { "fonts" };
inline const Logger design { "design" };
inline const Logger stopLatency { "StopLatency" };
inline const Logger capturePerf { "CapturePerf" };
inline const Logger clipboard { "clipboard" };
inline const Logger perf { "perf" };
} // namespace logs

} // namespace tolvane
