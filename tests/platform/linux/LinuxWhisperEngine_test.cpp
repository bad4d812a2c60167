/*
 * Runs the Whisper engine on synthetic tiny.en folders, first directly and then through the app's
 * WhisperTranscriber. The first fixture writes a model folder and a tokenizer into a temporary
 * directory, and its tests create pipelines from one shared configuration and compare their
 * results. The second fixture installs the model where the app looks for it and puts the engine
 * into the test platform, with model and language chosen through the defaults. Two table-driven
 * tests damage a folder in one way per case and hold the folder check against what the load does.
 */
#include "platform/linux/LinuxWhisperEngine.h"

#include "app/ErrorSentences.h"
#include "platform/linux/AacFileEncoder.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "whisper/WhisperTokenizer.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"
#include "speech/SpeechModelChoice.h"
#include "speech/WhisperTranscriber.h"
#include "support/Await.h"
#include "support/CommaLocale.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestPlatform.h"
#include "support/whisper/SyntheticVariant.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::whisper;
using tolvane::test::offMain;
using tolvane::test::awaitTask;

namespace {

// The tokenizer's path is built from this name, and the same name is part of the address the
// engine requests when the tokenizer is missing.
const QString kFamily = QStringLiteral("openai/whisper-tiny.en");

// The reference signal as the session's AAC recording.
QString writeAac(const QString& path, const std::vector<float>& samples)
{
    AacFileEncoder encoder(path, AudioFileSettings {});
    const AudioFormat format { 16000, 1, AudioFormat::SampleType::Float32 };
    // The length is in bytes: one second, 16000 mono samples of four bytes, goes in as 64000 bytes
    // in a single write.
    encoder.write(format, reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    // Callers read the file as soon as they have the path, so the encoder has to finish it first.
    encoder.finish();
    return path;
}

// Root mean square, summed in double so that many small squares keep their precision. For 0.5 and
// -0.5 the sum is 0.5, the mean 0.25 and the result 0.5; an empty signal gives 0 instead of a
// division by zero.
double rms(const std::vector<float>& x)
{
    double sum = 0;
    for (float v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// Joins the words of the results in result order; a result without words adds nothing.
std::vector<WhisperWordTiming> wordsOf(const std::vector<WhisperResult>& results)
{
    std::vector<WhisperWordTiming> words;
    for (const auto& r : results) {
        // Held in a local so that begin and end belong to the same container.
        const auto w = r.allWords();
        words.insert(words.end(), w.begin(), w.end());
    }
    return words;
}

// Compares texts, words and times exactly, without a tolerance: equal samples must give equal
// floats, not just close ones.
void expectSameResults(const std::vector<WhisperResult>& a, const std::vector<WhisperResult>& b)
{
    // A failed size check leaves only this helper, not the calling test. It keeps the loop from
    // indexing past the shorter vector.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].text, b[i].text);
    const auto wa = wordsOf(a), wb = wordsOf(b);
    ASSERT_EQ(wa.size(), wb.size());
    for (size_t i = 0; i < wa.size(); ++i) {
        EXPECT_EQ(wa[i].word, wb[i].word);
        EXPECT_EQ(wa[i].start, wb[i].start);
        EXPECT_EQ(wa[i].end, wb[i].end);
    }
}

// Each test gets its own fixture object, and with it its own temporary folder and engine, so files
// deleted or overwritten in one test do not reach the next.
class LinuxWhisperEngineTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so nothing below works on a
        // folder that was not written.
        if (!test::writeSyntheticVariant("openai_whisper-tiny.en", folder()))
            GTEST_SKIP() << "published model folders not found";
        // The tokenizer lives outside the model folder. With it in place, creating a pipeline
        // needs no download.
        test::writeFileBytes(tokenizerPath(), test::wideTokenizerJson());
    }

    // Repeats the base and repository given in configuration(), so a change to one has to be made
    // in the other.
    QString folder() const { return models.path() + "/argmaxinc/whisperkit-coreml/openai_whisper-tiny.en"; }
    QString tokenizerPath() const { return WhisperTokenizer::tokenizerPath(models.path(), kFamily); }

    // Returns a new value on each call, so a test can change the folder or the endpoint without
    // affecting other tests. No endpoint is set here; the tests that need one set their own.
    WhisperEngineConfiguration configuration() const
    {
        WhisperEngineConfiguration c;
        c.variant = "tiny.en";
        c.downloadBase = models.path();
        c.repository = "argmaxinc/whisperkit-coreml";
        c.modelFolder = folder();
        c.tokenizerFolder = models.path();
        return c;
    }

    // Short windows without fallbacks: random weights rarely end a window on their own.
    static WhisperDecodingSettings english()
    {
        WhisperDecodingSettings s;
        s.language = "en";
        s.sampleLength = 24;
        s.temperatureFallbackCount = 0;
        return s;
    }

    QTemporaryDir models;
    std::shared_ptr<LinuxAudioProcessing> audio = std::make_shared<LinuxAudioProcessing>();
    // Stands after audio because members are initialised in the order of their declaration, and
    // the engine is built from that pointer.
    LinuxWhisperEngine engine { audio };
};

} // namespace

// Both runs use one pipeline, so anything the first run leaves behind in it would show as a
// difference in the second.
TEST_F(LinuxWhisperEngineTest, TranscribesSamplesTheSameWayEveryTimeWithTimedWords)
{
    const auto pipeline = engine.create(configuration());
    const std::vector<float> signal = test::referenceSignal();
    const auto first = pipeline->transcribe(signal, english(), {});
    const auto second = pipeline->transcribe(signal, english(), {});
    expectSameResults(first, second);

    // Stops the test before front() is called on an empty vector.
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(first.front().text.trimmed().isEmpty());
    const auto words = wordsOf(first);
    ASSERT_FALSE(words.empty());
    // Seconds at 16 kHz: 32000 samples make 2.0.
    const float duration = float(signal.size()) / 16000.0f;
    for (const auto& w : words) {
        EXPECT_FALSE(w.word.trimmed().isEmpty());
        EXPECT_LE(0.0f, w.start);
        EXPECT_LE(w.start, w.end);
        // A word may end up to half a second past the signal: with 2 seconds of audio an end of
        // 2.5 passes and 2.6 does not.
        EXPECT_LE(w.end, duration + 0.5f);
    }
}

// A German desktop gives the process a comma as its decimal mark; the programs' numbers keep
// their point, so the engine loads and hears the same words.
TEST_F(LinuxWhisperEngineTest, LoadsAndTranscribesTheSameUnderACommaLocale)
{
    const std::vector<float> signal = test::referenceSignal();
    // The reference is taken before the comma locale is switched on; taken later, both sides would
    // run under the comma and could agree on the same wrong numbers.
    const auto underC = engine.create(configuration())->transcribe(signal, english(), {});
    ASSERT_FALSE(underC.empty());

    test::CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is not installed (scripts/setup adds it)";
    // A new engine makes the load itself run under the comma, with nothing carried over from the
    // fixture's engine, which loaded before.
    LinuxWhisperEngine fresh { audio };
    expectSameResults(underC, fresh.create(configuration())->transcribe(signal, english(), {}));
}

TEST_F(LinuxWhisperEngineTest, TranscribesAnAacRecordingFromItsDecodedSamples)
{
    QTemporaryDir dir;
    const std::vector<float> signal = test::referenceSignal();
    const QString path = writeAac(dir.path() + "/audio.m4a", signal);

    // The file comes back as 16 kHz mono of the same length and loudness.
    const std::vector<float> decoded = speechSamplesOfFile(*audio, path);
    // AAC codes whole frames, so the length need not come back exactly; the tolerance is 800
    // samples, or 50 ms.
    EXPECT_NEAR(double(decoded.size()), double(signal.size()), 0.05 * 16000);
    // The codec is lossy, so loudness is compared instead of samples: an rms of 0.2 may come back
    // as 0.18 to 0.22.
    EXPECT_NEAR(rms(decoded), rms(signal), 0.1 * rms(signal));

    const auto pipeline = engine.create(configuration());
    const auto fromFile = pipeline->transcribeFile(path, english(), {});
    // The other side is the decoded audio, not the original signal, because encoding has changed
    // the samples and an exact comparison would no longer be fair.
    expectSameResults(fromFile, pipeline->transcribe(decoded, english(), {}));
    ASSERT_FALSE(fromFile.empty());
    EXPECT_FALSE(fromFile.front().text.trimmed().isEmpty());
    EXPECT_FALSE(wordsOf(fromFile).empty());

    // The failure line is reached only when nothing was thrown. An exception of another type
    // leaves the test body, and gtest reports it as a failure.
    try {
        pipeline->transcribeFile(dir.path() + "/missing.m4a", english(), {});
        ADD_FAILURE() << "a missing file was transcribed";
    } catch (const WhisperEngineError& e) {
        EXPECT_TRUE(e.description().contains("missing.m4a")) << e.description().toStdString();
    }
}

TEST_F(LinuxWhisperEngineTest, FetchesAMissingTokenizerOnceIntoTheTokenizerFolder)
{
    // Takes away the file SetUp wrote, so the first create has to ask the hub.
    QFile::remove(tokenizerPath());
    test::LoopbackHttpServer hub;
    hub.response = { 200, test::wideTokenizerJson(), {} };
    WhisperEngineConfiguration c = configuration();
    c.repositoryEndpoint = hub.baseUrl();

    offMain([&] { return engine.create(c); });
    ASSERT_EQ(hub.requests.size(), 1);
    EXPECT_EQ(hub.requests[0].target, "/openai/whisper-tiny.en/resolve/main/tokenizer.json");
    EXPECT_TRUE(QFileInfo::exists(tokenizerPath()));
    // This load finds the stored tokenizer, so the request count stays at one.
    offMain([&] { return engine.create(c); });
    EXPECT_EQ(hub.requests.size(), 1);
}

TEST_F(LinuxWhisperEngineTest, LoadFailuresNameTheirCause)
{
    struct Case {
        const char* name;
        // Gets the fixture for changes on disk and the configuration for changes to the settings,
        // and runs after both were reset.
        std::function<void(LinuxWhisperEngineTest&, WhisperEngineConfiguration&)> arrange;
        const char* text;
        bool folderFault; // the Models page refuses the folder too
    };
    // In the last two cases the model folder is whole and only the tokenizer cannot be had, so the
    // folder check accepts it while the load still fails.
    const std::vector<Case> cases {
        { "no folder", [](auto&, auto& c) { c.modelFolder += "-gone"; }, "does not exist", true },
        { "no generation config", [](auto& t, auto&) { QFile::remove(t.folder() + "/generation_config.json"); },
          "generation_config.json", true },
        { "no config", [](auto& t, auto&) { QFile::remove(t.folder() + "/config.json"); }, "no config.json", true },
        { "a config that names no model",
          [](auto& t, auto&) { test::writeFileBytes(t.folder() + "/config.json", R"({"vocab_size": 7})"); },
          "tokenizer is unknown", true },
        { "no tokenizer and no hub",
          [](auto& t, auto& c) {
              // Without the local file the engine has to download, and a closed loopback port
              // makes that fail without any outside network.
              QFile::remove(t.tokenizerPath());
              c.repositoryEndpoint = QString("http://127.0.0.1:%1").arg(test::closedLoopbackPort());
          },
          "network", false },
        { "an unreadable tokenizer", [](auto& t, auto&) { test::writeFileBytes(t.tokenizerPath(), "{}"); }, "cannot be used", false },
    };
    const QString published = test::publishedWhisperModels() + "/openai_whisper-tiny.en/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what an earlier case removed or overwrote; otherwise the faults would add up
        // and a later case could fail for the wrong cause.
        for (const char* file : { "config.json", "generation_config.json" }) {
            // QFile::copy does not overwrite an existing file, so the old one has to go first.
            QFile::remove(folder() + "/" + file);
            QFile::copy(published + file, folder() + "/" + file);
        }
        test::writeFileBytes(tokenizerPath(), test::wideTokenizerJson());
        // The new variable hides the method of the same name even in its own initialiser, hence
        // the this->.
        WhisperEngineConfiguration configuration = this->configuration();
        c.arrange(*this, configuration);
        // One check decides for the page and the loader: the page's verdict is the load's.
        const ModelCheck verdict = validateCustomModelFolder(QUrl::fromLocalFile(configuration.modelFolder));
        EXPECT_EQ(verdict.ok, !c.folderFault) << verdict.message.toStdString();
        try {
            engine.create(configuration);
            ADD_FAILURE() << "created";
        } catch (const WhisperEngineError& e) {
            EXPECT_TRUE(e.description().contains(c.text)) << e.description().toStdString();
            // When the folder exists, the load error must carry the page's message word for word.
            // A path that is no directory is held only to the case's own text.
            if (c.folderFault && QFileInfo(configuration.modelFolder).isDir())
                EXPECT_TRUE(e.description().contains(verdict.message)) << e.description().toStdString();
        } catch (const std::exception& e) {
            // Caught here instead of leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "not a WhisperEngineError: " << e.what();
        }
    }
}

