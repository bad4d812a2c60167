#pragma once

#include <QException>
#include <QNetworkReply>
#include <QString>
#include <exception>
#include <optional>

class QFileDevice;

namespace tolvane {

// Where an error code comes from. The error-sentence rules look at codes of these domains.
namespace ErrorDomain {
inline constexpr const char* url = "url"; // network transfers; codes as the URL loading codes below
inline constexpr const char* file = "file"; // file operations; see fileWriteOutOfSpace
inline constexpr const char* posix = "posix"; // errno values
} // namespace ErrorDomain

// URL-domain codes the rules know.
namespace UrlErrorCode {
inline constexpr qint64 cancelled = -999;
inline constexpr qint64 timedOut = -1001;
inline constexpr qint64 cannotFindHost = -1003;
inline constexpr qint64 cannotConnectToHost = -1004;
inline constexpr qint64 networkConnectionLost = -1005;
inline constexpr qint64 dnsLookupFailed = -1006;
inline constexpr qint64 notConnectedToInternet = -1009;
inline constexpr qint64 internationalRoamingOff = -1018;
inline constexpr qint64 dataNotAllowed = -1020;
inline constexpr qint64 secureConnectionFailed = -1200;
} // namespace UrlErrorCode

inline constexpr qint64 fileWriteOutOfSpace = 640;

// An error with a domain and code and, optionally, the error underneath it (which may itself be
// any exception). A QException, so it crosses QtConcurrent futures intact.
class AppError : public QException {
public:
    AppError(QString domain, qint64 code, QString description, std::exception_ptr underlying = {});

    // An errno value, described by the caller (the system's text is appended when none is given).
    static AppError posix(int code, QString description = {}, std::exception_ptr underlying = {});
    // A failed network reply; the URL-domain code where one matches the reply's error, else the
    // error is of no domain the rules know.
    static AppError network(QNetworkReply::NetworkError error, QString description, std::exception_ptr underlying = {});
    // A failed file operation; a write that ran out of space is fileWriteOutOfSpace.
    static AppError fromFile(const QFileDevice& file, QString description = {});

    const QString& domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QString& description() const { return m_description; }
    std::exception_ptr underlying() const { return m_underlying; }

    const char* what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    AppError* clone() const override { return new AppError(*this); }

private:
    QString m_domain;
    qint64 m_code;
    QString m_description;
    QByteArray m_utf8;
    std::exception_ptr m_underlying;
};

// The URL-domain code of a Qt network error, when there is one.
std::optional<qint64> urlErrorCode(QNetworkReply::NetworkError error);

} // namespace tolvane
