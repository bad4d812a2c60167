#pragma once

#include "app/Logger.h"
#include "speech/Transcribing.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <chrono>
#include <optional>

namespace tolvane {

class UserDefaults;

// The keychain account of the transcription server's API key (the service is the bundle id).
inline constexpr const char* kOpenAIAPIKeyAccount = "speech.openai.apiKey";

// How long a key read waits for the keyring. A locked keyring answers only once its unlock prompt
// is answered, which may never happen: the read then counts as finding nothing.
inline std::chrono::milliseconds keychainReadLimit { 60'000 };

// The generic password of the account as UTF-8 text; none when absent, unreadable, not UTF-8,
// not answered within keychainReadLimit, or in an automated test run. A failed read is logged
// without the secret.
QCoro::Task<std::optional<QString>> readKeychainString(QString account);
// Replaces the item in one write, so a failed write leaves the stored value as it was; an absent
// or empty value removes it. Answers the keyring's failure (logged without the secret), if any.
QCoro::Task<std::optional<QString>> writeKeychainString(std::optional<QString> value, QString account);

// Sends the finished recording to a server speaking the OpenAI-compatible audio-transcription
// interface and reads its verbose JSON answer as timed words. Final passes only; no state.
class OpenAICompatibleTranscriber final : public Transcribing {
public:
    struct Config {
        QUrl endpoint;
        QString apiKey;
        QString model;
    };

    static constexpr std::chrono::milliseconds kRequestTimeout { 120'000 };
    static constexpr const char* kDefaultBaseURL = "https://api.openai.com";

    explicit OpenAICompatibleTranscriber(std::chrono::milliseconds requestTimeout = kRequestTimeout);

    void resetLive() override { }
    void abandonLive() override { }
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<> transcribeLive(Samples, qint64, double) override { co_return; }
    // One POST, no retry; answers the words and "openai:" + the model. The samples are not used.
    QCoro::Task<Transcription> transcribe(QString audioFile, Samples samples, StageCallback stage) override;

    static QCoro::Task<Config> makeConfig(const UserDefaults& defaults);
    static std::optional<QUrl> endpointURL(const QString& baseURL);
    // What a transcription answers while the stored base URL gives no endpoint.
    static QString invalidBaseURLMessage();
    static QString storedBaseURL(const UserDefaults& defaults);
    static QString storedModel(const UserDefaults& defaults);
    static QCoro::Task<bool> hasAPIKey();

    static QByteArray multipartBody(const QByteArray& boundary, const QString& audioFile, const QString& model);
    // The words, else the segments, else the text of a verbose JSON answer; an answer with none of
    // the three is an error, an empty one gives no words.
    static QList<TimedWord> parseResponse(const QByteArray& body);
    static std::optional<TimedWord> parseWord(const QJsonObject& object);
    // A finite JSON number, or a string that is exactly a finite decimal number (C locale).
    static std::optional<double> numberValue(const QJsonValue& value);

private:
    Logger m_log { "openai-speech" };
    std::chrono::milliseconds m_requestTimeout;
};

} // namespace tolvane
