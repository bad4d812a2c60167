/*
 * Turns failures, mostly held as exception pointers, into sentences meant for users. An error
 * first loses its future wrappers, then is read in two ways: as a description in words and as a
 * chain of domain and code pairs, outermost first. The transcription and download messages test
 * both in a fixed order, where the first match picks the sentence; a short description that
 * matches nothing is shown itself. When the fallback failed too, two sentences are joined, the
 * first failure's and the default model's. The last functions work from plain text or a flag.
 */
#include "app/ErrorSentences.h"

#include "app/AppError.h"
#include "app/ExportError.h"
#include "app/FallbackError.h"
#include "app/SecretMask.h"

#include <QRegularExpression>
#include <QUnhandledException>
#include <cerrno>
#include <system_error>

namespace tolvane {

namespace {

// Bounds both the unwrapping and the walk along causes, so an error whose causes lead back to
// itself still comes to an end.
constexpr int maxChainLength = 6;

// A future that failed with a foreign exception hands it over wrapped.
std::exception_ptr unwrapped(std::exception_ptr error)
{
    for (int i = 0; error && i < maxChainLength; ++i) {
        try {
            std::rethrow_exception(error);
        } catch (const QUnhandledException& e) {
            // A wrapper that holds nothing is returned itself, so an error that was not null never
            // becomes null here.
            if (!e.exception())
                return error;
            error = e.exception();
        } catch (...) {
            return error;
        }
    }
    return error;
}

// std::throw_with_nested throws a type that also derives from std::nested_exception, so the cast
// finds the cause. Anything else gives null, which ends the chain.
std::exception_ptr nestedOf(const std::exception& e)
{
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e))
        return nested->nested_ptr();
    return {};
}

// One reading of an error, shared by the tests that choose a sentence. Words are searched in the
// lower-cased copy, because the mentions functions look for lower-case text; the description keeps
// its case for showing.
struct Facts {
    QString description;
    QString lower;
    QList<ChainedError> chain;
};

Facts factsOf(std::exception_ptr error)
{
    Facts facts;
    facts.description = errorDescription(error);
    facts.lower = facts.description.toLower();
    facts.chain = errorChain(error);
    return facts;
}

// Decides whether a description is too technical or too long to show: 140 characters still pass,
// 141 do not.
bool isLongDescription(const QString& description)
{
    return description.contains(QStringLiteral("Error Domain")) || description.size() >= 141;
}

// Both parts are needed: "model not found" matches, while "file not found" alone does not. The
// text must already be lower case.
bool mentionsMissingModel(const QString& lower)
{
    return lower.contains(QStringLiteral("model"))
        && (lower.contains(QStringLiteral("not found")) || lower.contains(QStringLiteral("missing"))
            || lower.contains(QStringLiteral("exist")));
}

} // namespace

// Adds a full stop unless the text already ends in one of the three marks: "Disk error" becomes
// "Disk error." and "Retry?" stays. Empty text would come back as a lone full stop, so callers
// test for it first.
QString asSentence(QString text)
{
    text = text.trimmed();
    if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text;
}

namespace {

// The server's failure as its own sentences word it, with the status the server answered; ended
// as a sentence, so that another can follow.
QString serverFailureSentence(std::exception_ptr error)
{
    error = unwrapped(error);
    QString sentence;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ServerStatusError& e) {
        // Whatever the server said may hold the key it was sent; our own words are never masked,
        // since a local server's key may be as short as "e".
        sentence = e.answer().isEmpty()
            ? e.message()
            : QStringLiteral("Transcription server error (HTTP %1): %2").arg(e.status()).arg(maskSentSecrets(e.answer()));
    } catch (const ExportError& e) {
        sentence = e.message(); // the engine's own sentence: no key, a bad address, an unreadable answer
    } catch (...) {
    }
    // Reached with no sentence by a null error, by an exception of another type and by one whose
    // message is empty. The description is masked here because its origin is unknown.
    if (sentence.isEmpty()) {
        const auto description = trimmedNonEmpty(maskSentSecrets(errorDescription(error)));
        sentence = description ? QStringLiteral("Transcription server error: ") + *description
                               : QStringLiteral("Transcription server error.");
    }
    return asSentence(sentence);
}

