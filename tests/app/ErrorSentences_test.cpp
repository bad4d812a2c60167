/*
 * Checks the sentences a user reads when transcription, a model download, a session save or the
 * adding of a model folder fails. Most tests pack an error into a std::exception_ptr, pass it to
 * one of the message functions and compare the whole returned QString; folder refusals start from
 * a plain string instead. Small builders make errors with text alone, with a domain and code, or
 * at the bottom of a chain, so a table can show which property picked the sentence. FallbackError
 * pairs a first failure with the failed fallback, and its sentence covers both in that order. The
 * masking tests also need the sent key registered before a message is built.
 */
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

// A std::runtime_error carries text but no domain or code, so a row built with this can only be
// matched by its wording.
std::exception_ptr plain(const QString& description)
{
    return std::make_exception_ptr(std::runtime_error(description.toStdString()));
}

// The default description says nothing about networks or disks. A row such as posix 28 that still
// expects the disk sentence therefore proves that the code chose it, not the text.
std::exception_ptr coded(const char* domain, qint64 code, const QString& description = QStringLiteral("It broke."))
{
    return std::make_exception_ptr(AppError(QLatin1String(domain), code, description));
}

// An error with the given one at the bottom of a chain of `depth` errors.
std::exception_ptr buried(std::exception_ptr bottom, int depth)
{
    // `depth` counts the bottom error too, so the loop starts at 1 and adds depth - 1 wrappers:
    // depth 3 gives two wrappers around the bottom, and depth 1 returns it unchanged. Each wrapper
    // has the domain "other" and the text "Wrapped.", so a result of "Wrapped." means the bottom
    // error was not reached.
    std::exception_ptr error = bottom;
    for (int i = 1; i < depth; ++i)
        error = std::make_exception_ptr(AppError("other", i, QStringLiteral("Wrapped."), error));
    return error;
}

// The transcription and download tables share the network and disk sentences, while saving a
// session has its own disk sentence. A wording change in the app has to be repeated here, because
// the comparisons are exact.
const QString network = "Couldn't download the speech model. Check the network and try again.";
const QString disk = "Couldn't save the speech model. Free some disk space and try again.";
const QString saveDisk = "Couldn't save the session because the disk is full. Free some space and try again.";
// After a fallback the second sentence is the default model's.
const QString defaultNetwork = "Couldn't download the default speech model. Check the network and try again.";
const QString defaultDisk = "Couldn't save the default speech model. Free some disk space and try again.";

} // namespace

TEST(ErrorSentences, TranscriptionRules)
{
    // These two lengths pin the limit from both sides: 140 characters are still shown as they are,
    // and 141 are replaced by the general sentence that points to the error log.
    const QString len140 = QString(140, 'x');
    const QString len141 = QString(141, 'x');
    // Cancellation is recognised by wording, in either spelling and any case; the URL code for it
    // does not count, so "Stopped." is shown unchanged. The chain rows fix the search depth: a
    // timeout sitting sixth is still found, but at depth 7 the outermost text "Wrapped." is shown.
    // Text that passes the rules is trimmed and quoted, text that looks like a raw "Error Domain="
    // dump gives way to the general sentence, and blank text leaves just "Transcription failed."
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
    // Text of 141 characters falls back to the network sentence here, where transcription would
    // point to the error log. Blank text gets a shorter sentence without the advice, and readable
    // text such as " Bad checksum. " is trimmed and shown.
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
    // The text "disk full" comes back unchanged because it carries no code, while posix 122 gives
    // the disk sentence even as the fourth error in a chain. This way an error whose own wording
    // mentions the disk keeps that wording.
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
    // std::throw_with_nested captures the exception being handled at that moment, so it has to be
    // called inside the inner catch. The result is a runtime_error whose own text names no cause,
    // with the ENOSPC code only in the nested AppError. Getting the disk sentence therefore
    // requires following the nesting.
    try {
        try {
            throw AppError(ErrorDomain::posix, ENOSPC, "write failed");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("Couldn't write session.json"));
        }
    } catch (...) {
        // The pointer has to be taken while the handler is active; it then keeps the exception
        // alive after the block ends.
        nested = std::current_exception();
    }
    EXPECT_EQ(sessionSaveErrorMessage(nested), saveDisk);

    // A foreign exception out of a worker arrives wrapped; the rules see through the wrapper.
    QFuture<void> failed = QtConcurrent::run([] { throw std::runtime_error("request timed out"); });
    std::exception_ptr fromFuture;
    try {
        // Waiting rethrows the worker's exception on this thread, which is what brings it into the
        // catch below.
        failed.waitForFinished();
    } catch (...) {
        fromFuture = std::current_exception();
    }
    EXPECT_EQ(transcriptionErrorMessage(fromFuture), network);
}

