/*
 * Runs the transcriber end to end on a key kept in the desktop's Secret Service, with a loopback
 * server answering in place of a speech provider. Both tests put a LinuxKeychain into the
 * platform, store a key under the transcriber's account and point the base URL setting at the
 * loopback server before they transcribe. One follows the key into the Authorization header and
 * the answer back into words; the other locks the keyring and expects the pass to fail before any
 * request. They need a session bus and the gdbus and espeak-ng programs.
 */
#include "app/ExportError.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"
#include "support/TestPlatform.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

using namespace tolvane;

// A spoken WAV goes through the transcriber, with the key from the real Secret Service, to a
// loopback server that answers a fixed verbose_json, and comes back as timed words.
class OpenAISecretsTest : public test::PlatformTest { };

TEST_F(OpenAISecretsTest, SpokenWavIsTranscribedWithTheStoredKey)
{
    platform().keychain = std::make_shared<LinuxKeychain>();
    const QString account = QString::fromLatin1(kOpenAIAPIKeyAccount);
    // Two writes to one account: the read below must give the second value, so an old key still in
    // force ends the test here.
    test::awaitTask(writeKeychainString(QStringLiteral("sk-old"), account));
    test::awaitTask(writeKeychainString(QStringLiteral("sk-e2e"), account));
    ASSERT_EQ(test::awaitTask(readKeychainString(account)), QStringLiteral("sk-e2e"));
    ASSERT_TRUE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));

    QTemporaryDir dir;
    const QString wav = dir.filePath("speech.wav");
    ASSERT_EQ(test::runCommand({ "espeak-ng", "-w", wav, "hello from tolvane" }), 0);
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray audio = file.readAll();
    ASSERT_TRUE(audio.startsWith("RIFF"));

    test::LoopbackHttpServer server;
    // The words sit inside the segment, with no list at the top level, and their leading spaces
    // must be gone from the result.
    server.response.body = R"({"task":"transcribe","language":"english","duration":1.4,"text":"Hello from tolvane.",
        "segments":[{"id":0,"start":0.0,"end":1.4,"text":" Hello from tolvane.","words":[
        {"word":" Hello","start":0.0,"end":0.42},{"word":" from","start":0.42,"end":0.7},
        {"word":" tolvane.","start":0.7,"end":1.4}]}]})";
    // The trailing slash must be dropped and "/v1" not doubled: the target expected below is
    // "/v1/audio/transcriptions".
    platform().defaults->set("speech.openai.baseURL", server.baseUrl() + "/v1/");
    platform().defaults->set("speech.openai.model", "whisper-1");

    OpenAICompatibleTranscriber transcriber;
    const Transcription result = test::awaitTask(transcriber.transcribe(wav, {}, {}));

    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.first();
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-e2e");
    // Matching from the blank line to the next boundary shows that the audio arrives whole, with
    // nothing added or cut.
    EXPECT_TRUE(request.body.contains("filename=\"speech.wav\"\r\nContent-Type: application/octet-stream\r\n\r\n"
        + audio + "\r\n--"));
    EXPECT_EQ(result.model, "openai:whisper-1");
    EXPECT_EQ(result.words, (QList<TimedWord> { { "Hello", 0.0, 0.42 }, { "from", 0.42, 0.7 }, { "tolvane.", 0.7, 1.4 } }));
    for (const auto& word : result.words)
        std::printf("word %-10s %.2f-%.2f s\n", qPrintable(word.text), word.start, word.end);

    // Writing a null string removes the stored key.
    test::awaitTask(writeKeychainString(QString(), account));
    EXPECT_FALSE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));
}

// The key stored, the login collection locked and its unlock prompt dismissed (none can be shown
// here): the pass says the keyring is locked, not that a key is missing, and sends nothing.
TEST_F(OpenAISecretsTest, AKeyBehindALockedKeyringGivesTheKeyringsSentence)
{
    platform().keychain = std::make_shared<LinuxKeychain>();
    const QString account = QString::fromLatin1(kOpenAIAPIKeyAccount);
    // Without a stored key the pass could fail for a missing key instead of the lock.
    ASSERT_FALSE(test::awaitTask(writeKeychainString(QStringLiteral("sk-stored"), account)).failure);
    ASSERT_EQ(test::runCommand({ "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                  "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                  "['/org/freedesktop/secrets/collection/login']" }),
        0);
    test::LoopbackHttpServer server;
    platform().defaults->set("speech.openai.baseURL", server.baseUrl());

    OpenAICompatibleTranscriber transcriber;
    QString message;
    try {
        // No such file exists, so the keyring's message also shows that the key is read before the
        // audio.
        test::awaitTask(transcriber.transcribe(QStringLiteral("/nonexistent.m4a"), {}, {}));
    } catch (const ExportError& e) {
        message = e.message();
    }
    EXPECT_EQ(message, OpenAICompatibleTranscriber::keyringLockedMessage());
    EXPECT_TRUE(server.requests.isEmpty());
    // False covers a locked key as well as a missing one; only the message tells them apart.
    EXPECT_FALSE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));
}
