/*
 * Keeps both exceptions and builds their joint log text once, at construction.
 */
#include "app/FallbackError.h"

#include "app/ErrorSentences.h"

namespace tolvane {

// m_what reads the members, not the moved-from parameters, so it must stay declared after both
// errors.
FallbackError::FallbackError(First first, std::exception_ptr firstError, std::exception_ptr fallbackError,
    QString modelName)
    : m_first(first)
    , m_firstError(std::move(firstError))
    , m_fallbackError(std::move(fallbackError))
    , m_modelName(std::move(modelName))
    , m_what((errorDescription(m_firstError) + QStringLiteral("; the fallback to the default Whisper model failed too: ")
                 + errorDescription(m_fallbackError))
                 .toUtf8())
{
}

} // namespace tolvane
