#pragma once

#include <QByteArray>
#include <QException>
#include <exception>

namespace tolvane {

// The transcription server failed a pass, and so did the local model the pass fell back to: both
// failures, the server's first. A QException so it crosses QtConcurrent futures intact.
class ServerFallbackError : public QException {
public:
    ServerFallbackError(std::exception_ptr serverError, std::exception_ptr fallbackError);

    const std::exception_ptr& serverError() const { return m_serverError; }
    const std::exception_ptr& fallbackError() const { return m_fallbackError; }

    // Both descriptions, for the logs.
    const char* what() const noexcept override { return m_what.constData(); }
    void raise() const override { throw *this; }
    ServerFallbackError* clone() const override { return new ServerFallbackError(*this); }

private:
    std::exception_ptr m_serverError;
    std::exception_ptr m_fallbackError;
    QByteArray m_what;
};

} // namespace tolvane