TEST(ErrorSentences, AServerFailureAndItsFailedFallbackAreNamedServerFirst)
{
    // This is a URL error whose text names a host. As the fallback it becomes the default model's
    // network sentence, and the host name does not reach the user.
    const auto downloadFailed = coded(ErrorDomain::url, UrlErrorCode::cannotFindHost, "Host huggingface.co not found");
    // A ServerStatusError with server text is rebuilt from its parts: 401 and "Incorrect API key"
    // give "Transcription server error (HTTP 401): Incorrect API key." With empty server text, as
    // in the 500 row, its description is used instead. The first sentence gains a full stop if it
    // lacks one, so "HTTP 500" becomes "HTTP 500." while a sentence that already ends in one is
    // not given a second. The fallback's text is left without one, as "Model load failed" shows.
    const struct {
        std::exception_ptr server;
        std::exception_ptr fallback;
        QString sentence;
    } cases[] = {
        { std::make_exception_ptr(ServerStatusError("Transcription server error: Incorrect API key", 401, "Incorrect API key")),
            downloadFailed, "Transcription server error (HTTP 401): Incorrect API key. " + defaultNetwork },
        { std::make_exception_ptr(ServerStatusError("Transcription server error: HTTP 500", 500, "")), downloadFailed,
            "Transcription server error: HTTP 500. " + defaultNetwork },
        { std::make_exception_ptr(ExportError("Add an API key in Model settings for the OpenAI-compatible server.")),
            plain("Not enough disk space"), "Add an API key in Model settings for the OpenAI-compatible server. " + defaultDisk },
        // A transport failure is the server's, not a download's.
        { coded(ErrorDomain::url, UrlErrorCode::cannotConnectToHost, "Connection refused"), plain("Model load failed"),
            "Transcription server error: Connection refused. Model load failed" },
    };
    for (const auto& c : cases) {
        const auto both = std::make_exception_ptr(FallbackError(FallbackError::First::server, c.server, c.fallback));
        EXPECT_EQ(transcriptionErrorMessage(both), c.sentence);
        // The description joins both original texts unshortened, host name included, unlike the
        // sentence checked just above.
        EXPECT_EQ(errorDescription(both), errorDescription(c.server)
                + "; the fallback to the default Whisper model failed too: " + errorDescription(c.fallback));
    }
}

