#include "app/AppError.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/FallbackError.h"
#include "app/SecretMask.h"

#include <QFile>
#include <QtConcurrent>
#include <filesystem>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

std::exception_ptr plain(const QString& description)
{
    return std::make_exception_ptr(std::runtime_error(description.toStdString()));
}

std::exception_ptr coded(const char* domain, qint64 code, const QString& description = QStringLiteral("It broke."))
{
    return std::make_exception_ptr(AppError(QLatin1String(domain), code, description));
}

// An error with the given one at the bottom of a chain of `depth` errors.
std::exception_ptr buried(std::exception_ptr bottom, int depth)
{
    std::exception_ptr error = bottom;
    for (int i = 1; i < depth; ++i)
        error = std::make_exception_ptr(AppError("other", i, QStringLiteral("Wrapped."), error));
    return error;
}

const QString network = "Couldn't download the speech model. Check the network and try again.";
const QString disk = "Couldn't save the speech model. Free some disk space and try again.";
const QString saveDisk = "Couldn't save the session because the disk is full. Free some space and try again.";

} // namespace

TEST(ErrorSentences, TranscriptionRules)
{
    const QString len140 = QString(140, 'x');
    const QString len141 = QString(141, 'x');
    const std::pair<std::exception_ptr, QString> cases[] = {
        { plain("The operation was canceled"), "Transcription was cancelled." },
        { plain("Request CANCELLED by user"), "Transcription was cancelled." },
        { plain("The Internet connection appears to be offline."), network },
        { plain("Request timed out"), network },
        { buried(coded(ErrorDomain::url, UrlErrorCode::timedOut), 3), network },
        { buried(coded(ErrorDomain::url, UrlErrorCode::timedOut), 6), network },
        { buried(coded(ErrorDomain::url, UrlErrorCode::timedOut), 7), "Wrapped." },
        { coded(ErrorDomain::url, UrlErrorCode::cancelled, "Stopped."), "Stopped." },
        { coded(ErrorDomain::posix, 404, "Lost."), "Lost." }, // a URL code in another domain
        { plain("Not enough disk space"), disk },
        { coded(ErrorDomain::file, fileWriteOutOfSpace), disk },
        { coded(ErrorDomain::posix, 28), disk },
        { coded(ErrorDomain::posix, 122), disk }, // EDQUOT on Linux
        { std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write")), disk },
        { plain("The model file does not exist."), "The speech model is missing. Open Model settings to download it." },
        { plain("Model not found at path"), "The speech model is missing. Open Model settings to download it." },
        { plain("  The model could not be loaded.\n"), "The model could not be loaded." },
        { plain("Error Domain=com.x Code=3"), "Transcription failed. Try another session, or check the error log in General settings." },
        { plain(len140), len140 },
        { plain(len141), "Transcription failed. Try another session, or check the error log in General settings." },
        { plain("   "), "Transcription failed." },
        { std::make_exception_ptr(ExportError("The speech server answered 401.")), "The speech server answered 401." },
    };
    int row = 0;
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(transcriptionErrorMessage(error), expected) << "row " << row++;
}

TEST(ErrorSentences, ModelDownloadRules)
{
    const std::pair<std::exception_ptr, QString> cases[] = {
        { plain("Download canceled"), "Download was cancelled." },
        { std::make_exception_ptr(AppError::network(QNetworkReply::HostNotFoundError, "Host xyz not found")), network },
        { plain("No space left on device"), disk },
        { coded(ErrorDomain::posix, 28, "Write failed."), disk },
        { plain(QString(141, 'y')), network },
        { plain("The model file does not exist."), "The model file does not exist." }, // no missing-model rule here
        { plain(" \n "), "Couldn't download the speech model." },
        { plain(" Bad checksum. "), "Bad checksum." },
    };
    int row = 0;
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(modelDownloadErrorMessage(error), expected) << "row " << row++;
}

TEST(ErrorSentences, SessionSaveRulesUseCodesOnly)
{
    const std::pair<std::exception_ptr, QString> cases[] = {
        { std::make_exception_ptr(ExportError("The disk said no space, so nothing was saved.")), "The disk said no space, so nothing was saved." },
        { coded(ErrorDomain::file, fileWriteOutOfSpace, "Out of space."), saveDisk },
        { buried(coded(ErrorDomain::posix, 122), 4), saveDisk },
        { plain("disk full"), "disk full" },
        { plain(QString(200, 'q')), QString(200, 'q') }, // no length rule for saves
        { plain("\t"), "Couldn't save the session." },
    };
    int row = 0;
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(sessionSaveErrorMessage(error), expected) << "row " << row++;
}

TEST(ErrorSentences, ChainsFollowNestedExceptionsAndFutures)
{
    // A standard nested exception counts as the error underneath.
    std::exception_ptr nested;
    try {
        try {
            throw AppError(ErrorDomain::posix, ENOSPC, "write failed");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("Couldn't write session.json"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    EXPECT_EQ(sessionSaveErrorMessage(nested), saveDisk);

    // A foreign exception out of a worker arrives wrapped; the rules see through the wrapper.
    QFuture<void> failed = QtConcurrent::run([] { throw std::runtime_error("request timed out"); });
    std::exception_ptr fromFuture;
    try {
        failed.waitForFinished();
    } catch (...) {
        fromFuture = std::current_exception();
    }
    EXPECT_EQ(transcriptionErrorMessage(fromFuture), network);
}

TEST(ErrorSentences, AServerFailureAndItsFailedFallbackAreNamedServerFirst)
{
    const auto downloadFailed = coded(ErrorDomain::url, UrlErrorCode::cannotFindHost, "Host huggingface.co not found");
    const struct {
        std::exception_ptr server;
        std::exception_ptr fallback;
        QString sentence;
    } cases[] = {
        { std::make_exception_ptr(ServerStatusError("Transcription server error: Incorrect API key", 401, "Incorrect API key")),
            downloadFailed, "Transcription server error (HTTP 401): Incorrect API key. " + network },
        { std::make_exception_ptr(ServerStatusError("Transcription server error: HTTP 500", 500, "")), downloadFailed,
            "Transcription server error: HTTP 500. " + network },
        { std::make_exception_ptr(ExportError("Add an API key in Model settings for the OpenAI-compatible server.")),
            plain("Not enough disk space"), "Add an API key in Model settings for the OpenAI-compatible server. " + disk },
        // A transport failure is the server's, not a download's.
        { coded(ErrorDomain::url, UrlErrorCode::cannotConnectToHost, "Connection refused"), plain("Model load failed"),
            "Transcription server error: Connection refused. Model load failed" },
    };
    for (const auto& c : cases) {
        const auto both = std::make_exception_ptr(FallbackError(FallbackError::First::server, c.server, c.fallback));
        EXPECT_EQ(transcriptionErrorMessage(both), c.sentence);
        EXPECT_EQ(errorDescription(both), errorDescription(c.server)
                + "; the fallback to the default Whisper model failed too: " + errorDescription(c.fallback));
    }
}

// Any server text the sentence quotes has the key the app sent masked, wherever the engine's
// error carries it.
TEST(ErrorSentences, AServerFailureSentenceMasksTheKeyItWasSent)
{
    rememberSentSecret("sk-live-0123456789");
    const auto fallback = plain("Model load failed");
    const struct {
        std::exception_ptr server;
        QString sentence;
    } cases[] = {
        { std::make_exception_ptr(ServerStatusError("Transcription server error: bad", 401, "Bearer sk-live-0123456789 is wrong")),
            "Transcription server error (HTTP 401): Bearer <redacted> is wrong. Model load failed" },
        { coded(ErrorDomain::url, UrlErrorCode::networkConnectionLost, "server replied: sk-live-0123456789"),
            "Transcription server error: server replied: <redacted>. Model load failed" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcriptionErrorMessage(std::make_exception_ptr(FallbackError(FallbackError::First::server, c.server, fallback))), c.sentence);
}

// A key as short as a local server's "e" is masked in what the server said, never in our words.
TEST(ErrorSentences, AShortKeyIsMaskedOnlyInWhatTheServerSaid)
{
    rememberSentSecret("e");
    const auto fallback = plain("Model load failed");
    const struct {
        std::exception_ptr server;
        QString sentence;
    } cases[] = {
        { std::make_exception_ptr(ServerStatusError("Transcription server error: bad", 401, "bad e")),
            "Transcription server error (HTTP 401): bad <redacted>. Model load failed" },
        { std::make_exception_ptr(ServerStatusError("Transcription server refused the key", 401, "")),
            "Transcription server refused the key. Model load failed" },
        { coded(ErrorDomain::url, UrlErrorCode::networkConnectionLost, "e"),
            "Transcription server error: <redacted>. Model load failed" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcriptionErrorMessage(std::make_exception_ptr(FallbackError(FallbackError::First::server, c.server, fallback))), c.sentence);
}

TEST(ErrorSentences, AFileThatRanOutOfSpaceIsDiskFull)
{
    QFile full("/dev/full");
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_EQ(full.write(QByteArray(4096, 'x')), -1);
    const auto error = std::make_exception_ptr(AppError::fromFile(full));
    EXPECT_EQ(sessionSaveErrorMessage(error), saveDisk);
}

TEST(ErrorSentences, QtNetworkErrorsMapToUrlCodes)
{
    EXPECT_EQ(urlErrorCode(QNetworkReply::TimeoutError), UrlErrorCode::timedOut);
    EXPECT_EQ(urlErrorCode(QNetworkReply::HostNotFoundError), UrlErrorCode::cannotFindHost);
    EXPECT_EQ(urlErrorCode(QNetworkReply::ConnectionRefusedError), UrlErrorCode::cannotConnectToHost);
    EXPECT_EQ(urlErrorCode(QNetworkReply::RemoteHostClosedError), UrlErrorCode::networkConnectionLost);
    EXPECT_EQ(urlErrorCode(QNetworkReply::SslHandshakeFailedError), UrlErrorCode::secureConnectionFailed);
    EXPECT_FALSE(urlErrorCode(QNetworkReply::ContentNotFoundError).has_value());
    // An HTTP failure is shown as its own text, not as a network problem.
    EXPECT_EQ(transcriptionErrorMessage(std::make_exception_ptr(
                  AppError::network(QNetworkReply::AuthenticationRequiredError, "The server refused the key."))),
        "The server refused the key.");
}

TEST(ErrorSentences, TrimmedNonEmpty)
{
    EXPECT_EQ(trimmedNonEmpty("  hi there \n"), std::optional<QString>("hi there"));
    EXPECT_FALSE(trimmedNonEmpty(" \n\t ").has_value());
    EXPECT_FALSE(trimmedNonEmpty("").has_value());
}
