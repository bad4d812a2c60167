#include "app/AppError.h"
#include "app/ExportError.h"
#include "app/Logger.h"
#include "platform/UserDefaults.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/MemoryAudioProcessing.h"
#include "support/MemoryKeychain.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::test::LoopbackHttpServer;

namespace {

const QString kKeyAccount = QString::fromLatin1(kOpenAIAPIKeyAccount);

class OpenAITest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        keychain = std::make_shared<test::MemoryKeychain>();
        platform().keychain = keychain;
        storeKey("sk-test");
        defaults().set("speech.openai.baseURL", server.baseUrl());
        audioFile = dir.filePath("audio.m4a");
        writeFile(audioFile, QByteArray("\x00\x01m4a\r\nbytes\xff", 14));
    }

    UserDefaults& defaults() { return *platform().defaults; }
    void storeKey(const QByteArray& key) { keychain->items[{ QString::fromLatin1(kBundleIdentifier), kKeyAccount }] = key; }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Transcription transcribe(OpenAICompatibleTranscriber::Limits limits = OpenAICompatibleTranscriber::Limits {})
    {
        OpenAICompatibleTranscriber transcriber(limits);
        return test::awaitTask(transcriber.transcribe(audioFile, Samples(8, 0.1f),
            [this](const TranscriptionStage& s) { stages << s; }));
    }

    // The failure of a transcription that is expected to fail.
    std::exception_ptr failure(OpenAICompatibleTranscriber::Limits limits = OpenAICompatibleTranscriber::Limits {})
    {
        try {
            transcribe(limits);
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the transcription succeeded";
        return {};
    }

    static QString messageOf(std::exception_ptr error)
    {
        if (!error)
            return QStringLiteral("no failure");
        try {
            std::rethrow_exception(error);
        } catch (const ExportError& e) {
            return e.message();
        } catch (const std::exception& e) {
            return QStringLiteral("not an ExportError: %1").arg(e.what());
        }
    }

    static AppError appErrorOf(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const AppError& e) {
            return e;
        } catch (...) {
            ADD_FAILURE() << "not an AppError";
            return AppError("", 0, "");
        }
    }

    QTemporaryDir dir;
    QString audioFile;
    test::LoopbackHttpServer server;
    std::shared_ptr<test::MemoryKeychain> keychain;
    QList<TranscriptionStage> stages;
};

} // namespace

TEST(OpenAIEndpoint, BuildsTheTranscriptionEndpointFromTheBaseAddress)
{
    const struct {
        const char* base;
        const char* endpoint; // empty: none
    } cases[] = {
        { "https://h.example", "https://h.example/v1/audio/transcriptions" },
        { "  https://h.example///  \n", "https://h.example/v1/audio/transcriptions" },
        { "https://h.example/v1", "https://h.example/v1/audio/transcriptions" },
        { "https://h.example/v1/", "https://h.example/v1/audio/transcriptions" },
        { "https://h.example/v1/audio/transcriptions/", "https://h.example/v1/audio/transcriptions" },
        { "http://127.0.0.1:8080/proxy", "http://127.0.0.1:8080/proxy/v1/audio/transcriptions" },
        { "not a url", "" },
        { "h.example", "" },
        { "ftp://h.example", "" },
        { "http://exa mple.com", "" },
        // The path is appended, so a query or a fragment would swallow it.
        { "http://127.0.0.1:18130/?x=1", "" },
        { "http://127.0.0.1:18130/v1?x=1", "" },
        { "https://h.example/#top", "" },
        { "https://h.example/v1/audio/transcriptions?", "" },
    };
    for (const auto& c : cases) {
        const auto url = OpenAICompatibleTranscriber::endpointURL(QString::fromUtf8(c.base));
        EXPECT_EQ(url ? url->toString() : QString(), QString::fromUtf8(c.endpoint)) << c.base;
    }
}

TEST_F(OpenAITest, StoredSettingsAreTrimmedAndDefaulted)
{
    defaults().set("speech.openai.baseURL", "  ");
    defaults().set("speech.openai.model", " \n");
    EXPECT_EQ(OpenAICompatibleTranscriber::storedBaseURL(defaults()), "https://api.openai.com");
    EXPECT_EQ(OpenAICompatibleTranscriber::storedModel(defaults()), "whisper-1");
    defaults().set("speech.openai.baseURL", " http://h:1/v1 ");
    defaults().set("speech.openai.model", 42);
    EXPECT_EQ(OpenAICompatibleTranscriber::storedBaseURL(defaults()), "http://h:1/v1");
    EXPECT_EQ(OpenAICompatibleTranscriber::storedModel(defaults()), "whisper-1");
}