namespace {

// The Whisper transcriber of the app over the real engine, with tiny.en on disk.
class NativeWhisperTranscriberTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, before its platform is given other members and the models
        // folder is looked up.
        PlatformTest::SetUp();
        const QString models = WhisperTranscriber::modelsFolderPath();
        if (!test::installSyntheticTinyEn(models))
            GTEST_SKIP() << "published model folders not found";
        auto audio = std::make_shared<LinuxAudioProcessing>();
        platform().audioProcessing = audio;
        platform().whisper = std::make_shared<LinuxWhisperEngine>(audio);
        // The transcriber is constructed without arguments, so the choice of model and language
        // comes from these stored defaults.
        platform().defaults->set(QStringLiteral("speech.model"), QStringLiteral("tiny.en"));
        platform().defaults->set(QStringLiteral("speech.language"), QStringLiteral("en"));
        // The flag is reached through a static call and can outlive a test. Cleared here, it
        // cannot make the check after prepare() pass on an old value.
        WhisperTranscriber::residentFlag().set(false);
    }
};

} // namespace

TEST_F(NativeWhisperTranscriberTest, LoadsTranscribesLiveAndFinalAndFromTheFile)
{
    WhisperTranscriber transcriber;
    awaitTask(transcriber.prepare());
    EXPECT_TRUE(WhisperTranscriber::residentFlag().get());

    const std::vector<float> signal = test::referenceSignal();
    const Samples samples(signal.begin(), signal.end());
    QTemporaryDir dir;
    const QString audioFile = writeAac(dir.path() + "/audio.m4a", signal);

    transcriber.resetLive();
    // The live pass only has to complete without an exception; its result is not looked at.
    awaitTask(transcriber.transcribeLive(samples, samples.size(), 0));
    const Transcription final = awaitTask(transcriber.transcribe(audioFile, samples, {}));
    EXPECT_EQ(final.model, "tiny.en");
    EXPECT_FALSE(final.words.isEmpty());

    // No samples: the recording is read from its file.
    transcriber.resetLive();
    const Transcription fromFile = awaitTask(transcriber.transcribe(audioFile, {}, {}));
    EXPECT_EQ(fromFile.model, "tiny.en");
    EXPECT_FALSE(fromFile.words.isEmpty());
    for (const TimedWord& w : fromFile.words) {
        EXPECT_LE(0.0, w.start);
        EXPECT_LE(w.start, w.end);
    }
}

