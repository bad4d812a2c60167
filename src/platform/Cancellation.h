#pragma once

#include <QException>
#include <QString>
#include <atomic>
#include <memory>

namespace tolvane {

// A cancellation request shared between the one who may cancel and the worker that checks it.
// Copies share the same flag; a default-made token can be cancelled too.
class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) { }

    void cancel() const { m_flag->store(true); }
    bool isCancelled() const { return m_flag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// What cancelled work throws. Its text contains "cancel", which the error-sentence rules
// recognise ("Download was cancelled.", "Transcription was cancelled.").
class CancelledError : public QException {
public:
    CancelledError() = default;
    const char* what() const noexcept override { return "The operation was cancelled."; }
    void raise() const override { throw *this; }
    CancelledError* clone() const override { return new CancelledError(*this); }
};

} // namespace tolvane