// A custom model failed and the default model after it: the sentence names the custom model and
// says it was deselected, whatever the engine's description (the log has it whole), and the
// second sentence is the default model's, so the two never read the same.
TEST(ErrorSentences, ACustomModelFailureNamesTheModelAndSaysItWasDeselected)
{
    const QString longDescription = "The Whisper model in /home/user/Models/whisperkit/openai_whisper-tiny.en-exported-again "
                                    "cannot be used: TextDecoder: no token embedding of width 512.";
    // Guards the fixture: the rows that use this text expect the pointer to the error log, and
    // that depends on it being over the 140-character limit.
    ASSERT_GT(longDescription.size(), 140);
    const auto hostNotFound = coded(ErrorDomain::url, UrlErrorCode::cannotFindHost, "Host huggingface.co not found");
    const QString missingDefault = "The default speech model is missing. Open Model settings to download it.";
    // A recognised cause (network, disk or missing model) gets a sentence built around the model's
    // name. Otherwise the name is followed by the description if it is short and readable, or by a
    // pointer to the error log if it is too long or a raw "Error Domain=" dump. An empty or blank
    // name becomes "the custom model". A 60-character name is cut to 47 characters plus an
    // ellipsis, 48 in all.
    const struct {
        QString name;
        std::exception_ptr custom;
        std::exception_ptr fallback;
        QString sentence;
    } cases[] = {
        // A hub model offline, then the default model's download offline too.
        { "tiny-hub", hostNotFound, hostNotFound,
            "Couldn't download your model \u201ctiny-hub\u201d, so it was deselected. " + defaultNetwork },
        { "cutgen", plain(longDescription), hostNotFound,
            "Your model \u201ccutgen\u201d failed and was deselected. The error log in General settings has the details. "
                + defaultNetwork },
        { "mine", plain("Error Domain=whisper Code=3"), plain("Not enough disk space"),
            "Your model \u201cmine\u201d failed and was deselected. The error log in General settings has the details. "
                + defaultDisk },
        { "mine", plain("The model could not be loaded"), plain("The model file does not exist."),
            "Your model \u201cmine\u201d failed and was deselected. The model could not be loaded. " + missingDefault },
        { "folder", plain("Model not found at path"), plain("Model load failed"),
            "Your model \u201cfolder\u201d is missing, so it was deselected. Model load failed" },
        { "big", coded(ErrorDomain::posix, 28), plain("Model load failed"),
            "Couldn't save your model \u201cbig\u201d, so it was deselected. Model load failed" },
        { "", hostNotFound, hostNotFound, "Couldn't download the custom model, so it was deselected. " + defaultNetwork },
        { " ", plain(longDescription), plain("Model load failed"),
            "The custom model failed and was deselected. The error log in General settings has the details. Model load failed" },
        { QString(60, 'n'), hostNotFound, plain("Model load failed"),
            "Couldn't download your model \u201c" + QString(47, 'n') + "\u2026\u201d, so it was deselected. Model load failed" },
    };
    for (const auto& c : cases) {
        // Only the custom-model case passes a fourth argument, the name to be quoted in the
        // sentence.
        const auto both = std::make_exception_ptr(FallbackError(FallbackError::First::customModel, c.custom, c.fallback, c.name));
        EXPECT_EQ(transcriptionErrorMessage(both), c.sentence) << c.name.toStdString();
        // The custom model's own description must survive in full here, even in the rows where the
        // sentence only points to the log.
        EXPECT_TRUE(errorDescription(both).startsWith(errorDescription(c.custom)));
    }
}

