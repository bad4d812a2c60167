/*
 * Joins two failures into one exception; the text reads the members, not the moved-from
 * parameters, so m_what must stay declared after both.
 */
#include "app/ServerFallbackError.h"

#include "app/ErrorSentences.h"

namespace tolvane {

ServerFallbackError::ServerFallbackError(std::exception_ptr serverError, std::exception_ptr fallbackError)
    : m_serverError(std::move(serverError))
    , m_fallbackError(std::move(fallbackError))
    , m_what((errorDescription(m_serverError) + QStringLiteral("; the fallback to the default Whisper model failed too: ") + errorDescription(m_fallbackError))
                 .toUtf8())
{
}

} // namespace tolvane