TEST_F(OpenAITest, SendsTheExactMultipartRequestAndAnswersCleanedWords)
{
    const QString quoted = dir.filePath("my \"take\".m4a");
    writeFile(quoted, "RIFF\r\n--not-a-boundary\r\n");
    audioFile = quoted;
    storeKey("  sk key \n"); // stored before keys were trimmed: read trimmed
    defaults().set("speech.openai.model", " whisper-large ");
    server.response.body = R"({"words":[{"word":" Hello","start":0.5,"end":0.9},{"word":"[Music]","start":1,"end":2},
        {"word":"world","start":"2.25","end":2.5}]})";

    const Transcription result = transcribe();

    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk key");
    const QRegularExpressionMatch match
        = QRegularExpression("^multipart/form-data; boundary=(PevrinBoundary[0-9A-F]{32})$")
              .match(QString::fromLatin1(request.headers.value("content-type")));
    ASSERT_TRUE(match.hasMatch()) << request.headers.value("content-type").constData();
    const QByteArray b = match.captured(1).toLatin1();
    const QByteArray expected = "--" + b + "\r\n"
        + "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
        + "whisper-large\r\n"
        + "--" + b + "\r\n"
        + "Content-Disposition: form-data; name=\"response_format\"\r\n\r\n"
        + "verbose_json\r\n"
        + "--" + b + "\r\n"
        + "Content-Disposition: form-data; name=\"file\"; filename=\"my take.m4a\"\r\n"
        + "Content-Type: application/octet-stream\r\n\r\n"
        + "RIFF\r\n--not-a-boundary\r\n" + "\r\n"
        + "--" + b + "--\r\n";
    EXPECT_EQ(request.body, expected);

    EXPECT_EQ(result.model, "openai:whisper-large");
    EXPECT_EQ(result.words, (QList<TimedWord> { { "Hello", 0.5, 0.9 }, { "world", 2.25, 2.5 } }));
    EXPECT_EQ(stages, (QList<TranscriptionStage> { TranscriptionStage::preparingModel(), TranscriptionStage::transcribing() }));
}

TEST_F(OpenAITest, EachRequestGetsAFreshBoundaryAndTheDefaultModel)
{
    server.response.body = R"({"text":"hi"})";
    EXPECT_EQ(transcribe().model, "openai:whisper-1");
    transcribe();
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_NE(server.requests[0].headers.value("content-type"), server.requests[1].headers.value("content-type"));
    EXPECT_TRUE(server.requests[0].body.contains("name=\"model\"\r\n\r\nwhisper-1\r\n"));
}

TEST_F(OpenAITest, ServerStatusesBecomeServerErrorSentences)
{
    const QByteArray long1000(1000, 'x');
    const struct {
        int status;
        QByteArray body;
        QString message;
    } cases[] = {
        { 401, R"({"error":"bad key"})", R"(Transcription server error: {"error":"bad key"})" },
        { 404, "", "Transcription server error: HTTP 404" },
        { 413, "  too large\n", "Transcription server error: too large" },
        { 429, " \r\n\t", "Transcription server error: HTTP 429" },
        { 500, long1000, "Transcription server error: " + QString(160, 'x') },
        { 502, "\xff\xfe broken", "Transcription server error: HTTP 502" },
        { 503, "busy", "Transcription server error: busy" },
    };
    for (const auto& c : cases) {
        server.response = { c.status, c.body, {}, false };
        EXPECT_EQ(messageOf(failure()), c.message) << c.status;
    }
}

// A server that echoes the Authorization header it was sent: the key is masked in every text of
// the failure, also where the answer is cut at its 160th character inside the key.
TEST_F(OpenAITest, AKeyTheServerEchoesIsMaskedBeforeTheAnswerIsCut)
{
    const QByteArray key = "sk-proj-" + QByteArray(48, 'Q') + "Zz9";
    storeKey(key);
    const QByteArray echo = "Incorrect API key provided: Bearer " + key + ".";
    // The key begins at the 36th character, the 151st and the 159th.
    for (const int padding : { 0, 115, 123 }) {
        server.response = { 401, QByteArray(padding, '.') + echo, {}, false };
        const std::exception_ptr error = failure();
        const QString expected = (QString(padding, '.') + "Incorrect API key provided: Bearer <redacted>.").left(160);
        EXPECT_EQ(messageOf(error), "Transcription server error: " + expected);
        try {
            std::rethrow_exception(error);
        } catch (const ServerStatusError& e) {
            EXPECT_EQ(e.answer(), expected);
        } catch (...) {
            ADD_FAILURE() << "not a ServerStatusError";
        }
    }
}

