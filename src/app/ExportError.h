#pragma once

#include <QException>
#include <QString>

namespace tolvane {

// The one error value that carries a finished user sentence. A QException so it crosses
// QtConcurrent futures intact.
class ExportError : public QException {
public:
    explicit ExportError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) { }

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    ExportError* clone() const override { return new ExportError(*this); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A transcription server answered with an error status. The message is the engine's sentence:
// "Transcription server error: " and the answer's text, or the status when it had none.
class ServerStatusError : public ExportError {
public:
    ServerStatusError(QString message, int status, QString answer)
        : ExportError(std::move(message)), m_status(status), m_answer(std::move(answer)) { }

    int status() const { return m_status; }
    // The answer's text as the message shows it; empty when it had none.
    const QString& answer() const { return m_answer; }
    void raise() const override { throw *this; }
    ServerStatusError* clone() const override { return new ServerStatusError(*this); }

private:
    int m_status = 0;
    QString m_answer;
};

} // namespace tolvane
