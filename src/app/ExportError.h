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

} // namespace tolvane
