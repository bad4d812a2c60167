#include "speech/OpenAICompatibleTranscriber.h"

#include "app/AppError.h"
#include "app/Async.h"
#include "app/DecodingError.h"
#include "app/ExportError.h"
#include "app/SecretMask.h"
#include "app/SettingsKeys.h"
#include "documents/SessionLibrary.h"
#include "platform/AudioProcessing.h"
#include "platform/Keychain.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "speech/TranscriptCleanup.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUuid>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

const Logger& keychainLog()
{
    static const Logger log("openai-speech");
    return log;
}

std::optional<QString> strictUtf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The first n user-perceived characters.
QString firstCharacters(const QString& text, int n)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int i = 0; i < n; ++i) {
        if (finder.toNextBoundary() < 0)
            return text;
    }
    return text.left(finder.position());
}

// Some() only when the value is an array whose every element is an object.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

// A request body that is read once. Qt's HTTP layer sends a request again when the connection
// closes before the answer, by rewinding the body; refusing the rewind turns that second upload
// (which a paid server may bill again) into an error.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool seek(qint64 position) override
    {
        if (m_read && position != pos())
            return false;
        return QIODevice::seek(position);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(m_data.size()) - pos());
        if (count <= 0)
            return 0;
        std::memcpy(data, m_data.constData() + pos(), size_t(count));
        m_read = true;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    bool m_read = false;
};

// A caller of a shared read: the keyring's answer, or none when its bound ran out first.
struct KeyReadWaiter {
    QPromise<std::optional<Keychain::ReadResult>> promise;
    bool settled = false;

    void settle(std::optional<Keychain::ReadResult> result)
    {
        if (std::exchange(settled, true))
            return;
        promise.addResult(std::move(result));
        promise.finish();
    }
};

// The one read of an account that is with the keyring, shared by every caller meanwhile.
struct SharedKeyRead {
    Keychain::UnlockPrompt prompt = Keychain::UnlockPrompt::allowed;
    std::optional<Keychain::ReadResult> answer;
    std::vector<std::shared_ptr<KeyReadWaiter>> waiters;
    bool overdue = false; // a caller's bound ran out before the keyring answered
    bool current = true;  // no write came since it started: its answer is the stored value
};

QHash<QString, std::shared_ptr<SharedKeyRead>>& keyReadsInFlight()
{
    static QHash<QString, std::shared_ptr<SharedKeyRead>> reads;
    return reads;
}

// Reads that ran out a caller's bound and that the keyring has not answered yet.
int overdueKeyReads = 0;
// The user dismissed an unlock prompt: reads and writes ask the keyring without raising it, so
// that it is not raised again and again (each status look, each step of a session, each
// keystroke in the key field) after the user dismissed it.
bool keyringRefused = false;

// What a call may do: the caller's wish, unless the user dismissed the prompt since it was last asked for.
Keychain::UnlockPrompt unlockPrompt(Keychain::UnlockPrompt asked)
{
    return keyringRefused ? Keychain::UnlockPrompt::refused : asked;
}
std::function<void(const QString&, const KeychainRead&)>& keyReadObserver()
{
    static std::function<void(const QString&, const KeychainRead&)> observer;
    return observer;
}

KeychainRead readOf(const Keychain::ReadResult& result)
{
    KeychainRead read;
    read.keyringLocked = result.locked;
    if (result.data)
        read.value = strictUtf8(*result.data);
    return read;
}

// Asks the keyring and hands its answer to everyone sharing the read; the answer may come long
// after every caller gave up (an unlock prompt answered late), or never.
QCoro::Task<> askKeyring(std::shared_ptr<Keychain> keychain, QString service, QString account,
    std::shared_ptr<SharedKeyRead> read)
{
    QCoro::Task<Keychain::ReadResult> reading = keychain->readPassword(service, account, read->prompt);
    Keychain::ReadResult result = co_await std::move(reading);
    if (std::exchange(read->overdue, false))
        --overdueKeyReads;
    auto& inFlight = keyReadsInFlight();
    if (inFlight.value(account) == read)
        inFlight.remove(account);
    if (result.failure)
        keychainLog().failure(QStringLiteral("Keychain read of %1").arg(account), *result.failure);
    // Only the keyring's own word changes what later reads do: a prompt dismissed, or a full
    // answer. A read that raised no prompt learns only that the keyring is open now, from an item
    // it could read: an absent item says nothing of the lock.
    const bool prompted = read->prompt == Keychain::UnlockPrompt::allowed;
    if (result.locked && prompted)
        keyringRefused = true;
    else if (result.data || (prompted && !result.locked && !result.failure))
        keyringRefused = false;
    if (read->current && keyReadObserver())
        keyReadObserver()(account, readOf(result));
    read->answer = result;
    for (const auto& waiter : std::exchange(read->waiters, {}))
        waiter->settle(result);
}

