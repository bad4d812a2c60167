#pragma once

#include <QString>

namespace tolvane::test {

// Collects what the process writes to standard error (where the loggers write) while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written since the capture began.
    QString text() const;
    // How many lines contain the text.
    int count(const QString& needle) const;

private:
    int m_savedFd = -1;
    QString m_path;
};

} // namespace tolvane::test