// A server echoes the key escaped as its encoder writes it ("/" escaped by a JSON encoder, HTML5
// named references, an answer quoted in JSON four times over): masked all the same.
TEST_F(OpenAITest, AKeyTheServerEchoesEscapedIsMaskedAsWell)
{
    storeKey("sk-test/abc+def-KEY123456789");
    const struct {
        QByteArray body;
        QString message;
    } cases[] = {
        { R"({"error":{"message":"Incorrect API key provided: Bearer sk-test\/abc+def-KEY123456789"}})",
            R"(Transcription server error: {"error":{"message":"Incorrect API key provided: Bearer <redacted>"}})" },
        { "<p>Bad key sk-test&sol;abc&plus;def-KEY123456789</p>", "Transcription server error: <p>Bad key <redacted></p>" },
        { R"({"detail":"Bad key sk-test\\\\\\\\\\\\\\\/abc+def-KEY123456789"})",
            R"(Transcription server error: {"detail":"Bad key <redacted>"})" },
    };
    for (const auto& c : cases) {
        server.response = { 401, c.body, {}, false };
        EXPECT_EQ(messageOf(failure()), c.message) << c.body.constData();
    }
}

// A key pasted with a line break or spaces around it is the key without them, for the status and
// the request alike; white space alone, or a break inside the key, is no key.
TEST_F(OpenAITest, AKeyIsJudgedAndSentTrimmed)
{
    const struct {
        QByteArray stored;
        bool usable;
    } cases[] = {
        { "sk-x\n", true }, { " \tsk-x\r\n", true }, { "sk-x", true }, { "   ", false }, { "\n", false },
        { "sk-x\nsk-y", false },
    };
    server.response.body = R"({"text":"hi"})";
    for (const auto& c : cases) {
        storeKey(c.stored);
        server.requests.clear();
        EXPECT_EQ(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()), c.usable) << c.stored.toHex().constData();
        if (c.usable) {
            transcribe();
            ASSERT_EQ(server.requests.size(), 1);
            EXPECT_EQ(server.requests.first().headers.value("authorization"), "Bearer sk-x");
        } else {
            EXPECT_EQ(messageOf(failure()), "Add an API key in Model settings for the OpenAI-compatible server.");
            EXPECT_TRUE(server.requests.isEmpty());
        }
    }
}

