/*
 * Checks which speech engine handles a request and what happens when that engine fails. Fakes for
 * Whisper, Parakeet and the server write their calls into one shared journal, so a test can
 * compare the order of calls across engines. Tests choose a route by writing stored settings, then
 * call the router, which reads them at the time of the call. When the server, Parakeet or a custom
 * model fails, the selection is rewritten to the default Whisper model, engines are unloaded and
 * Whisper gets one retry. One test swaps in the real server engine against a loopback server to
 * check the sentences shown to the user.
 */
#include "app/AppSettings.h"
#include "app/AppError.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/FallbackError.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/RoutingTranscriber.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/MemoryKeychain.h"
#include "support/TestPlatform.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// Every engine call in order, across the three fakes.
struct Journal {
    QStringList calls;
};

// A scripted engine: each final pass reports two stages, waits a moment and answers the next
// scripted outcome (words or an ExportError).
template <class Base>
class FakeEngine : public Base {
public:
    FakeEngine(QString name, Journal& journal) : m_name(std::move(name)), m_journal(journal) { }

    // Outcomes are queued and used up in the order they were scripted, one per final pass. An
    // entry without an error means success.
    void succeedWith(QString model) { m_outcomes.push_back({ std::move(model), {} }); }
    void failWith(QString message) { failWith(std::make_exception_ptr(ExportError(std::move(message)))); }
    void failWith(std::exception_ptr error) { m_outcomes.push_back({ {}, std::move(error) }); }

    void resetLive() override { note("resetLive"); }
    void abandonLive() override { note("abandonLive"); }
    QCoro::Task<> prepare() override
    {
        note("prepare");
        co_await QCoro::sleepFor(1ms);
    }
    QCoro::Task<> transcribeLive(Samples samples, qint64 count, double offset) override
    {
        // Sample size, count and offset are noted separately, so 4 samples with count 40 at 1.5
        // appear as "4 40 1.5" and a mix-up would show.
        note(QStringLiteral("transcribeLive %1 %2 %3").arg(samples.size()).arg(count).arg(offset));
        co_await QCoro::sleepFor(1ms);
    }
    QCoro::Task<Transcription> transcribe(QString audioFile, Samples samples, StageCallback stage) override
    {
        note(QStringLiteral("transcribe %1 %2").arg(audioFile).arg(samples.size()));
        // Called without a check, so a caller must pass a real callback.
        stage(TranscriptionStage::preparingModel());
        co_await QCoro::sleepFor(1ms);
        stage(TranscriptionStage::transcribing());
        // A pass no test has scripted fails, so an unexpected extra attempt doesn't look like a
        // success.
        if (m_outcomes.empty())
            throw ExportError(m_name + " has no scripted outcome");
        // A copy, because pop_front destroys the element that a reference would point to.
        const auto outcome = m_outcomes.front();
        m_outcomes.pop_front();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        // The engine's name goes into the text, so a test can tell which engine answered as well
        // as which model was reported.
        co_return Transcription { { { m_name + " words", 0, 1 } }, outcome.model };
    }

protected:
    void note(const QString& call) { m_journal.calls << m_name + "." + call; }

private:
    struct Outcome {
        QString model;
        std::exception_ptr error;
    };
    QString m_name;
    Journal& m_journal;
    std::deque<Outcome> m_outcomes;
};

// Whisper's unload is a plain call, with no suspension to observe, so the fake records the stored
// model at that moment instead.
class FakeWhisper final : public FakeEngine<WhisperTranscribing> {
public:
    using FakeEngine::FakeEngine;
    void unload() override
    {
        note("unload");
        // The fallback rewrites the selection before it unloads anything.
        modelAtUnload << UserDefaults::standard().stringValue("speech.model");
    }
    QStringList modelAtUnload;
};

class FakeParakeet final : public FakeEngine<ParakeetTranscribing> {
public:
    using FakeEngine::FakeEngine;
    // Two notes around a suspension show whether the router waits: if it went on without awaiting,
    // the next engine's call would land before "unloaded".
    QCoro::Task<> unload() override
    {
        note("unload");
        co_await QCoro::sleepFor(1ms);
        note("unloaded");
    }
};

class RoutingTranscriberTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        whisper = std::make_shared<FakeWhisper>("whisper", journal);
        parakeet = std::make_shared<FakeParakeet>("parakeet", journal);
        openAI = std::make_shared<FakeEngine<Transcribing>>("openai", journal);
        settings = std::make_unique<AppSettings>(defaults());
        // The flag makes Parakeet selectable on any machine the tests run on. Tests that need the
        // platform's own answer build a router without it.
        router = std::make_unique<RoutingTranscriber>(whisper, parakeet, openAI, fallback(), /*appleSilicon=*/true);
    }

    UserDefaults& defaults() { return *platform().defaults; }
    RoutingTranscriber::SelectDefaultWhisperModel fallback()
    {
        // Looks up settings when it runs, not when it is created, so a test that replaces the
        // store gets the fallback applied to the new one.
        return [this] { settings->fallBackToDefaultWhisperModel(); };
    }

    void selectOpenAI() { defaults().set("speech.engine", "openAICompatible"); }
    void selectParakeet() { defaults().set("speech.model", "parakeet-tdt-0.6b-v3"); }

    Transcription transcribe()
    {
        // Three samples, which is where the trailing 3 in the expected journal entries comes from.
        return test::awaitTask(router->transcribe("/tmp/audio.m4a", Samples(3, 0.5f),
            [this](const TranscriptionStage& s) { stages << s; }));
    }

    // Declared before the engines because they hold a reference to it. Members are destroyed in
    // reverse order, so the router goes first, then the settings its fallback uses, then the
    // fakes, and the journal after them.
    Journal journal;
    QList<TranscriptionStage> stages;
    std::shared_ptr<FakeWhisper> whisper;
    std::shared_ptr<FakeParakeet> parakeet;
    std::shared_ptr<FakeEngine<Transcribing>> openAI;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<RoutingTranscriber> router;
};

} // namespace

TEST_F(RoutingTranscriberTest, OnlyTheStoredEngineKindSelectsTheServer)
{
    EXPECT_FALSE(RoutingTranscriber::usesOpenAI());
    // The match is exact and case-sensitive: a different capital letter is enough to stay on the
    // device.
    for (const char* value : { "", "onDevice", "openai", "OpenAICompatible" }) {
        defaults().set("speech.engine", value);
        EXPECT_FALSE(RoutingTranscriber::usesOpenAI()) << value;
    }
    // A stored value that isn't a string counts as no choice of server, not as an error.
    defaults().set("speech.engine", 7);
    EXPECT_FALSE(RoutingTranscriber::usesOpenAI());
    selectOpenAI();
    EXPECT_TRUE(RoutingTranscriber::usesOpenAI());
}

TEST_F(RoutingTranscriberTest, ParakeetRouteGivesWayToTheServerAndToCustomModels)
{
    defaults().set("speech.model", "parakeet-tdt-0.6b-v3");
    // On this platform a Parakeet row is never selected, so every call goes to Whisper.
    RoutingTranscriber here(whisper, parakeet, openAI, fallback());
    EXPECT_FALSE(here.usesParakeet());
    test::awaitTask(here.transcribeLive(Samples(2, 0.f), 2, 0));
    EXPECT_EQ(journal.calls, QStringList { "whisper.transcribeLive 2 2 0" });

    defaults().set("speech.model", "small.en_217MB");
    EXPECT_FALSE(router->usesParakeet());
    selectParakeet();
    EXPECT_TRUE(router->usesParakeet());
    // An empty custom model id means that none is chosen, so Parakeet stays selected.
    defaults().set("speech.customModelID", "");
    EXPECT_TRUE(router->usesParakeet());
    defaults().set("speech.customModelID", "C0FFEE");
    EXPECT_FALSE(router->usesParakeet());
    // The custom id goes first, so that the last check fails for the server choice alone.
    defaults().remove("speech.customModelID");
    selectOpenAI();
    EXPECT_FALSE(router->usesParakeet());
}