// These sentences are also recognised by defaultModelSentence, which compares whole strings.
// Whoever rewords one should look at its default-model counterpart there.
const QString networkSentence = QStringLiteral("Couldn't download the speech model. Check the network and try again.");
const QString diskSentence = QStringLiteral("Couldn't save the speech model. Free some disk space and try again.");
const QString missingModelSentence = QStringLiteral("The speech model is missing. Open Model settings to download it.");
const QString longFailureSentence
    = QStringLiteral("Transcription failed. Try another session, or check the error log in General settings.");

// The custom model's failure, naming it and saying it is no longer the one used: the fallback
// deselected it. What the engine said in full is in the log.
QString customModelFailureSentence(const QString& name, std::exception_ptr error)
{
    // Line breaks and runs of blanks in the name become single spaces, then a name over 48
    // characters is cut: 60 characters become 47 and an ellipsis, 48 in all.
    QString shown = name.simplified();
    if (shown.size() > 48)
        shown = shown.left(47) + u'\u2026';
    const QString model = shown.isEmpty() ? QStringLiteral("the custom model") : QStringLiteral("your model \u201c%1\u201d").arg(shown);
    // The same words with a capital, for sentences that start with the model: "the custom model"
    // becomes "The custom model".
    QString Model = model;
    Model[0] = Model[0].toUpper();
    const Facts f = factsOf(error);
    if (mentionsNetworkProblem(f.lower) || hasNetworkErrorCode(f.chain))
        return QStringLiteral("Couldn't download %1, so it was deselected.").arg(model);
    if (mentionsDiskFull(f.lower) || isDiskFullError(f.chain))
        return QStringLiteral("Couldn't save %1, so it was deselected.").arg(model);
    if (mentionsMissingModel(f.lower))
        return QStringLiteral("%1 is missing, so it was deselected.").arg(Model);
    const auto description = trimmedNonEmpty(f.description);
    if (!description || isLongDescription(*description))
        return QStringLiteral("%1 failed and was deselected. The error log in General settings has the details.").arg(Model);
    // Both values go in through one arg call, so a "%2" inside the model's name is not taken for a
    // placeholder.
    return QStringLiteral("%1 failed and was deselected. %2").arg(Model, asSentence(*description));
}

// The fallback's own sentence, saying that it was the default model's download or file.
QString defaultModelSentence(const QString& sentence)
{
    // Text other than the three shared sentences, such as a cancellation or the engine's own short
    // description, passes through unchanged.
    if (sentence == networkSentence)
        return QStringLiteral("Couldn't download the default speech model. Check the network and try again.");
    if (sentence == diskSentence)
        return QStringLiteral("Couldn't save the default speech model. Free some disk space and try again.");
    if (sentence == missingModelSentence)
        return QStringLiteral("The default speech model is missing. Open Model settings to download it.");
    return sentence;
}

} // namespace

