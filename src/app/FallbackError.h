#pragma once

#include <QByteArray>
#include <QException>
#include <QString>
#include <exception>

namespace tolvane {

// A final pass failed, and so did the default Whisper model it fell back to: both failures, the
// first one first, so that the user learns why the chosen engine or model was not used. A
// QException so it crosses QtConcurrent futures intact.
class FallbackError : public QException {
public:
    // What failed first.
    enum class First { server, customModel };

    // The custom model's name, when one failed first; the sentences name it.
    FallbackError(First first, std::exception_ptr firstError, std::exception_ptr fallbackError, QString modelName = {});

    First first() const { return m_first; }
    const QString& modelName() const { return m_modelName; }
    const std::exception_ptr& firstError() const { return m_firstError; }
    const std::exception_ptr& fallbackError() const { return m_fallbackError; }

    // Both descriptions, for the logs.
    const char* what() const noexcept override { return m_what.constData(); }
    void raise() const override { throw *this; }
    FallbackError* clone() const override { return new FallbackError(*this); }

private:
    First m_first;
    std::exception_ptr m_firstError;
    std::exception_ptr m_fallbackError;
    QString m_modelName;
    QByteArray m_what;
};

} // namespace tolvane