TEST_F(RoutingTranscriberTest, ServerFailureFallsBackOnceToTheDefaultWhisperModel)
{
    selectOpenAI();
    defaults().set("speech.model", "base");
    defaults().set("speech.customModelID", "C0FFEE");
    openAI->failWith("Transcription server error: HTTP 500");
    whisper->succeedWith("small.en_217MB");

    const Transcription result = transcribe();
    EXPECT_EQ(result.model, "small.en_217MB");
    EXPECT_EQ(result.words.first().text, "whisper words");
    // Both local engines are released before the retry, and Parakeet has finished unloading before
    // Whisper starts its pass.
    EXPECT_EQ(journal.calls, (QStringList { "openai.transcribe /tmp/audio.m4a 3", "whisper.unload", "parakeet.unload",
                                 "parakeet.unloaded", "whisper.transcribe /tmp/audio.m4a 3" }));
    // Read during unload: the default was already stored by then, so the retry can't pick up
    // "base" or the custom model again.
    EXPECT_EQ(whisper->modelAtUnload, QStringList { "small.en_217MB" });
    EXPECT_FALSE(defaults().contains("speech.customModelID"));
    EXPECT_EQ(defaults().stringValue("speech.model"), "small.en_217MB");
    // The fallback changes the model but not the engine choice, so the next pass tries the server
    // again.
    EXPECT_EQ(defaults().stringValue("speech.engine"), "openAICompatible");
    // The retry's stages reach the same callback.
    const auto p = TranscriptionStage::preparingModel(), t = TranscriptionStage::transcribing();
    // Two stages from the failed server pass, then the same two from Whisper.
    EXPECT_EQ(stages, (QList<TranscriptionStage> { p, t, p, t }));
}

TEST_F(RoutingTranscriberTest, AServerOrCustomModelFailureWhoseRetryFailsTooFailsWithBoth)
{
    selectOpenAI();
    openAI->failWith("Add an API key in Model settings for the OpenAI-compatible server.");
    whisper->failWith("whisper failed too");
    try {
        transcribe();
        FAIL() << "expected a failure";
    } catch (const FallbackError& e) {
        EXPECT_EQ(e.first(), FallbackError::First::server);
        EXPECT_EQ(errorDescription(e.firstError()), "Add an API key in Model settings for the OpenAI-compatible server.");
        EXPECT_EQ(errorDescription(e.fallbackError()), "whisper failed too");
    }
    EXPECT_EQ(defaults().stringValue("speech.engine"), "openAICompatible");
    // The failed retry is final: Whisper is not asked a second time.
    EXPECT_EQ(journal.calls.count("whisper.transcribe /tmp/audio.m4a 3"), 1);

    // A custom model that fails before a default model that cannot be had either: the session's
    // sentence names the custom model and its failure first, then the default model's.
    defaults().set("speech.engine", "onDevice");
    CustomWhisperModel custom;
    custom.id = "C0FFEE";
    custom.name = "my-tiny";
    custom.source = CustomWhisperModel::Source::folder;
    custom.folderPath = "/models/my-tiny";
    // The definition is stored as well as the id, because the sentence below needs the model's
    // name.
    CustomWhisperModel::upsert(custom, defaults());
    defaults().set("speech.customModelID", "C0FFEE");
    // Whisper serves both passes here, so the first outcome belongs to the custom model and the
    // second to the default model's retry.
    whisper->failWith("The custom Core ML folder is incomplete. Pick another model in Settings.");
    whisper->failWith("The network connection was lost");
    try {
        transcribe();
        FAIL() << "expected a failure";
    } catch (...) {
        // The custom model's own message is quoted in full, while the retry's raw network text is
        // replaced by the download sentence.
        EXPECT_EQ(transcriptionErrorMessage(std::current_exception()),
            QString::fromUtf8("Your model \u201cmy-tiny\u201d failed and was deselected. The custom Core ML folder is "
                              "incomplete. Pick another model in Settings. Couldn't download the default speech model. "
                              "Check the network and try again."));
    }
    EXPECT_FALSE(defaults().contains("speech.customModelID")) << "the fallback still clears the choice";
}

