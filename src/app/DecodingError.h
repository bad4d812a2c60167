#pragma once

#include <QException>
#include <QString>

namespace tolvane {

// A stored value that could not be read back: a missing key or a value of the wrong type.
// A QException so it crosses QtConcurrent futures intact.
class DecodingError : public QException {
public:
    explicit DecodingError(QString description)
        : m_description(std::move(description)), m_utf8(m_description.toUtf8()) { }

    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    DecodingError* clone() const override { return new DecodingError(*this); }

private:
    QString m_description;
    QByteArray m_utf8;
};

} // namespace tolvane