// The server part of an endpoint, which a connection is made to.
QUrl serverOf(const QUrl& endpoint)
{
    QUrl server;
    server.setScheme(endpoint.scheme().toLower());
    server.setHost(endpoint.host());
    server.setPort(endpoint.port(endpoint.scheme().toLower() == QLatin1String("https") ? 443 : 80));
    return server;
}

// What the first request of a process would otherwise pay for before it leaves: loading the TLS
// backend and its library, the system's TLS configuration, and the HTTP layer's backends. Once
// per process, on a worker thread.
QFuture<void> warmNetworkLayer()
{
    static const QFuture<void> warmed = runInBackground([] {
        if (QSslSocket::supportsSsl())
            QSslConfiguration::defaultConfiguration();
        QNetworkAccessManager network;
        network.supportedSchemes();
    });
    return warmed;
}

// JSON numbers beyond a double's range (1e400) stop the whole parse; they are read as absent
// (null), as such numbers written as strings already are, so one bad time costs only itself.
// Every other byte, strings included, is kept as it stands.
QByteArray outOfRangeNumbersAsNull(const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size());
    const char* const data = body.constData();
    const qsizetype size = body.size();
    bool inString = false;
    for (qsizetype i = 0; i < size;) {
        const char c = data[i];
        if (inString) {
            out.append(c);
            if (c == '\\' && i + 1 < size)
                out.append(data[++i]);
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.append(c);
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            out.append(c);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && ((data[end] >= '0' && data[end] <= '9') || data[end] == '.' || data[end] == 'e'
                                  || data[end] == 'E' || data[end] == '+' || data[end] == '-'))
            ++end;
        double number = 0;
        const auto [stop, error] = std::from_chars(data + i, data + end, number, std::chars_format::general);
        if (error == std::errc::result_out_of_range && stop == data + end)
            out.append("null");
        else
            out.append(data + i, end - i);
        i = end;
    }
    return out;
}

const QString invalidResponse = QStringLiteral("The transcription server returned an invalid response.");
const QString nonJsonData = QStringLiteral("The transcription server returned non-JSON data.");
const QString missingKey = QStringLiteral("Add an API key in Model settings for the OpenAI-compatible server.");

// The body ended before the length the server announced for it. Only a body as it was sent
// counts: one Qt took out of its compression has a length of its own.
bool answerCutShort(const QNetworkReply& reply, qint64 received)
{
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid() || reply.hasRawHeader("Content-Encoding"))
        return false;
    return received < announced.toLongLong();
}

} // namespace

bool keychainReadOverdue()
{
    return overdueKeyReads > 0;
}

void keychainMayPromptAgain()
{
    keyringRefused = false;
}

void setKeychainReadObserver(std::function<void(const QString& account, const KeychainRead&)> observer)
{
    keyReadObserver() = std::move(observer);
}

QCoro::Task<KeychainRead> readKeychain(QString account, Keychain::UnlockPrompt asked)
{
    if (isAutomatedTestRun() || !Platform::isInstalled() || !Platform::current().keychain)
        co_return KeychainRead {};
    auto& inFlight = keyReadsInFlight();
    std::shared_ptr<SharedKeyRead> read = inFlight.value(account);
    const Keychain::UnlockPrompt prompt = unlockPrompt(asked);
    // A read that may not raise the prompt cannot answer one that may: the user needs the key now.
    // One that may not prompt shares any read: a prompt already up is the one it would not raise.
    if (!read || (read->prompt == Keychain::UnlockPrompt::refused && prompt == Keychain::UnlockPrompt::allowed)) {
        if (read)
            read->current = false;
        read = std::make_shared<SharedKeyRead>();
        read->prompt = prompt;
        inFlight.insert(account, read);
        askKeyring(Platform::current().keychain, QString::fromLatin1(kBundleIdentifier), account, read);
    }
    if (read->answer) // the keyring answered at once
        co_return readOf(*read->answer);

    // Each caller waits up to the bound from its own call; the read goes on for the others.
    auto waiter = std::make_shared<KeyReadWaiter>();
    waiter->promise.start();
    read->waiters.push_back(waiter);
    QTimer::singleShot(keychainReadLimit, [waiter, read] {
        if (waiter->settled)
            return;
        if (!std::exchange(read->overdue, true))
            ++overdueKeyReads;
        waiter->settle(std::nullopt);
    });
    QFuture<std::optional<Keychain::ReadResult>> answer = waiter->promise.future();
    const std::optional<Keychain::ReadResult> result = co_await answer;
    if (!result) {
        keychainLog().failure(QStringLiteral("Keychain read of %1").arg(account),
            QStringLiteral("the keyring gave no answer within %1 s").arg(double(keychainReadLimit.count()) / 1000.0));
        co_return KeychainRead { std::nullopt, true };
    }
    co_return readOf(*result);
}