std::optional<QString> trimmedNonEmpty(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The app's own types are caught before std::exception, since handlers are tried in order and the
// first that fits wins. A null error, or a thrown value of an unknown type, gives an empty string,
// which callers replace with a general sentence.
QString errorDescription(std::exception_ptr error)
{
    error = unwrapped(error);
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.description();
    } catch (const ExportError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

// An AppError names its cause through underlying(), and nesting is tried only when that is null.
// Each exception met adds a link, even one without a known domain or code, so an unknown error in
// the middle does not hide the causes below it.
QList<ChainedError> errorChain(std::exception_ptr error)
{
    QList<ChainedError> chain;
    error = unwrapped(error);
    while (error && chain.size() < maxChainLength) {
        std::exception_ptr next;
        ChainedError link;
        try {
            std::rethrow_exception(error);
        } catch (const AppError& e) {
            link = { e.domain(), e.code() };
            next = e.underlying() ? e.underlying() : nestedOf(e);
        } catch (const std::system_error& e) {
            const auto& category = e.code().category();
            // On POSIX systems both categories carry errno numbers, which isDiskFullError compares
            // with. Numbers of other categories mean something else, so their link stays unset.
            if (category == std::generic_category() || category == std::system_category())
                link = { QLatin1String(ErrorDomain::posix), e.code().value() };
            next = nestedOf(e);
        } catch (const std::exception& e) {
            next = nestedOf(e);
        } catch (...) {
        }
        chain.append(link);
        error = unwrapped(next);
    }
    return chain;
}

bool hasNetworkErrorCode(const QList<ChainedError>& chain)
{
    static const QList<qint64> codes = { UrlErrorCode::notConnectedToInternet, UrlErrorCode::networkConnectionLost,
        UrlErrorCode::timedOut, UrlErrorCode::cannotFindHost, UrlErrorCode::cannotConnectToHost,
        UrlErrorCode::dnsLookupFailed, UrlErrorCode::internationalRoamingOff, UrlErrorCode::dataNotAllowed,
        UrlErrorCode::secureConnectionFailed };
    // The domain must match as well as the number, because the same code can mean something else
    // in another domain. A match at any depth of the chain counts.
    for (const auto& link : chain)
        if (link.domain == QLatin1String(ErrorDomain::url) && codes.contains(link.code))
            return true;
    return false;
}

bool isDiskFullError(const QList<ChainedError>& chain)
{
    for (const auto& link : chain) {
        if (link.domain == QLatin1String(ErrorDomain::file) && link.code == fileWriteOutOfSpace)
            return true;
        // A used-up disk quota counts as a full disk, since freeing space is the remedy for both.
        if (link.domain == QLatin1String(ErrorDomain::posix) && (link.code == ENOSPC || link.code == EDQUOT))
            return true;
    }
    return false;
}

// Expects lower-case text: "Network" with a capital would not match.
bool mentionsNetworkProblem(const QString& lower)
{
    for (const char* word : { "network", "offline", "internet", "timed out", "timeout" })
        if (lower.contains(QLatin1String(word)))
            return true;
    return false;
}

bool mentionsDiskFull(const QString& lower)
{
    for (const char* word : { "no space", "disk full", "not enough disk", "enough space" })
        if (lower.contains(QLatin1String(word)))
            return true;
    return false;
}

QString transcriptionErrorMessage(std::exception_ptr error)
{
    // The default model's pass after a server or a custom model failed failed too: the user
    // learns of both, the first failure first.
    try {
        if (const auto unwrappedError = unwrapped(error))
            std::rethrow_exception(unwrappedError);
    } catch (const FallbackError& e) {
        // The first part ends as a sentence in every branch, so the second can follow after one
        // space.
        const QString first = e.first() == FallbackError::First::server
            ? serverFailureSentence(e.firstError())
            : customModelFailureSentence(e.modelName(), e.firstError());
        // The fallback's error goes through this same function, so it is worded like any other
        // failure before the default model is named in it.
        return first + u' ' + defaultModelSentence(transcriptionErrorMessage(e.fallbackError()));
    } catch (...) {
    }
    const Facts f = factsOf(error);
    // Cancellation is tested first, so "network request cancelled" reads as a cancellation and not
    // as a network problem. The network test likewise comes before the missing model: "model not
    // found: timed out" gives the network sentence.
    if (f.lower.contains(QStringLiteral("cancel")))
        return QStringLiteral("Transcription was cancelled.");
    if (mentionsNetworkProblem(f.lower) || hasNetworkErrorCode(f.chain))
        return networkSentence;
    if (mentionsDiskFull(f.lower) || isDiskFullError(f.chain))
        return diskSentence;
    if (mentionsMissingModel(f.lower))
        return missingModelSentence;
    if (isLongDescription(f.description))
        return longFailureSentence;
    // An error without a description matches no word and is not long, so unless a code in its
    // chain matched, it ends here with the general text.
    return trimmedNonEmpty(f.description).value_or(QStringLiteral("Transcription failed."));
}

// Follows the order of transcriptionErrorMessage but has no test for a missing model: a short
// "model not found" is shown as it stands.
QString modelDownloadErrorMessage(std::exception_ptr error)
{
    const Facts f = factsOf(error);
    if (f.lower.contains(QStringLiteral("cancel")))
        return QStringLiteral("Download was cancelled.");
    if (mentionsNetworkProblem(f.lower) || hasNetworkErrorCode(f.chain))
        return networkSentence;
    if (mentionsDiskFull(f.lower) || isDiskFullError(f.chain))
        return diskSentence;
    if (isLongDescription(f.description))
        return networkSentence;
    return trimmedNonEmpty(f.description).value_or(QStringLiteral("Couldn't download the speech model."));
}

QString sessionSaveErrorMessage(std::exception_ptr error)
{
    error = unwrapped(error);
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ExportError& e) {
        // An export error already words its own failure, so it is shown before the disk is
        // considered.
        return e.message();
    } catch (...) {
    }
    // Only codes are tested here, not words: a text that says "no space" without a matching code
    // is shown as it is.
    if (isDiskFullError(errorChain(error)))
        return QStringLiteral("Couldn't save the session because the disk is full. Free some space and try again.");
    return trimmedNonEmpty(errorDescription(error)).value_or(QStringLiteral("Couldn't save the session."));
}

// The description only chooses between the two sentences and is never shown; an empty one gives
// the general sentence.
QString recordingIncompleteMessage(const QString& description)
{
    if (mentionsDiskFull(description.toLower()))
        return QStringLiteral("The recording is incomplete because the disk is full.");
    return QStringLiteral("The recording is incomplete: part of the audio couldn't be written.");
}

QString modelFolderRefusalMessage(const QString& problem)
{
    const QString lower = problem.toLower();
    auto mentions = [&lower](std::initializer_list<const char*> words) {
        for (const char* word : words)
            if (lower.contains(QLatin1String(word)))
                return true;
        return false;
    };
    // A file that ends early: a weight file shorter than its records, a program or a JSON file
    // that stops in the middle.
    if (mentions({ "file ends", "shorter than", "beyond the end", "unterminated", "not json", "not a json object",
            "truncated", "cut short", "end of file", "unexpected end" }))
        return QStringLiteral("This model's files are cut short or damaged, as an unfinished copy or download leaves "
                              "them. Copy the whole folder again, or pick another.");
    // Parts that do not fit together: a bundle of another model size.
    if (mentions({ " width ", "sizes", "does not match", "do not match" }))
        return QStringLiteral("This folder mixes files from two model sizes, so its parts don't fit together. Use "
                              "one model's folder as it was exported.");
    // Anything else the engine met reading the programs or binding them.
    static const QRegularExpression lineNumber(QStringLiteral("\\bline \\d+:"));
    if (mentions({ "can't be read", "cannot be read", "does not recognise", "cannot be used" })
        || lineNumber.match(lower).hasMatch())
        return QStringLiteral("This folder doesn't hold a Whisper model this app can run. Pick a folder exported "
                              "from a Whisper model.");
    // The folder check's own sentences already say what is missing and what to do.
    return trimmedNonEmpty(problem).value_or(QStringLiteral("This folder can't be used as a model."));
}

QString microphoneLostMessage()
{
    return QStringLiteral("The microphone went away during the recording; what was said after that wasn't recorded.");
}

QString audioServerStoppedMessage()
{
    return QStringLiteral("The recording ended because the audio server stopped answering; what was said after that wasn't recorded.");
}

QString pictureNotCopiedMessage(bool wordsCopied)
{
    QString sentence = QStringLiteral("Couldn't put the picture of the captures on the clipboard.");
    // The added sentence brings its own leading space, so the text has no trailing blank when no
    // words were copied.
    if (wordsCopied)
        sentence += QStringLiteral(" Your words were still copied to the clipboard.");
    return sentence;
}

} // namespace tolvane