TEST_F(OpenAITest, RedirectsAreNotFollowedWithTheKey)
{
    server.response = { 307, "", { { "Location", server.baseUrl().toLatin1() + "/elsewhere" } }, false };
    EXPECT_EQ(messageOf(failure()), "Transcription server error: HTTP 307");
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(OpenAITest, TransportFailuresPassOnTheNetworkError)
{
    server.response.silent = true;
    const AppError timedOut = appErrorOf(failure({ .silence = 300ms }));
    EXPECT_EQ(timedOut.domain(), ErrorDomain::url);
    EXPECT_EQ(timedOut.code(), UrlErrorCode::timedOut);
    EXPECT_EQ(server.requests.size(), 1);

    // A server that takes the upload and hangs up gets it once: a second copy may be billed again.
    server.requests.clear();
    server.response = { .hangUp = true };
    const AppError lost = appErrorOf(failure());
    EXPECT_EQ(lost.domain(), ErrorDomain::url);
    EXPECT_EQ(lost.code(), UrlErrorCode::networkConnectionLost);
    EXPECT_EQ(server.requests.size(), 1);

    defaults().set("speech.openai.baseURL", QStringLiteral("http://127.0.0.1:%1/v1").arg(test::closedLoopbackPort()));
    const AppError refused = appErrorOf(failure());
    EXPECT_EQ(refused.domain(), ErrorDomain::url);
    EXPECT_EQ(refused.code(), UrlErrorCode::cannotConnectToHost);
}

// After the status line a failure keeps the name it has before it: a server that falls silent
// times out, one that resets the connection or closes it before the body it announced has come
// loses the connection, whatever the status. (A complete body that is not JSON is the server's
// fault, not the network's: AnswersThatAreNotJsonObjectsFail.)
TEST_F(OpenAITest, AFailureAfterTheStatusLineIsNamedAsTheTransportFailureItIs)
{
    using Then = LoopbackHttpServer::Response::Then;
    const QByteArray answer = R"({"text":"hello there"})";
    const QByteArray part = answer.left(8);
    const struct {
        const char* name;
        LoopbackHttpServer::Response response;
        qint64 code;
    } cases[] = {
        { "headers, then silence", { .declaredLength = answer.size(), .then = Then::silence }, UrlErrorCode::timedOut },
        { "part of the body, then silence", { .body = part, .declaredLength = answer.size(), .then = Then::silence },
            UrlErrorCode::timedOut },
        { "part of the body, then a reset", { .body = part, .declaredLength = answer.size(), .then = Then::reset },
            UrlErrorCode::networkConnectionLost },
        { "part of the body, then the connection closes", { .body = part, .declaredLength = answer.size() },
            UrlErrorCode::networkConnectionLost },
        { "an error status, part of its body, then a reset",
            { .status = 500, .body = "Internal", .declaredLength = 200, .then = Then::reset },
            UrlErrorCode::networkConnectionLost },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests.clear();
        server.response = c.response;
        const AppError error = appErrorOf(failure({ .silence = 400ms }));
        EXPECT_EQ(error.domain(), ErrorDomain::url);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(server.requests.size(), 1) << "the upload goes out once";
    }
}

TEST_F(OpenAITest, ATricklingServerIsEndedByTheBoundOnTheWholeRequest)
{
    // A byte every 50 ms never lets the silence limit fire; the answer would take a minute. The
    // silence limit is far off, so only the whole request's bound can end it, however slowly the
    // machine runs.
    server.response = { .body = R"({"text":"hi"})" + QByteArray(1200, ' '), .trickle = 50ms };
    const AppError timedOut = appErrorOf(failure({ .silence = 60s, .whole = 1500ms }));
    EXPECT_EQ(timedOut.domain(), ErrorDomain::url);
    EXPECT_EQ(timedOut.code(), UrlErrorCode::timedOut);
    EXPECT_EQ(server.requests.size(), 1);

    // Within the bound the same trickle is an answer.
    server.response = { .body = R"({"text":"hi"})", .trickle = 20ms };
    EXPECT_EQ(transcribe({ .silence = 60s, .whole = 60s }).words, (QList<TimedWord> { { "hi", 0, 0.01 } }));
}

TEST_F(OpenAITest, AnAnswerOverTheSizeBoundIsRefusedAsUnreadable)
{
    const OpenAICompatibleTranscriber::Limits small { .answerBytes = 100 };
    const QByteArray atBound = R"({"text":")" + QByteArray(100 - 11, 'x') + R"("})";
    ASSERT_EQ(atBound.size(), 100);
    server.response = { .body = atBound };
    EXPECT_EQ(transcribe(small).words.size(), 1);

    const QByteArray over = atBound + ' ';
    const QString refused = "The transcription server returned an invalid response.";
    for (const LoopbackHttpServer::Response& answer : {
             LoopbackHttpServer::Response { .body = over },
             LoopbackHttpServer::Response { .body = over, .lengthUnsaid = true },
             LoopbackHttpServer::Response { .body = atBound, .declaredLength = 1LL << 40 }, // announced, never sent
             LoopbackHttpServer::Response { .status = 500, .body = over } }) {
        server.response = answer;
        EXPECT_EQ(messageOf(failure(small)), refused) << answer.status << " " << answer.lengthUnsaid;
    }
}

// An answer with more words than its audio could hold is refused as an over-size one is: ten
// words a second of the recording (by its samples, or once they were dropped its file), two
// hundred at the least, counted in the words' texts whatever form the answer takes. A recording
// whose length cannot be told is not judged.
TEST_F(OpenAITest, AnAnswerWithMoreWordsThanItsAudioCouldHoldIsRefused)
{
    platform().audioProcessing = std::make_shared<test::MemoryAudioProcessing>();
    // 30 s of 8 kHz 16-bit silence.
    const QString wav = dir.filePath("audio.wav");
    {
        const QByteArray pcm(30 * 8000 * 2, '\0');
        const auto le = [](quint32 v, int bytes) {
            QByteArray out;
            for (int i = 0; i < bytes; ++i)
                out += char((v >> (8 * i)) & 0xff);
            return out;
        };
        writeFile(wav, "RIFF" + le(quint32(36 + pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2)
                + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(quint32(pcm.size()), 4) + pcm);
    }
    const auto asText = [](int n) {
        return QJsonDocument(QJsonObject { { "text", QStringLiteral("say ").repeated(n) } }).toJson(QJsonDocument::Compact);
    };
    const auto asWords = [](int n, const QString& word = QStringLiteral(" say")) {
        QJsonArray words;
        for (int i = 0; i < n; ++i)
            words.append(QJsonObject { { "word", word }, { "start", i * 0.05 }, { "end", i * 0.05 + 0.04 } });
        return QJsonDocument(QJsonObject { { "words", words } }).toJson(QJsonDocument::Compact);
    };
    // Words like "y0zzz…", "y1zzz…", each of `length` characters.
    const auto asLongWords = [](int n, int length) {
        QStringList words;
        for (int i = 0; i < n; ++i) {
            const QString head = QStringLiteral("y%1").arg(i);
            words << head + QString(length - head.size(), u'z');
        }
        return QJsonDocument(QJsonObject { { "text", words.join(u' ') } }).toJson(QJsonDocument::Compact);
    };
    const auto asSegments = [](int segments, int each) {
        QJsonArray list;
        for (int i = 0; i < segments; ++i)
            list.append(QJsonObject { { "text", QStringLiteral(" say").repeated(each) }, { "start", i }, { "end", i + 1 } });
        return QJsonDocument(QJsonObject { { "segments", list } }).toJson(QJsonDocument::Compact);
    };
    const struct {
        const char* name;
        QString audio;
        qsizetype samples;
        QByteArray body;
        bool refused;
    } cases[] = {
        { "2 s, 200 words in its text", audioFile, 32000, asText(200), false },
        { "2 s, 201 words in its text", audioFile, 32000, asText(201), true },
        { "60 s, 600 timed words", audioFile, 960000, asWords(600), false },
        { "60 s, 601 timed words", audioFile, 960000, asWords(601), true },
        { "60 s, 601 words in its segments' texts", audioFile, 960000, asSegments(1, 601), true },
        { "a file of 30 s, 300 words", wav, 0, asText(300), false },
        { "a file of 30 s, 301 words", wav, 0, asSegments(7, 43), true },
        { "no length to tell, 5,000 words", audioFile, 0, asText(5000), false },
        // Few words, each of them long: the characters are bounded too.
        { "2 s, one word of 2,000 characters", audioFile, 32000, asLongWords(1, 2000), false },
        { "2 s, one word of 2,001 characters", audioFile, 32000, asLongWords(1, 2001), true },
        { "4 s, 150 words of 3,000 characters", audioFile, 64000, asLongWords(150, 3000), true },
        { "60 s, 60 timed words of 100 characters", audioFile, 960000, asWords(60, " " + QString(100, u'z')), false },
        { "60 s, 60 timed words of 101 characters", audioFile, 960000, asWords(60, " " + QString(101, u'z')), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.response = { .body = c.body };
        OpenAICompatibleTranscriber transcriber;
        std::exception_ptr error;
        std::optional<Transcription> result;
        try {
            result = test::awaitTask(transcriber.transcribe(c.audio, Samples(c.samples, 0.f), {}));
        } catch (...) {
            error = std::current_exception();
        }
        if (c.refused) {
            EXPECT_EQ(messageOf(error), "The transcription server returned an invalid response.");
        } else {
            ASSERT_TRUE(result.has_value()) << messageOf(error).toStdString();
            EXPECT_FALSE(result->words.isEmpty());
        }
    }
}

TEST_F(OpenAITest, TheAnswerIsReadOnTheWorkerPoolNeverOnTheCallersThread)
{
    // Every worker is held when the answer arrives: it must wait for one, since reading a large
    // answer on the GUI thread froze the app. The holds are queued ahead of the reading, and the
    // event loop is never blocked on the pool: a pool task may be waiting for it.
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int workers = pool.maxThreadCount();
    // Shared with the holds: one may still be leaving acquire() when the test ends.
    const auto release = std::make_shared<QSemaphore>();
    const auto releaseAll = qScopeGuard([&] {
        release->release(workers);
        pool.waitForDone();
    });
    server.handler = [&](const LoopbackHttpServer::Request&) {
        for (int i = 0; i < workers; ++i)
            pool.start([release] { release->acquire(); });
        return LoopbackHttpServer::Response { .body = R"({"words":[{"word":"hi","start":0,"end":1},{"word":"[Music]"}]})" };
    };
    OpenAICompatibleTranscriber transcriber;
    std::optional<Transcription> result;
    auto run = [&]() -> QCoro::Task<> { result = co_await transcriber.transcribe(audioFile, {}, {}); };
    auto task = run();
    ASSERT_TRUE(test::waitUntil([&] { return server.requests.size() == 1; }, 30000));
    test::waitUntil([&] { return result.has_value(); }, 1000);
    EXPECT_FALSE(result.has_value()) << "the answer was read while every worker was held";
    release->release(workers);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(result->words, (QList<TimedWord> { { "hi", 0, 1 } }));
}

TEST_F(OpenAITest, EachUploadGoesOutOnAConnectionOfItsOwn)
{
    // An upload is never sent twice, so it must not ride on a kept-alive connection that the
    // server may be closing just then.
    server.response = { .body = R"({"text":"hi"})", .keepAlive = true };
    OpenAICompatibleTranscriber transcriber;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(test::awaitTask(transcriber.transcribe(audioFile, {}, {})).words.size(), 1);
    EXPECT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.connections, 2);
}

// Preparing opens the connection the next upload goes out on and sends nothing on it; it serves
// that one upload only, and only while it is young: an older one may be closing.
TEST_F(OpenAITest, PreparingOpensTheConnectionOnlyTheNextYoungUploadTakes)
{
    server.response = { .body = R"({"text":"hi"})", .keepAlive = true };
    OpenAICompatibleTranscriber transcriber;
    test::awaitTask(transcriber.prepare());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections == 1; }, 10000));
    test::awaitTask(transcriber.prepare()); // still young: kept, not opened again
    QTest::qWait(100);
    EXPECT_EQ(server.connections, 1);
    EXPECT_TRUE(server.requests.isEmpty());

    EXPECT_EQ(test::awaitTask(transcriber.transcribe(audioFile, {}, {})).words.size(), 1);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.connections, 1);
    EXPECT_EQ(test::awaitTask(transcriber.transcribe(audioFile, {}, {})).words.size(), 1);
    EXPECT_EQ(server.connections, 2);

    OpenAICompatibleTranscriber withoutLifetime(OpenAICompatibleTranscriber::Limits { .preparedConnection = 0ms });
    test::awaitTask(withoutLifetime.prepare());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections == 3; }, 10000));
    EXPECT_EQ(test::awaitTask(withoutLifetime.transcribe(audioFile, {}, {})).words.size(), 1);
    EXPECT_EQ(server.requests.size(), 3);
    EXPECT_EQ(server.connections, 4);
}