QCoro::Task<std::optional<QString>> readKeychainString(QString account, Keychain::UnlockPrompt asked)
{
    QCoro::Task<KeychainRead> reading = readKeychain(std::move(account), asked);
    const KeychainRead read = co_await std::move(reading);
    co_return read.value;
}

QCoro::Task<KeychainWrite> writeKeychainString(std::optional<QString> value, QString account,
    Keychain::UnlockPrompt asked)
{
    if (!Platform::isInstalled() || !Platform::current().keychain)
        co_return KeychainWrite { QStringLiteral("No keyring is available.") };
    const auto keychain = Platform::current().keychain;
    const QString service = QString::fromLatin1(kBundleIdentifier);
    // A read still with the keyring may answer what was stored before: later reads ask anew.
    if (const auto read = keyReadsInFlight().take(account))
        read->current = false;
    const bool removal = !value || value->isEmpty();
    const Keychain::UnlockPrompt prompt = unlockPrompt(asked);
    Keychain::WriteResult result;
    if (removal) {
        result = co_await keychain->deletePassword(service, account, prompt);
    } else {
        // The write replaces the item itself: deleting first would lose the old key when the write fails.
        const QByteArray data = value->toUtf8();
        result = co_await keychain->writePassword(service, account, data, prompt);
    }
    if (result.failure)
        keychainLog().failure(
            QStringLiteral("Keychain %1 of %2").arg(QLatin1String(removal ? "delete" : "write"), account), *result.failure);
    if (result.locked && prompt == Keychain::UnlockPrompt::allowed)
        keyringRefused = true; // the user dismissed its prompt
    else if (!removal && !result.failure)
        keyringRefused = false; // the keyring took it, so it is unlocked now (a removal of nothing says nothing)
    co_return KeychainWrite { result.failure, result.locked };
}

OpenAICompatibleTranscriber::OpenAICompatibleTranscriber() : OpenAICompatibleTranscriber(Limits {}) { }

OpenAICompatibleTranscriber::OpenAICompatibleTranscriber(Limits limits)
    : m_limits(limits)
{
}

OpenAICompatibleTranscriber::~OpenAICompatibleTranscriber() = default;

QCoro::Task<> OpenAICompatibleTranscriber::prepare()
{
    QFuture<void> warming = warmNetworkLayer();
    co_await warming;
    const auto endpoint = endpointURL(storedBaseURL(UserDefaults::standard()));
    if (!endpoint)
        co_return;
    const QUrl server = serverOf(*endpoint);
    const auto now = std::chrono::steady_clock::now();
    // A connection still young enough for the next request is kept rather than opened again.
    if (m_prepared && m_prepared->server == server && now - m_prepared->opened < m_limits.preparedConnection / 2)
        co_return;
    auto network = std::make_unique<QNetworkAccessManager>();
    // Connected on the manager's own thread; a failure shows only when the request is made.
    if (server.scheme() == QLatin1String("https"))
        network->connectToHostEncrypted(server.host(), quint16(server.port()));
    else
        network->connectToHost(server.host(), quint16(server.port()));
    m_prepared = Prepared { std::move(network), server, now };
}

std::unique_ptr<QNetworkAccessManager> OpenAICompatibleTranscriber::takeNetwork(const QUrl& endpoint)
{
    std::optional<Prepared> prepared = std::exchange(m_prepared, std::nullopt);
    if (prepared && prepared->server == serverOf(endpoint)
        && std::chrono::steady_clock::now() - prepared->opened < m_limits.preparedConnection)
        return std::move(prepared->network);
    return std::make_unique<QNetworkAccessManager>();
}