// The real server engine on a loopback server, with no local model to fall back on (its download
// finds no network): the session's sentence names the server's answer first.
TEST_F(RoutingTranscriberTest, ARefusedOrFailingServerIsNamedBeforeTheFallbacksDownloadFailure)
{
    test::LoopbackHttpServer server;
    auto keychain = std::make_shared<test::MemoryKeychain>();
    keychain->items[{ QString::fromLatin1(kBundleIdentifier), QString::fromLatin1(kOpenAIAPIKeyAccount) }] = "sk-wrong";
    // The key has to be in place before the first pass, or the engine would have none to send and
    // the server's answer would not be what is tested.
    platform().keychain = keychain;
    selectOpenAI();
    defaults().set("speech.openai.baseURL", server.baseUrl());
    QTemporaryDir dir;
    const QString audio = dir.filePath("audio.m4a");
    QFile file(audio);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("m4a bytes");
    // Closing writes out the buffered bytes, so the engine finds the complete file.
    file.close();
    router = std::make_unique<RoutingTranscriber>(whisper, parakeet, std::make_shared<OpenAICompatibleTranscriber>(), fallback());

    const QString download = "Couldn't download the default speech model. Check the network and try again.";
    // The answer's body is quoted after the status when there is one. The 500 case has an empty
    // body, so its sentence carries the status alone.
    const struct {
        int status;
        QByteArray body;
        QString sentence;
    } cases[] = {
        { 401, R"({"error":{"message":"Incorrect API key provided."}})",
            R"(Transcription server error (HTTP 401): {"error":{"message":"Incorrect API key provided."}}. )" + download },
        { 500, "", "Transcription server error: HTTP 500. " + download },
    };
    for (const auto& c : cases) {
        server.response = { c.status, c.body, {}, false };
        // Stands for the default model's failed download. Its host name must not appear in the
        // final sentence.
        whisper->failWith(std::make_exception_ptr(AppError::network(QNetworkReply::HostNotFoundError,
            QStringLiteral("Host huggingface.co not found"))));
        // Kept outside the try block so that a pass which wrongly succeeds is reported with its
        // status, not passed over.
        std::exception_ptr failure;
        try {
            test::awaitTask(router->transcribe(audio, Samples(3, 0.5f), [](const TranscriptionStage&) { }));
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure) << c.status;
        EXPECT_EQ(transcriptionErrorMessage(failure), c.sentence);
    }
    // One request for each case: a refusal is not sent again, and the first fallback left the
    // server selected for the second case.
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(RoutingTranscriberTest, ParakeetFailureUnloadsParakeetBeforeWhisperAndRetries)
{
    selectParakeet();
    parakeet->failWith("Parakeet failed");
    whisper->succeedWith("small.en_217MB");
    EXPECT_EQ(transcribe().model, "small.en_217MB");
    // The reverse of the order after a server failure: the engine that failed is released
    // completely before Whisper is touched.
    EXPECT_EQ(journal.calls, (QStringList { "parakeet.transcribe /tmp/audio.m4a 3", "parakeet.unload", "parakeet.unloaded",
                                 "whisper.unload", "whisper.transcribe /tmp/audio.m4a 3" }));
    EXPECT_EQ(defaults().stringValue("speech.model"), "small.en_217MB");
}

TEST_F(RoutingTranscriberTest, CustomModelFailureRetriesWithTheDefaultModel)
{
    defaults().set("speech.customModelID", "C0FFEE");
    defaults().set("speech.model", "base");
    whisper->failWith("custom folder broken");
    whisper->succeedWith("small.en_217MB");
    EXPECT_EQ(transcribe().model, "small.en_217MB");
    // Whisper is both the failed engine and the retry, so it is unloaded in between to drop the
    // custom model. Parakeet was not in use and gets no call.
    EXPECT_EQ(journal.calls, (QStringList { "whisper.transcribe /tmp/audio.m4a 3", "whisper.unload",
                                 "whisper.transcribe /tmp/audio.m4a 3" }));
    EXPECT_FALSE(defaults().contains("speech.customModelID"));
    EXPECT_EQ(defaults().stringValue("speech.model"), "small.en_217MB");
}

TEST_F(RoutingTranscriberTest, PlainWhisperFailureIsPassedOnAndChangesNothing)
{
    defaults().set("speech.model", "base");
    whisper->failWith("Model load failed");
    // Scripted so that a wrong retry would succeed and run into FAIL, instead of failing in a way
    // that looks like the first error.
    whisper->succeedWith("never used");
    try {
        transcribe();
        FAIL() << "expected a failure";
    } catch (const ExportError& e) {
        EXPECT_EQ(e.message(), "Model load failed");
    }
    EXPECT_EQ(journal.calls, QStringList { "whisper.transcribe /tmp/audio.m4a 3" });
    EXPECT_EQ(defaults().stringValue("speech.model"), "base");
}

TEST_F(RoutingTranscriberTest, SuccessfulServerPassTouchesNoLocalEngine)
{
    selectOpenAI();
    defaults().set("speech.model", "base");
    openAI->succeedWith("openai:whisper-1");
    EXPECT_EQ(transcribe().model, "openai:whisper-1");
    // The exact list also shows that a good server pass neither unloads nor prepares a local
    // engine.
    EXPECT_EQ(journal.calls, QStringList { "openai.transcribe /tmp/audio.m4a 3" });
    EXPECT_EQ(defaults().stringValue("speech.model"), "base");
}

TEST_F(RoutingTranscriberTest, PrepareWarmsTheSelectedEngineAndUnloadsTheOther)
{
    test::awaitTask(router->prepare());
    // With nothing stored, Whisper is selected. Parakeet's unload completes before Whisper
    // prepares, so the two models are not held at the same time.
    EXPECT_EQ(journal.calls, (QStringList { "parakeet.unload", "parakeet.unloaded", "whisper.prepare" }));

    journal.calls.clear();
    selectParakeet();
    test::awaitTask(router->prepare());
    EXPECT_EQ(journal.calls, (QStringList { "whisper.unload", "parakeet.prepare" }));

    // The server engine has no model; its preparing opens the connection the next request takes.
    journal.calls.clear();
    selectOpenAI();
    test::awaitTask(router->prepare());
    // Neither local engine is unloaded on this route.
    EXPECT_EQ(journal.calls, QStringList { "openai.prepare" });
}

TEST_F(RoutingTranscriberTest, LivePassesGoToWhisperOnlyWhenItIsSelected)
{
    test::awaitTask(router->transcribeLive(Samples(4, 0.f), 40, 1.5));
    EXPECT_EQ(journal.calls, QStringList { "whisper.transcribeLive 4 40 1.5" });

    journal.calls.clear();
    selectParakeet();
    test::awaitTask(router->transcribeLive(Samples(4, 0.f), 40, 1.5));
    // Without this the stored Parakeet model could explain the silence, and the server choice
    // would not be tested by itself.
    defaults().remove("speech.model");
    selectOpenAI();
    test::awaitTask(router->transcribeLive(Samples(4, 0.f), 40, 1.5));
    // The journal was not cleared between the two calls, so this covers both routes: live passes
    // are dropped, not sent to another engine.
    EXPECT_TRUE(journal.calls.isEmpty());
}

TEST_F(RoutingTranscriberTest, ResetAndAbandonReachWhisperWhateverIsSelected)
{
    selectOpenAI();
    router->abandonLive();
    router->resetLive();
    // The other fakes note these calls too, so the list shows that Whisper alone receives them,
    // even with the server selected.
    EXPECT_EQ(journal.calls, (QStringList { "whisper.abandonLive", "whisper.resetLive" }));
}

TEST_F(RoutingTranscriberTest, FallbackKeepsTheSettingsStoreInStepWithTheStoredSelection)
{
    // The store has loaded a custom model before the session; the fallback must not leave its
    // published selection naming the model that just failed.
    defaults().set("speech.engine", "openAICompatible");
    defaults().set("speech.model", "tiny.en");
    // Built again after the values are stored, so that the store starts out holding "tiny.en". The
    // fixture's store was created before they were written.
    settings = std::make_unique<AppSettings>(defaults());
    router = std::make_unique<RoutingTranscriber>(whisper, parakeet, openAI, fallback(), true);
    ASSERT_EQ(settings->speechModel(), "tiny.en");
    int modelSignals = 0;
    QObject::connect(settings.get(), &AppSettings::speechModelChanged, [&] { ++modelSignals; });
    int selectionCallbacks = 0;
    settings->onSpeechSelectionChange = [&] { ++selectionCallbacks; };

    openAI->failWith("Transcription server error: HTTP 500");
    whisper->succeedWith("small.en_217MB");
    transcribe();

    EXPECT_EQ(settings->speechModel(), "small.en_217MB");
    // One change from "tiny.en" to the default gives one signal, so listeners are not told twice.
    EXPECT_EQ(modelSignals, 1);
    EXPECT_FALSE(settings->customModelID().has_value());
    EXPECT_EQ(settings->speechEngine(), SpeechEngineKind::openAICompatible);
    // The fallback updates the store without running the selection callback, so whatever is
    // attached there does not react in the middle of a retry.
    EXPECT_EQ(selectionCallbacks, 0);
}