// Preparing the engine (at launch too) reads no key. A session's start reads it ahead, so a locked
// keyring's unlock prompt comes while the user speaks, and nothing waits for it. A read that ran
// out its bound stays overdue until the keyring answers it.
TEST_F(OpenAITest, ASessionReadsTheKeyAheadWithoutWaitingAndPreparingReadsNone)
{
    const auto saved = std::exchange(keychainReadLimit, 30ms);
    keychain->lock();
    OpenAICompatibleTranscriber transcriber;
    test::awaitTask(transcriber.prepare());
    EXPECT_EQ(keychain->reads, 0);
    EXPECT_EQ(keychain->prompts, 0);
    OpenAICompatibleTranscriber::readAPIKeyAhead();
    EXPECT_EQ(keychain->reads, 1);
    EXPECT_EQ(keychain->prompts, 1);
    ASSERT_TRUE(QTest::qWaitFor([] { return keychainReadOverdue(); }, 5000));
    keychain->unlock();
    ASSERT_TRUE(QTest::qWaitFor([] { return !keychainReadOverdue(); }, 5000));
    keychainReadLimit = saved;
}

TEST_F(OpenAITest, ConfigurationAndFileFailuresSendNothing)
{
    const QString keyMessage = "Add an API key in Model settings for the OpenAI-compatible server.";
    keychain->items.clear();
    EXPECT_EQ(messageOf(failure()), keyMessage);
    EXPECT_EQ(stages, QList<TranscriptionStage> { TranscriptionStage::preparingModel() });
    for (const QByteArray& key : { QByteArray(""), QByteArray(" \r\n\t"), QByteArray("sk\r\nX-Injected: 1"), QByteArray("\xff\xfe") }) {
        storeKey(key);
        EXPECT_EQ(messageOf(failure()), keyMessage) << key.toHex().constData();
    }
    keychain->failure = "no Secret Service";
    EXPECT_EQ(messageOf(failure()), keyMessage);

    keychain->failure.reset();
    storeKey("sk-test");
    defaults().set("speech.openai.baseURL", "ftp://h.example");
    EXPECT_EQ(messageOf(failure()), "The OpenAI-compatible base URL is not valid.");

    defaults().set("speech.openai.baseURL", server.baseUrl());
    audioFile = dir.filePath("missing.m4a");
    EXPECT_FALSE(appErrorOf(failure()).description().isEmpty());
    EXPECT_TRUE(server.requests.isEmpty());
}