QString OpenAICompatibleTranscriber::storedBaseURL(const UserDefaults& defaults)
{
    const QString stored = defaults.typedString(SettingsKeys::openAIBaseURL).value_or(QString()).trimmed();
    return stored.isEmpty() ? QString::fromLatin1(kDefaultBaseURL) : stored;
}

QString OpenAICompatibleTranscriber::storedModel(const UserDefaults& defaults)
{
    const QString stored = defaults.typedString(SettingsKeys::openAIModel).value_or(QString()).trimmed();
    return stored.isEmpty() ? QStringLiteral("whisper-1") : stored;
}

QString OpenAICompatibleTranscriber::invalidBaseURLMessage()
{
    return QStringLiteral("The OpenAI-compatible base URL is not valid.");
}

std::optional<QUrl> OpenAICompatibleTranscriber::endpointURL(const QString& baseURL)
{
    QString text = baseURL.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (!text.endsWith(QLatin1String("/v1/audio/transcriptions"))) {
        if (text.endsWith(QLatin1String("/v1")))
            text += QLatin1String("/audio/transcriptions");
        else
            text += QLatin1String("/v1/audio/transcriptions");
    }
    const QUrl url(text, QUrl::StrictMode);
    // Only an HTTP(S) server address can take the request. The path goes on the end of the text,
    // so a query or a fragment in the base address would have taken it in.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

std::optional<QString> OpenAICompatibleTranscriber::usableAPIKey(const std::optional<QString>& stored)
{
    if (!stored)
        return std::nullopt;
    QString key = stored->trimmed();
    if (key.isEmpty() || key.contains(QLatin1Char('\r')) || key.contains(QLatin1Char('\n')))
        return std::nullopt;
    return key;
}

APIKeyState OpenAICompatibleTranscriber::apiKeyStateOf(const KeychainRead& read)
{
    if (read.keyringLocked)
        return APIKeyState::locked;
    return usableAPIKey(read.value) ? APIKeyState::saved : APIKeyState::absent;
}

QCoro::Task<APIKeyState> OpenAICompatibleTranscriber::apiKeyState()
{
    QCoro::Task<KeychainRead> reading
        = readKeychain(QString::fromLatin1(kOpenAIAPIKeyAccount), Keychain::UnlockPrompt::refused);
    co_return apiKeyStateOf(co_await std::move(reading));
}

QCoro::Task<bool> OpenAICompatibleTranscriber::hasAPIKey()
{
    QCoro::Task<APIKeyState> looking = apiKeyState();
    co_return co_await std::move(looking) == APIKeyState::saved;
}

void OpenAICompatibleTranscriber::readAPIKeyAhead()
{
    keychainMayPromptAgain();
    readKeychainString(QString::fromLatin1(kOpenAIAPIKeyAccount), Keychain::UnlockPrompt::allowed);
}

QString OpenAICompatibleTranscriber::keyringLockedMessage()
{
    return QStringLiteral("Couldn't read the API key: the keyring is locked or didn't answer. Start a session again and "
                          "unlock the keyring when it asks.");
}

QCoro::Task<OpenAICompatibleTranscriber::Config> OpenAICompatibleTranscriber::makeConfig(const UserDefaults& defaults)
{
    const auto endpoint = endpointURL(storedBaseURL(defaults));
    if (!endpoint)
        throw ExportError(invalidBaseURLMessage());
    const QString model = storedModel(defaults);
    // The transcription needs the key: this read may raise the unlock prompt.
    QCoro::Task<KeychainRead> reading = readKeychain(QString::fromLatin1(kOpenAIAPIKeyAccount), Keychain::UnlockPrompt::allowed);
    const KeychainRead stored = co_await std::move(reading);
    if (stored.keyringLocked)
        throw ExportError(keyringLockedMessage());
    const auto key = usableAPIKey(stored.value);
    if (!key)
        throw ExportError(missingKey);
    co_return Config { *endpoint, *key, model };
}

QByteArray OpenAICompatibleTranscriber::multipartBody(const QByteArray& boundary, const QString& audioFile,
    const QString& model)
{
    QFile file(audioFile);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError::fromFile(file);
    const QByteArray audio = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError::fromFile(file);

    QString fileName = QFileInfo(audioFile).fileName();
    if (fileName.isEmpty())
        fileName = QStringLiteral("audio.m4a");
    fileName.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));

    const QByteArray crlf = "\r\n";
    QByteArray body;
    body.reserve(audio.size() + 512);
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"model\"" + crlf + crlf;
    body += model.toUtf8() + crlf;
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"response_format\"" + crlf + crlf;
    body += "verbose_json" + crlf;
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"" + crlf;
    body += "Content-Type: application/octet-stream" + crlf + crlf;
    body += audio + crlf;
    body += "--" + boundary + "--" + crlf;
    return body;
}

