#pragma once

#include <QString>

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

} // namespace tolvane