// Add refuses a folder: the user reads what is wrong with it, never where in which file the
// engine met it; the check's own sentences about missing files stay as they are.
TEST(ErrorSentences, AModelFolderRefusalSaysWhatIsWrongInAUsersWords)
{
    const QString cutShort = "This model's files are cut short or damaged, as an unfinished copy or download leaves them. "
                             "Copy the whole folder again, or pick another.";
    const QString twoSizes = "This folder mixes files from two model sizes, so its parts don't fit together. Use one "
                             "model's folder as it was exported.";
    const QString notWhisper = "This folder doesn't hold a Whisper model this app can run. Pick a folder exported from a "
                               "Whisper model.";
    const QString noConfig = "The folder has no config.json, so the Whisper model it was made from is unknown. Put the "
                             "model's config.json beside the bundles or pick another folder.";
    const std::pair<QString, QString> cases[] = {
        { "The model's TextDecoder.mlmodelc can't be read: line 842: weight blob at offset 6959488 holds 39831552 bytes "
          "but the file ends 6959360 bytes after its record.",
            cutShort },
        { "The model's AudioEncoder.mlmodelc can't be read: model.mil line 843: unterminated string.", cutShort },
        { "The model's TextDecoder.mlmodelc can't be read: metadata.json is not JSON: illegal value.", cutShort },
        { "generation_config.json is not a JSON object", cutShort },
        { "The model's AudioEncoder.mlmodelc can't be read: weight file of 40 bytes is shorter than its 64-byte header.",
            cutShort },
        { "The Whisper model in /m/mixed has a structure this engine does not recognise: TextDecoder: no token embedding "
          "of width 512.",
            twoSizes },
        { "The Whisper model in /m/swapped has a structure this engine does not recognise: AudioEncoder: the input should "
          "be one spectrogram of 3000 frames.",
            notWhisper },
        { "The model's MelSpectrogram.mlmodelc can't be read: model.mil line 1: expected 'program' near 'hello'.", notWhisper },
        { "The Whisper model in /m/x cannot be read: bad allocation.", notWhisper },
        { noConfig, noConfig }, // over 140 characters, and already the user's sentence
        { "Missing Core ML bundles: TextDecoder. Export a Whisper model (MelSpectrogram, AudioEncoder, TextDecoder).",
            "Missing Core ML bundles: TextDecoder. Export a Whisper model (MelSpectrogram, AudioEncoder, TextDecoder)." },
        { "  ", "This folder can't be used as a model." },
    };
    for (const auto& [problem, sentence] : cases)
        EXPECT_EQ(modelFolderRefusalMessage(problem), sentence) << problem.toStdString();
}

// Any server text the sentence quotes has the key the app sent masked, wherever the engine's
// error carries it.
TEST(ErrorSentences, AServerFailureSentenceMasksTheKeyItWasSent)
{
    // The message functions take only the error, so the key reaches them through state kept
    // outside the call. It has to be registered before the sentence is built.
    rememberSentSecret("sk-live-0123456789");
    const auto fallback = plain("Model load failed");
    // The key sits in the separate server text in the first row and in the error's description in
    // the second. Only the key itself is replaced, so "Bearer" and "is wrong" stay readable around
    // it.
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
    // Masking has to happen before the server's text is joined to the app's words. Replacing "e"
    // in the finished sentence would also break up "Transcription server error". The middle row
    // has no server text, so its description keeps each "e".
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
    // On Linux, writes to this device fail with ENOSPC, which gives a real out-of-space error
    // without filling a disk.
    QFile full("/dev/full");
    // Without Unbuffered, QFile could accept the 4096 bytes into its own buffer and report
    // success, and the failure would only show at a later flush.
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_EQ(full.write(QByteArray(4096, 'x')), -1);
    // Save rules ignore wording, so the disk sentence below appears only if fromFile turned the
    // file's failed write into an out-of-space code.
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
    // An HTTP status such as "not found" means the server was reached, so it has no URL code and
    // the result is empty.
    EXPECT_FALSE(urlErrorCode(QNetworkReply::ContentNotFoundError).has_value());
    // An HTTP failure is shown as its own text, not as a network problem.
    EXPECT_EQ(transcriptionErrorMessage(std::make_exception_ptr(
                  AppError::network(QNetworkReply::AuthenticationRequiredError, "The server refused the key."))),
        "The server refused the key.");
}

TEST(ErrorSentences, TrimmedNonEmpty)
{
    // Only the ends are trimmed; the space inside "hi there" stays.
    EXPECT_EQ(trimmedNonEmpty("  hi there \n"), std::optional<QString>("hi there"));
    // Text made only of whitespace gives no value, just like an empty string, so a caller need not
    // test for an empty result separately.
    EXPECT_FALSE(trimmedNonEmpty(" \n\t ").has_value());
    EXPECT_FALSE(trimmedNonEmpty("").has_value());
}