std::optional<double> OpenAICompatibleTranscriber::numberValue(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (!value.isString())
        return std::nullopt;
    QByteArray text = value.toString().toUtf8();
    // A leading plus spells the same number; from_chars does not take it.
    if (text.startsWith('+') && text.size() > 1 && text[1] != '-' && text[1] != '+')
        text.remove(0, 1);
    double number = 0;
    const char* first = text.constData();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, number, std::chars_format::general);
    if (text.isEmpty() || error != std::errc() || end != last || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<TimedWord> OpenAICompatibleTranscriber::parseWord(const QJsonObject& object)
{
    const QJsonValue word = object.value(QLatin1String("word"));
    if (!word.isString())
        return std::nullopt;
    const QString text = word.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const double start = numberValue(object.value(QLatin1String("start"))).value_or(0);
    const double end = numberValue(object.value(QLatin1String("end"))).value_or(start);
    return TimedWord { text, start, std::max(end, start) };
}

QList<TimedWord> OpenAICompatibleTranscriber::parseResponse(const QByteArray& body)
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::IllegalNumber)
        document = QJsonDocument::fromJson(outOfRangeNumbersAsNull(body), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt reads only objects and arrays at the top: a lone scalar is JSON, just not an object.
        QJsonParseError wrappedError;
        QJsonDocument::fromJson("[" + body + "]", &wrappedError);
        if (wrappedError.error == QJsonParseError::NoError)
            throw ExportError(nonJsonData);
        throw DecodingError(QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
    }
    if (!document.isObject())
        throw ExportError(nonJsonData);
    const QJsonObject root = document.object();

    QList<TimedWord> words;
    if (const auto list = arrayOfObjects(root.value(QLatin1String("words")))) {
        for (const QJsonValue& element : *list) {
            if (auto word = parseWord(element.toObject()))
                words.append(*word);
        }
        if (!words.isEmpty())
            return words;
    }
    if (const auto segments = arrayOfObjects(root.value(QLatin1String("segments")))) {
        for (const QJsonValue& element : *segments) {
            const QJsonObject segment = element.toObject();
            if (const auto segmentWords = arrayOfObjects(segment.value(QLatin1String("words")))) {
                for (const QJsonValue& w : *segmentWords) {
                    if (auto word = parseWord(w.toObject()))
                        words.append(*word);
                }
                continue; // the segment's text is not used then
            }
            const QJsonValue textValue = segment.value(QLatin1String("text"));
            const QString text = textValue.isString() ? textValue.toString().trimmed() : QString();
            if (text.isEmpty())
                continue;
            const double start = numberValue(segment.value(QLatin1String("start"))).value_or(0);
            const double end = numberValue(segment.value(QLatin1String("end"))).value_or(start);
            words.append({ text, start, std::max(end, start) });
        }
        if (!words.isEmpty())
            return words;
    }
    const QJsonValue textValue = root.value(QLatin1String("text"));
    const QString text = textValue.isString() ? textValue.toString().trimmed() : QString();
    if (!text.isEmpty())
        return { TimedWord { text, 0, 0.01 } };
    // An empty transcript means silence; no transcript at all is a broken answer, and reading it
    // as silence would discard the recording.
    if (!arrayOfObjects(root.value(QLatin1String("words"))) && !arrayOfObjects(root.value(QLatin1String("segments")))
        && !textValue.isString())
        throw ExportError(QStringLiteral("The transcription server returned no transcript."));
    return {};
}