// The unlock prompt left unanswered: the pass gives up at its bound and says the keyring did not
// answer, never that no key is stored. A read after that shares the one still with the keyring.
TEST_F(OpenAITest, ALockedKeyringIsWaitedForUpToTheLimitAndThenSaysTheKeyringDidNotAnswer)
{
    const auto saved = keychainReadLimit;
    keychainReadLimit = 50ms;
    keychain->lock(); // its unlock prompt is never answered
    OpenAICompatibleTranscriber transcriber;
    std::optional<QString> outcome;
    auto run = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<Transcription> pass = transcriber.transcribe(audioFile, Samples(8, 0.1f), {});
            co_await std::move(pass);
            outcome = QStringLiteral("transcribed");
        } catch (...) {
            outcome = messageOf(std::current_exception());
        }
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000)) << "the pass still waits for the keyring";
    EXPECT_EQ(*outcome, OpenAICompatibleTranscriber::keyringLockedMessage());
    EXPECT_TRUE(outcome->contains("keyring"));
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(test::awaitTask(readKeychain(kKeyAccount)).keyringLocked);
    EXPECT_EQ(keychain->reads, 1) << "a second prompt was raised while the first is up";

    // The prompt answered late changes nothing of the pass that gave up; the next read finds the key.
    keychain->unlock();
    ASSERT_TRUE(QTest::qWaitFor([] { return !keychainReadOverdue(); }, 5000));
    EXPECT_TRUE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));
    EXPECT_EQ(keychain->reads, 2);
    keychainReadLimit = saved;
}

