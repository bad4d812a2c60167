#pragma once

#include "app/ExportError.h"
#include "app/Logger.h"
#include "platform/Keychain.h"
#include "speech/Transcribing.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tolvane {

class UserDefaults;

// The keychain account of the transcription server's API key (the service is the bundle id).
inline constexpr const char* kOpenAIAPIKeyAccount = "speech.openai.apiKey";

// How long a key read waits for the keyring. A locked keyring answers only once its unlock prompt
// is answered, which may never happen: the read then counts as the keyring not answering.
inline std::chrono::milliseconds keychainReadLimit { 60'000 };

// Whether a key read ran out its bound and the keyring has not answered it since: its unlock
// prompt may still be up, with the focus in its password field. GUI thread.
bool keychainReadOverdue();

// What a key read learnt.
struct KeychainRead {
    std::optional<QString> value; // the stored text; none when absent, not UTF-8 or not read
    // The keyring stayed locked (its unlock prompt dismissed) or did not answer within
    // keychainReadLimit: whether an item is stored is not known.
    bool keyringLocked = false;
};

// What a key write did.
struct KeychainWrite {
    std::optional<QString> failure; // the keyring's words, none when the change was made
    // The keyring stayed locked (its unlock prompt dismissed, or not raised again): nothing changed.
    bool keyringLocked = false;
};

// The generic password of the account. One read of an account reaches the keyring at a time and
// every caller meanwhile shares its answer, so a locked keyring raises one unlock prompt for
// them all. Only a read for something the user asked for that needs the key (a session, a
// transcription) may raise the prompt; a look at whether a key is stored passes
// UnlockPrompt::refused and finds a locked item locked at once. Once the user dismissed an unlock
// prompt (a read's or a write's), later reads and writes do not raise it again until
// keychainMayPromptAgain(): they still ask the keyring, which answers a locked item as locked at
// once and, once unlocked some other way, answers as usual. Nothing is read in an automated test
// run. A failed read is logged without the secret. GUI thread.
QCoro::Task<KeychainRead> readKeychain(QString account, Keychain::UnlockPrompt prompt = Keychain::UnlockPrompt::allowed);
// The value alone: none also when the keyring could not say.
QCoro::Task<std::optional<QString>> readKeychainString(QString account,
    Keychain::UnlockPrompt prompt = Keychain::UnlockPrompt::allowed);
// The user asked for something that needs the keyring (a session start, the end of an edit of the
// key): the next read or write may raise the unlock prompt again though it was dismissed before.
void keychainMayPromptAgain();
// Told of every answer a read of the keyring gives (not of answers repeated from a dismissal),
// on the GUI thread. One observer; an empty function removes it.
void setKeychainReadObserver(std::function<void(const QString& account, const KeychainRead&)> observer);
// Replaces the item in one write, so a failed write leaves the stored value as it was; an absent
// or empty value removes it. Answers the keyring's failure (logged without the secret), if any.
// Refused, a locked keyring is answered as locked at once and nothing changes.
QCoro::Task<KeychainWrite> writeKeychainString(std::optional<QString> value, QString account,
    Keychain::UnlockPrompt prompt = Keychain::UnlockPrompt::allowed);

// What a look at the server's key finds: a usable key, none, or an item the locked keyring keeps
// from being read (or a keyring that did not answer).
enum class APIKeyState { absent, saved, locked };

// Sends the finished recording to a server speaking the OpenAI-compatible audio-transcription
// interface and reads its verbose JSON answer as timed words. Final passes only; the only state
// is the connection prepare() opened for the next request.
class OpenAICompatibleTranscriber final : public Transcribing {
public:
    struct Config {
        QUrl endpoint;
        QString apiKey;
        QString model;
    };

    // The longest silence of the server, and the longest a whole request may take: a server that
    // sends a byte now and then must not keep the session transcribing for ever.
    static constexpr std::chrono::milliseconds kRequestTimeout { 120'000 };
    static constexpr std::chrono::milliseconds kWholeRequestTimeout { 600'000 };
    // How long a connection prepare() opened may carry the request: an idle one older than that
    // may be one the server is closing just as the upload goes out, which is sent only once.
    static constexpr std::chrono::milliseconds kPreparedConnectionLifetime { 60'000 };
    // A larger answer is refused as unreadable rather than held and parsed.
    static constexpr qint64 kAnswerLimit = 64 * 1024 * 1024;
    // How much of a failed answer's text is masked and cut for its message, which shows its
    // first 160 characters.
    static constexpr qsizetype kAnswerTextMasked = 64 * 1024;
    // Nor is an answer with more words than its audio could hold: speech runs at two or three
    // words a second, a transcript of more than ten a second is no transcript of it. A short
    // recording may have up to the floor.
    static constexpr double kWordsPerSecondLimit = 10;
    static constexpr qint64 kWordsFloor = 200;
    // Nor one whose words hold more characters than its audio could: speech runs at some tens of
    // characters a second at the most, so a few long "words" cannot carry megabytes of text.
    static constexpr double kCharactersPerSecondLimit = 100;
    static constexpr qint64 kCharactersFloor = 2000;
    static constexpr const char* kDefaultBaseURL = "https://api.openai.com";

    struct Limits {
        std::chrono::milliseconds silence = kRequestTimeout;
        std::chrono::milliseconds whole = kWholeRequestTimeout;
        qint64 answerBytes = kAnswerLimit;
        std::chrono::milliseconds preparedConnection = kPreparedConnectionLifetime;
    };

    OpenAICompatibleTranscriber();
    explicit OpenAICompatibleTranscriber(Limits limits);
    ~OpenAICompatibleTranscriber() override;

    void resetLive() override { }
    void abandonLive() override { }
    // Readies the next request: the process's network and TLS state once, off the GUI thread,
    // then a connection to the configured server, opened and kept for that request alone
    // (nothing is sent on it). Called when the engine is selected: after launch and as a session
    // starts. It does not read the key: at launch nobody asked for it (see readAPIKeyAhead).
    QCoro::Task<> prepare() override;
    QCoro::Task<> transcribeLive(Samples, qint64, double) override { co_return; }
    // One POST, no retry; answers the words and "openai:" + the model. The samples, or else the
    // audio file, say only how long the recording is: an answer with more words, or more
    // characters, than that could hold is refused.
    QCoro::Task<Transcription> transcribe(QString audioFile, Samples samples, StageCallback stage) override;

    static QCoro::Task<Config> makeConfig(const UserDefaults& defaults);
    static std::optional<QUrl> endpointURL(const QString& baseURL);
    // What a transcription answers while the stored base URL gives no endpoint.
    static QString invalidBaseURLMessage();
    static QString storedBaseURL(const UserDefaults& defaults);
    static QString storedModel(const UserDefaults& defaults);
    // A look at the stored key; it never raises the keyring's unlock prompt.
    static QCoro::Task<APIKeyState> apiKeyState();
    static APIKeyState apiKeyStateOf(const KeychainRead& read);
    // Whether the look finds a usable key.
    static QCoro::Task<bool> hasAPIKey();
    // The user starts something that needs the key (a session with this engine): a read that may
    // raise the unlock prompt, now, while the user speaks, rather than between the stop and the
    // paste; a prompt dismissed before may come again. Not awaited; the stop reads again.
    static void readAPIKeyAhead();
    // What a transcription answers while the keyring stays locked or does not answer.
    static QString keyringLockedMessage();
    // The one rule for a stored key, for the status and the request alike: white space around it
    // (a key pasted with its line break) is not part of it; none when nothing is left or a line
    // break is inside it, which would split the header it is sent in.
    static std::optional<QString> usableAPIKey(const std::optional<QString>& stored);

    static QByteArray multipartBody(const QByteArray& boundary, const QString& audioFile, const QString& model);
    // The words, else the segments, else the text of a verbose JSON answer; an answer with none of
    // the three is an error, an empty one gives no words.
    static QList<TimedWord> parseResponse(const QByteArray& body);
    static std::optional<TimedWord> parseWord(const QJsonObject& object);
    // The words of a successful answer with the clean-up applied; on the worker pool.
    static QList<TimedWord> readAnswer(const QByteArray& body);
    // The most words an answer for that many seconds of audio may hold.
    static qint64 wordLimit(double seconds);
    // The words the texts hold (runs of characters between white space), counted until past the
    // limit.
    static qint64 countWords(const QList<TimedWord>& words, qint64 limit);
    // The most characters an answer for that many seconds of audio may hold.
    static qint64 characterLimit(double seconds);
    // The characters of the words' texts, counted until past the limit.
    static qint64 countCharacters(const QList<TimedWord>& words, qint64 limit);
    // The failure of an answer with another status: its first characters, or the status. A key
    // the server echoes is masked before the answer is cut.
    static ServerStatusError serverError(int status, const QByteArray& body);
    static QString serverErrorMessage(int status, const QByteArray& body);
    // A finite JSON number, or a string that is exactly a finite decimal number (C locale).
    static std::optional<double> numberValue(const QJsonValue& value);

private:
    // The manager for a request to the endpoint: the prepared one when it was made for the same
    // server within its lifetime, else a new one. Either way each upload has a manager of its own.
    std::unique_ptr<QNetworkAccessManager> takeNetwork(const QUrl& endpoint);

    struct Prepared {
        std::unique_ptr<QNetworkAccessManager> network;
        QUrl server; // scheme, host and port
        std::chrono::steady_clock::time_point opened;
    };

    Logger m_log { "openai-speech" };
    Limits m_limits;
    std::optional<Prepared> m_prepared;
};

} // namespace tolvane