QCoro::Task<Transcription> OpenAICompatibleTranscriber::transcribe(QString audioFile, Samples samples, StageCallback stage)
{
    const auto report = [&stage](const TranscriptionStage& s) {
        if (stage)
            stage(s);
    };
    report(TranscriptionStage::preparingModel());
    const Config config = co_await makeConfig(UserDefaults::standard());
    report(TranscriptionStage::transcribing());

    const QByteArray boundary
        = "PevrinBoundary" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-')).toLatin1();
    // The future is named: GCC 12 destroys a capturing lambda inside a co_await operand twice.
    QFuture<QByteArray> building = runInBackground(
        [boundary, audioFile, model = config.model] { return multipartBody(boundary, audioFile, model); });
    const QByteArray body = co_await building;

    QNetworkRequest request(config.endpoint);
    request.setTransferTimeout(int(m_limits.silence.count()));
    // A redirect would carry the key to another address: it is answered as a server error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setRawHeader("Authorization", "Bearer " + config.apiKey.toUtf8());
    rememberSentSecret(config.apiKey);

    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());

    // The upload is sent once, never again (see OneShotBody), so it goes out on a connection of
    // its own: a kept-alive one that the server is closing just then would fail it. A manager of
    // its own has none to reuse but the one prepared for this request. It outlives the reply,
    // which it owns.
    const std::unique_ptr<QNetworkAccessManager> network = takeNetwork(config.endpoint);
    auto* upload = new OneShotBody(body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network->post(request, upload),
        [](QNetworkReply* r) { r->deleteLater(); });
    upload->setParent(reply.get()); // read until the reply is done

    // The silence limit above does not end a server that trickles: the whole request has a bound
    // too. An answer past its size bound is cut off as it arrives, announced or not.
    enum class Cut { none, wholeTimeout, tooLarge };
    auto cut = std::make_shared<Cut>(Cut::none);
    QNetworkReply* const replyPtr = reply.get();
    auto* wholeTimer = new QTimer(replyPtr);
    wholeTimer->setSingleShot(true);
    QObject::connect(wholeTimer, &QTimer::timeout, replyPtr, [replyPtr, cut] {
        *cut = Cut::wholeTimeout;
        replyPtr->abort();
    });
    wholeTimer->start(m_limits.whole);
    const qint64 answerLimit = m_limits.answerBytes;
    const auto checkSize = [replyPtr, cut, answerLimit] {
        const qint64 announced = replyPtr->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (*cut == Cut::none && (announced > answerLimit || replyPtr->bytesAvailable() > answerLimit)) {
            *cut = Cut::tooLarge;
            replyPtr->abort();
        }
    };
    QObject::connect(replyPtr, &QNetworkReply::metaDataChanged, replyPtr, checkSize);
    QObject::connect(replyPtr, &QIODevice::readyRead, replyPtr, checkSize);
    co_await qCoro(replyPtr).waitForFinished();
    wholeTimer->stop();

    if (*cut == Cut::tooLarge)
        throw ExportError(invalidResponse);
    if (*cut == Cut::wholeTimeout)
        throw AppError::network(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transport failure is named as one whether or not the status line came before it: the
    // silence after it, a reset mid-body, a body cut short of its announced length.
    const QNetworkReply::NetworkError failure = reply->error();
    if (failure == QNetworkReply::OperationCanceledError) // only the transfer time-out cancels
        throw AppError::network(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    if (!status.isValid()) {
        if (failure == QNetworkReply::ContentReSendError) // the upload is sent once, never again
            throw AppError::network(QNetworkReply::RemoteHostClosedError,
                QStringLiteral("The server closed the connection without answering."));
        if (failure != QNetworkReply::NoError)
            throw AppError::network(failure, reply->errorString());
        throw ExportError(invalidResponse);
    }
    if (urlErrorCode(failure))
        throw AppError::network(failure, reply->errorString());
    const int code = status.toInt();
    const QByteArray answer = reply->readAll();
    if (answerCutShort(*replyPtr, answer.size()))
        throw AppError::network(QNetworkReply::RemoteHostClosedError,
            QStringLiteral("The server closed the connection before the whole answer came."));
    reply.reset();
    // Reading a large answer takes a while: never on the GUI thread.
    if (code >= 200 && code <= 299) {
        // How long the recording is: its samples, or once they were dropped its file.
        const qint64 sampleCount = samples.size();
        samples = Samples();
        const std::shared_ptr<AudioProcessing> audio
            = Platform::isInstalled() ? Platform::current().audioProcessing : nullptr;
        struct Read {
            QList<TimedWord> words;
            std::optional<double> seconds;
            QString refusal; // what the answer holds too much of, for the log
            QString notJson; // the JSON parser's words on an answer that is no JSON, for the log
        };
        QFuture<std::shared_ptr<Read>> reading = runInBackground([answer, sampleCount, audio, audioFile] {
            auto read = std::make_shared<Read>();
            try {
                read->words = readAnswer(answer);
            } catch (const DecodingError& e) {
                read->notJson = e.description();
                return read;
            }
            if (sampleCount > 0)
                read->seconds = double(sampleCount) / 16000.0;
            else if (audio)
                read->seconds = audio->audioFileSeconds(audioFile);
            if (read->seconds) {
                const qint64 words = wordLimit(*read->seconds);
                const qint64 characters = characterLimit(*read->seconds);
                if (countWords(read->words, words) > words)
                    read->refusal = QStringLiteral("%1 words").arg(words);
                else if (countCharacters(read->words, characters) > characters)
                    read->refusal = QStringLiteral("%1 characters").arg(characters);
                // Let go of here: freeing a million words takes the GUI thread a while.
                if (!read->refusal.isEmpty())
                    read->words = {};
            }
            return read;
        });
        const std::shared_ptr<Read> read = co_await reading;
        // The parser's words mean nothing to the user: they go to the log, the user reads ours.
        if (!read->notJson.isEmpty()) {
            m_log.error(QStringLiteral("The transcription server's answer (HTTP %1) is not JSON: %2").arg(code).arg(read->notJson));
            throw ExportError(nonJsonData);
        }
        if (!read->refusal.isEmpty()) {
            m_log.error(QStringLiteral("An answer of more than %1 for %2 s of audio was refused")
                            .arg(read->refusal)
                            .arg(*read->seconds, 0, 'f', 1));
            throw ExportError(invalidResponse);
        }
        co_return Transcription { std::move(read->words), QStringLiteral("openai:") + config.model };
    }
    QFuture<std::shared_ptr<ServerStatusError>> describing = runInBackground(
        [code, answer] { return std::make_shared<ServerStatusError>(serverError(code, answer)); });
    // Awaited on a line of its own: GCC 12 mishandles a co_await inside a throw expression.
    const std::shared_ptr<ServerStatusError> error = co_await describing;
    throw *error;
}

QList<TimedWord> OpenAICompatibleTranscriber::readAnswer(const QByteArray& body)
{
    return cleanTimedWords(parseResponse(body));
}

namespace {

// A bound that grows with the recording's length, never under the floor.
qint64 boundFor(double seconds, double perSecond, qint64 floor)
{
    const double byLength = std::floor(std::max(seconds, 0.0) * perSecond);
    return std::max(floor, qint64(std::min(byLength, 1e15)));
}

// Counts until the count passes the limit: a huge answer is not walked to its end.
template <class Measure> qint64 countUpTo(const QList<TimedWord>& words, qint64 limit, Measure measure)
{
    qint64 count = 0;
    for (const TimedWord& word : words) {
        count += measure(word.text);
        if (count > limit)
            break;
    }
    return count;
}

} // namespace

qint64 OpenAICompatibleTranscriber::wordLimit(double seconds)
{
    return boundFor(seconds, kWordsPerSecondLimit, kWordsFloor);
}

qint64 OpenAICompatibleTranscriber::countWords(const QList<TimedWord>& words, qint64 limit)
{
    return countUpTo(words, limit, [](const QString& text) { return SessionLibrary::spokenWordCount(text); });
}

qint64 OpenAICompatibleTranscriber::characterLimit(double seconds)
{
    return boundFor(seconds, kCharactersPerSecondLimit, kCharactersFloor);
}

qint64 OpenAICompatibleTranscriber::countCharacters(const QList<TimedWord>& words, qint64 limit)
{
    return countUpTo(words, limit, [](const QString& text) { return qint64(text.size()); });
}

ServerStatusError OpenAICompatibleTranscriber::serverError(int status, const QByteArray& body)
{
    // Only the answer's beginning can be shown, so only that much is searched for the key in
    // its escaped forms (which takes memory in proportion to the text).
    const QString text
        = maskSentSecrets(strictUtf8(body).value_or(QString()).trimmed().left(kAnswerTextMasked)).trimmed();
    const QString answerText = text.isEmpty() ? QString() : firstCharacters(text, 160);
    const QString detail = answerText.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : answerText;
    return ServerStatusError(QStringLiteral("Transcription server error: ") + detail, status, answerText);
}

QString OpenAICompatibleTranscriber::serverErrorMessage(int status, const QByteArray& body)
{
    return serverError(status, body).message();
}

} // namespace tolvane