// A locked keyring: the launch's warm-up and the pages' looks at the key raise no unlock prompt
// and answer "locked" at once. The user's need of the key (a session) raises one for every reader
// meanwhile; dismissed, it is not raised again by the stop or a look, only by the next need.
TEST_F(OpenAITest, OnlyTheUsersNeedOfTheKeyPromptsAndOnceForAllItsReaders)
{
    keychain->lock();
    OpenAICompatibleTranscriber transcriber;
    test::awaitTask(transcriber.prepare());
    EXPECT_EQ(test::awaitTask(OpenAICompatibleTranscriber::apiKeyState()), APIKeyState::locked);
    EXPECT_FALSE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));
    EXPECT_EQ(keychain->prompts, 0);

    for (int session = 0; session < 2; ++session) {
        OpenAICompatibleTranscriber::readAPIKeyAhead();
        std::optional<APIKeyState> look;
        auto looking = [](std::optional<APIKeyState>& answer) -> QCoro::Task<> {
            answer = co_await OpenAICompatibleTranscriber::apiKeyState();
        }(look);
        EXPECT_EQ(keychain->prompts, 1 + session);
        EXPECT_EQ(keychain->waitingReads(), 1) << "the look raised a prompt of its own";
        keychain->dismiss();
        ASSERT_TRUE(QTest::qWaitFor([&] { return look.has_value(); }, 5000));
        EXPECT_EQ(*look, APIKeyState::locked);
        EXPECT_EQ(messageOf(failure()), OpenAICompatibleTranscriber::keyringLockedMessage());
        EXPECT_EQ(keychain->prompts, 1 + session) << "the stop raised the prompt again";
    }

    // Unlocked at the next need, the key is read and used again.
    OpenAICompatibleTranscriber::readAPIKeyAhead();
    keychain->unlock();
    EXPECT_EQ(test::awaitTask(OpenAICompatibleTranscriber::apiKeyState()), APIKeyState::saved);
    server.response.body = R"({"text":"hi"})";
    EXPECT_EQ(transcribe().words.size(), 1);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(keychain->prompts, 3);
}

// A successful status with a body that is no JSON object (a proxy's page, plain text) is told in
// the engine's sentence; the parser's words, which mean nothing to the user, go to the log.
TEST_F(OpenAITest, AnswersThatAreNotJsonObjectsFail)
{
    for (const QByteArray& body : { QByteArray("<html>oops</html>"), QByteArray("Hello from a plain-text server"),
             QByteArray("[1,2]"), QByteArray("\"text\""), QByteArray("5") }) {
        server.response.body = body;
        EXPECT_EQ(messageOf(failure()), "The transcription server returned non-JSON data.") << body.constData();
    }
    const QStringList log = processLogRing().lines().filter("[openai-speech] The transcription server's answer (HTTP 200) is not JSON: ");
    ASSERT_EQ(log.size(), 2) << processLogRing().lines().join('\n').toStdString();
    EXPECT_TRUE(log[0].endsWith("is not JSON: illegal value at offset 1")) << log[0].toStdString();
}

TEST_F(OpenAITest, AnAnswerWithoutAnyTranscriptIsAnErrorButAnEmptyOneIsNoSpeech)
{
    const struct {
        const char* body;
        bool failed;
    } cases[] = {
        { R"({"language":"en"})", true },
        { R"({"text":null,"words":{},"segments":"none"})", true },
        { "{}", true },
        { R"({"text":""})", false },
        { R"({"segments":[],"language":"en"})", false },
        { R"({"words":[{"word":" "}]})", false },
    };
    for (const auto& c : cases) {
        server.response.body = c.body;
        if (c.failed)
            EXPECT_EQ(messageOf(failure()), "The transcription server returned no transcript.") << c.body;
        else
            EXPECT_TRUE(transcribe().words.isEmpty()) << c.body;
    }
}

