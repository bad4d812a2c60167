/*
 * Builds exceptions that carry a domain, a code and a description, so that later rules can tell
 * failures apart without looking at Qt types. The three factories all end in the one constructor.
 * Network errors pass through urlErrorCode first, and file errors are split by whether space ran
 * out.
 */
#include "app/AppError.h"

#include <QFileDevice>
#include <cerrno>
#include <cstring>

namespace tolvane {

// m_utf8 is made from m_description, so the header must keep declaring m_description first. what()
// hands out a pointer into m_utf8, valid as long as the exception lives.
AppError::AppError(QString domain, qint64 code, QString description, std::exception_ptr underlying)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
    , m_underlying(std::move(underlying))
{
}

AppError AppError::posix(int code, QString description, std::exception_ptr underlying)
{
    const QString system = QString::fromLocal8Bit(std::strerror(code));
    if (description.isEmpty())
        description = system;
    return AppError(QLatin1String(ErrorDomain::posix), code, description, std::move(underlying));
}

std::optional<qint64> urlErrorCode(QNetworkReply::NetworkError error)
{
    // Proxy failures share the code of the direct failure, so ProxyTimeoutError also gives -1001.
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return UrlErrorCode::cancelled;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return UrlErrorCode::timedOut;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return UrlErrorCode::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return UrlErrorCode::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return UrlErrorCode::networkConnectionLost;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return UrlErrorCode::notConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError:
        return UrlErrorCode::secureConnectionFailed;
    default:
        // HTTP statuses and protocol errors are answers, not network failures.
        return std::nullopt;
    }
}

AppError AppError::network(QNetworkReply::NetworkError error, QString description, std::exception_ptr underlying)
{
    // ConnectionRefusedError becomes domain url with -1004; an error without a match keeps Qt's
    // own number under domain network.
    if (const auto code = urlErrorCode(error))
        return AppError(QLatin1String(ErrorDomain::url), *code, std::move(description), std::move(underlying));
    return AppError(QStringLiteral("network"), qint64(error), std::move(description), std::move(underlying));
}

AppError AppError::fromFile(const QFileDevice& file, QString description)
{
    if (description.isEmpty())
        description = file.errorString();
    // Qt reports a write that ran out of space (ENOSPC) as a resource error.
    if (file.error() == QFileDevice::ResourceError)
        return AppError(QLatin1String(ErrorDomain::file), fileWriteOutOfSpace, description);
    // Other file errors keep Qt's number, in the same domain as fileWriteOutOfSpace.
    return AppError(QLatin1String(ErrorDomain::file), qint64(file.error()), description);
}

} // namespace tolvane