// Every kind of folder the selection can name: what Home calls ready (and the Models page adds)
// is what the engine then loads, and nothing else.
TEST_F(NativeWhisperTranscriberTest, ReadinessAddingAndLoadingAgreeOnEveryFolderKind)
{
    const QString models = WhisperTranscriber::modelsFolderPath();
    const QString builtIn = models + "/argmaxinc/whisperkit-coreml/openai_whisper-tiny.en";
    QTemporaryDir custom;
    const QString folder = custom.path() + "/openai_whisper-tiny.en";
    // Keeps the first size bytes: a file of 1000 cut to 500 loses its second half, and 0 empties
    // it. ReadWrite matters, since opening with WriteOnly alone would already truncate the file.
    const auto cut = [](const QString& file, qint64 size) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(size));
    };
    const auto weights = [](const QString& at) { return at + "/AudioEncoder.mlmodelc/weights/weight.bin"; };
    // Asserts that the searched text is there, so a model program with other names is reported
    // instead of being left whole without notice. Every occurrence is replaced.
    const auto edit = [](const QString& file, const QByteArray& from, const QByteArray& to) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray text = f.readAll();
        f.close();
        ASSERT_TRUE(text.contains(from));
        test::writeFileBytes(file, text.replace(from, to));
    };
    // base.en's encoder, 512 wide, beside tiny.en's decoder of 384.
    const QString baseEncoder = custom.path() + "/base.en";
    {
        QFile program(test::publishedWhisperModels() + "/openai_whisper-base.en/AudioEncoder.mlmodelc/model.mil");
        ASSERT_TRUE(program.open(QIODevice::ReadOnly));
        // Written once before the loop; the case that uses it only copies two files out of it.
        test::writeSyntheticBundle(baseEncoder, "AudioEncoder", program.readAll(), test::publishedBlobValue);
    }
    struct Case {
        const char* name;
        bool customFolder; // else the built-in tiny.en in the Models folder
        std::function<void()> arrange;
        // The one expected outcome for loading, for readiness and, with a custom folder, for the
        // page's check.
        bool loads;
    };
    // The lambdas capture by reference and run inside the loop. The half size of the weight file
    // is therefore read after the folder was filled; while this table is built, the folder does
    // not exist yet.
    const std::vector<Case> cases {
        { "a complete folder", true, [] {}, true },
        { "a weight file cut short", true, [&] { cut(weights(folder), QFileInfo(weights(folder)).size() / 2); }, false },
        { "an empty weight file", true, [&] { cut(weights(folder), 0); }, false },
        { "a program that does not parse", true,
          [&] { test::writeFileBytes(folder + "/TextDecoder.mlmodelc/model.mil", "program(1.0) { main garbage"); }, false },
        { "bundles only, as an earlier build stored them", true,
          [&] {
              QFile::remove(folder + "/config.json");
              QFile::remove(folder + "/generation_config.json");
          },
          false },
        { "packages only", true,
          [&] { QDir().rename(folder + "/TextDecoder.mlmodelc", folder + "/TextDecoder.mlpackage"); }, false },
        // What only the load itself meets: the decoding configuration and the binding.
        { "generation_config.json cut short", true, [&] { cut(folder + "/generation_config.json", 300); }, false },
        { "generation_config.json without its special tokens", true,
          [&] { test::writeFileBytes(folder + "/generation_config.json", R"({"max_length": 448})"); }, false },
        { "base.en's AudioEncoder in a tiny.en folder", true,
          [&] {
              // The whole bundle goes first, because QFile::copy would refuse the files already
              // there.
              QDir(folder + "/AudioEncoder.mlmodelc").removeRecursively();
              for (const char* file : { "/model.mil", "/weights/weight.bin" }) {
                  // QFile::copy does not create missing directories.
                  QDir().mkpath(QFileInfo(folder + "/AudioEncoder.mlmodelc" + file).absolutePath());
                  ASSERT_TRUE(QFile::copy(baseEncoder + "/AudioEncoder.mlmodelc" + file, folder + "/AudioEncoder.mlmodelc" + file));
              }
          },
          false },
        { "a decoder projection the engine does not know", true,
          [&] {
              // Just the letter v becomes x, so the program keeps its length and syntax and only
              // the name is unfamiliar.
              edit(folder + "/TextDecoder.mlmodelc/model.mil", "layers_2_encoder_attn_v_proj_weight_to_fp16",
                  "layers_2_encoder_attn_x_proj_weight_to_fp16");
          },
          false },
        { "the downloaded built-in model", false, [] {}, true },
        { "the downloaded built-in model, cut short", false, [&] { cut(weights(builtIn), 4096); }, false },
    };
    // Each case starts from a whole copy; the built-in model is cut only by the last.
    const QString whole = custom.path() + "/whole";
    ASSERT_TRUE(test::writeSyntheticVariant("openai_whisper-tiny.en", whole));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a bundle renamed by an earlier case would stay beside the new files, and
        // copying onto files that still exist would fail.
        QDir(folder).removeRecursively();
        for (QDirIterator it(whole, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString file = it.next();
            // Cuts off the source folder and keeps the rest: the config.json directly under whole
            // leaves "/config.json", which is then added to folder.
            const QString copy = folder + file.mid(whole.size());
            QDir().mkpath(QFileInfo(copy).absolutePath());
            ASSERT_TRUE(QFile::copy(file, copy));
        }
        // The damage has to come after the fresh copy, which would fail on or undo it, and before
        // the folder is selected and loaded.
        c.arrange();
        CustomWhisperModel entry;
        entry.id = "C1";
        entry.name = "Mine";
        entry.folderPath = folder;
        entry.addedAt = QDateTime::currentDateTimeUtc();
        CustomWhisperModel::saveAll({ entry }, *platform().defaults);
        // The custom entry is stored for the built-in cases too; the selection decides, and no ID
        // means the built-in model.
        CustomWhisperModel::setSelectedID(c.customFolder ? std::optional<QString>("C1") : std::nullopt,
            *platform().defaults);

        // A new transcriber per case, so none starts with an object that has already resolved
        // another folder.
        WhisperTranscriber transcriber;
        bool loads = true;
        try {
            // Any std::exception counts as not loading; its type and text are not compared here.
            awaitTask(transcriber.resolveModel({}));
        } catch (const std::exception&) {
            loads = false;
        }
        EXPECT_EQ(loads, c.loads);
        // Compared with what the load really did, not with the table, so a readiness check that
        // disagrees with the engine is reported even where the table is wrong.
        EXPECT_EQ(WhisperTranscriber::isModelAvailable(), loads) << "Home's readiness";
        // In the built-in cases this folder is a whole copy that nobody selected. Checked in the
        // last case, it would be accepted although the load fails.
        if (c.customFolder)
            EXPECT_EQ(validateCustomModelFolder(QUrl::fromLocalFile(folder)).ok, loads) << "the Models page's Add";
    }
}