TEST(OpenAIAnswer, ReadsWordsElseSegmentsElseText)
{
    using W = QList<TimedWord>;
    const struct {
        const char* name;
        const char* json;
        W words;
    } cases[] = {
        { "words", R"({"words":[{"word":"a","start":1,"end":2}],"segments":[{"text":"seg","start":0,"end":1}],"text":"t"})",
            W { { "a", 1, 2 } } },
        { "empty words fall through to segments", R"({"words":[{"word":"  ","start":1},{"word":""}],
            "segments":[{"text":" seg ","start":0.5,"end":0.25}],"text":"t"})",
            W { { "seg", 0.5, 0.5 } } },
        { "words with a non-object are not words", R"({"words":[{"word":"a"},3],"text":"t"})", W { { "t", 0, 0.01 } } },
        { "segment words win over segment text", R"({"segments":[{"text":"ignored","words":[{"word":"w","end":0.5}]},
            {"text":"next","start":"1.25"}]})",
            W { { "w", 0, 0.5 }, { "next", 1.25, 1.25 } } },
        { "empty segment words drop the segment text", R"({"segments":[{"text":"ignored","words":[]}],"text":" only "})",
            W { { "only", 0, 0.01 } } },
        { "end below start is raised", R"({"words":[{"word":"x","start":3,"end":2}]})", W { { "x", 3, 3 } } },
        { "a spaced number reads as none", R"({"words":[{"word":"x","start":" 1.25","end":2}]})", W { { "x", 0, 2 } } },
        { "nothing usable", R"({"segments":[{"text":" "}],"text":""})", W {} },
        // Beyond a double's range either way: absent, like the same numbers written as strings.
        { "out-of-range numbers read as absent",
            R"({"words":[{"word":"a","start":1e400,"end":2},{"word":"b","start":1,"end":-1E+400},
            {"word":"1e400 \"1e400","start":1e-400,"end":[-1e400]},{"word":"d","start":2.5e-1,"end":1e-310}]})",
            W { { "a", 0, 2 }, { "b", 1, 1 }, { "1e400 \"1e400", 0, 0 }, { "d", 0.25, 0.25 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenAICompatibleTranscriber::parseResponse(c.json), c.words) << c.name;
}

TEST(OpenAIAnswer, NumbersAreFiniteDecimals)
{
    const struct {
        QJsonValue value;
        std::optional<double> number;
    } cases[] = {
        { 1.5, 1.5 }, { 3, 3.0 }, { "1.25", 1.25 }, { "1e2", 100.0 }, { "-0.5", -0.5 }, { "+2", 2.0 },
        { " 1.25", std::nullopt }, { "1.25 ", std::nullopt }, { "", std::nullopt }, { "nan", std::nullopt },
        { "inf", std::nullopt }, { "1e999", std::nullopt }, { "0x10", std::nullopt }, { "1,5", std::nullopt },
        { true, std::nullopt }, { QJsonValue::Null, std::nullopt }, { std::numeric_limits<double>::infinity(), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenAICompatibleTranscriber::numberValue(c.value), c.number) << c.value.toVariant().toString().toStdString();
}

TEST_F(OpenAITest, KeyIsReplacedRemovedAndNeverReadInAnAutomatedTestRun)
{
    const auto stored = [this] { return keychain->items.value({ QString::fromLatin1(kBundleIdentifier), kKeyAccount }); };
    test::awaitTask(writeKeychainString(QStringLiteral("sk-new"), kKeyAccount));
    EXPECT_EQ(stored(), "sk-new");
    EXPECT_EQ(keychain->items.size(), 1);
    EXPECT_TRUE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));

    qputenv("XCTestConfigurationFilePath", "");
    const int reads = keychain->reads;
    EXPECT_FALSE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));
    EXPECT_EQ(keychain->reads, reads);
    qunsetenv("XCTestConfigurationFilePath");

    test::awaitTask(writeKeychainString(QStringLiteral(""), kKeyAccount));
    EXPECT_TRUE(keychain->items.isEmpty());
    EXPECT_FALSE(test::awaitTask(OpenAICompatibleTranscriber::hasAPIKey()));
    storeKey("old");
    test::awaitTask(writeKeychainString(std::nullopt, kKeyAccount));
    EXPECT_TRUE(keychain->items.isEmpty());
}

TEST_F(OpenAITest, AFailedReplacingWriteKeepsTheOldKeyAndSaysWhy)
{
    const auto stored = [this] { return keychain->items.value({ QString::fromLatin1(kBundleIdentifier), kKeyAccount }); };
    keychain->writeFailure = QStringLiteral("The collection is locked.");
    const auto written = test::awaitTask(writeKeychainString(QStringLiteral("sk-new"), kKeyAccount));
    EXPECT_EQ(written.failure, QStringLiteral("The collection is locked."));
    EXPECT_FALSE(written.keyringLocked);
    EXPECT_EQ(stored(), "sk-test");
    EXPECT_EQ(keychain->deletes, 0) << "a replacing write deletes nothing first";

    keychain->writeFailure.reset();
    EXPECT_EQ(test::awaitTask(writeKeychainString(QStringLiteral("sk-new"), kKeyAccount)).failure, std::nullopt);
    EXPECT_EQ(stored(), "sk-new");
    EXPECT_EQ(keychain->writes, 2);
    EXPECT_EQ(keychain->deletes, 0);

    keychain->failure = QStringLiteral("No Secret Service.");
    EXPECT_EQ(test::awaitTask(writeKeychainString(QString(), kKeyAccount)).failure, QStringLiteral("No Secret Service."));
}
