#include "whisper/WhisperBinder.h"
#include "whisper/WhisperModel.h"

#include "app/ExportError.h"
#include "support/ProcessStatus.h"
#include "support/whisper/KernelLevels.h"
#include "support/whisper/SyntheticModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

QJsonObject reference(const char* name)
{
    QFile f(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/tests/whisper/reference/reference.json"));
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object().value(name).toObject();
}

// Compares every stride-th value with the reference within a tolerance scaled to the data.
void expectClose(const std::vector<float>& actual, const QJsonObject& ref, double relative, const char* what)
{
    const int stride = ref.value("stride").toInt();
    const QJsonArray values = ref.value("values").toArray();
    ASSERT_EQ(qsizetype(actual.size()), ref.value("count").toInteger()) << what;
    double scale = 0;
    for (const QJsonValue& v : values)
        scale = std::max(scale, std::abs(v.toDouble()));
    const double tolerance = relative * std::max(scale, 1e-3);
    int bad = 0;
    double worst = 0;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const double diff = std::abs(double(actual[size_t(i * stride)]) - values[i].toDouble());
        worst = std::max(worst, diff);
        bad += diff > tolerance;
    }
    EXPECT_EQ(bad, 0) << what << ": worst difference " << worst << " against a tolerance of " << tolerance;
}

std::vector<int> tokensOf(const QJsonObject& ref)
{
    std::vector<int> tokens;
    for (const QJsonValue& v : ref.value("tokens").toArray())
        tokens.push_back(v.toInt());
    return tokens;
}

// The decoder keeps the alignment heads apart; the reference holds their mean.
std::vector<float> meanOverHeads(const std::vector<float>& alignment, size_t heads)
{
    const size_t block = alignment.size() / heads;
    std::vector<float> mean(block, 0.0f);
    for (size_t h = 0; h < heads; ++h)
        for (size_t i = 0; i < block; ++i)
            mean[i] += alignment[h * block + i] / float(heads);
    return mean;
}

// Runs the reference signal through the model, feeding the tokens one at a time (cached), and
// compares every stage with the reference: within an fp32 tolerance, or `relative` for the
// encoder, logits and alignment where the model's weights were rounded from the reference's.
void compareWithReference(const std::shared_ptr<const WhisperModel>& model, const QJsonObject& ref, double relative = 2e-4)
{
    ASSERT_FALSE(ref.isEmpty());
    const std::vector<float> signal = test::referenceSignal();
    const std::vector<float> mel = model->melSpectrogram(signal.data(), signal.size());
    expectClose(mel, ref.value("mel").toObject(), 1e-4, "mel");
    const std::vector<float> encoded = model->encode(mel);
    expectClose(encoded, ref.value("encoder").toObject(), relative, "encoder");

    WhisperDecoder decoder(model, encoded);
    const std::vector<int> tokens = tokensOf(ref);
    const QJsonArray logits = ref.value("logits").toArray();
    const QJsonArray alignment = ref.value("alignment").toArray();
    const QJsonArray argmax = ref.value("argmax").toArray();
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        const auto out = decoder.feed({ tokens[i] });
        expectClose(out.logits, logits[qsizetype(i)].toObject(), relative, "logits");
        const size_t heads = model->weights().alignmentHeads.size();
        ASSERT_EQ(out.alignment.size(), heads * 1500);
        expectClose(meanOverHeads(out.alignment, heads), alignment[qsizetype(i)].toObject(), relative, "alignment");
        EXPECT_EQ(std::max_element(out.logits.begin(), out.logits.end()) - out.logits.begin(), argmax[qsizetype(i)].toInt());
    }
}

// A copy of the published tiny.en folder with synthetic weights at the programs' real offsets.
QString writeTinyEn(const QTemporaryDir& dir)
{
    const QString source = test::publishedWhisperModels() + "/openai_whisper-tiny.en";
    for (const char* bundle : { "MelSpectrogram", "AudioEncoder", "TextDecoder" }) {
        QFile mil(source + "/" + bundle + ".mlmodelc/model.mil");
        mil.open(QIODevice::ReadOnly);
        test::writeSyntheticBundle(dir.path(), bundle, mil.readAll(), test::publishedBlobValue);
    }
    QFile::copy(source + "/generation_config.json", dir.path() + "/generation_config.json");
    return dir.path();
}

std::shared_ptr<const WhisperModel> syntheticModel(WhisperModel::Precision precision = WhisperModel::Precision::half)
{
    return std::make_shared<const WhisperModel>(test::syntheticWhisperWeights({}), precision);
}

// Every large matrix of a half-precision model lives in fp16 only.
void expectHeldInHalf(const WhisperWeights& w)
{
    auto half = [](const Linear& l) { return l.weight.empty() && l.weightHalf.size() == size_t(l.in) * l.out; };
    EXPECT_TRUE(w.tokenEmbedding.empty() && w.tokenEmbeddingHalf.size() == size_t(w.vocabulary) * w.width);
    EXPECT_TRUE(w.conv1Weight.empty() && w.conv2Weight.empty() && !w.conv2WeightHalf.empty());
    for (const auto& l : w.encoderLayers)
        EXPECT_TRUE(half(l.attention.query) && half(l.attention.out) && half(l.fc1) && half(l.fc2));
    for (const auto& l : w.decoderLayers)
        EXPECT_TRUE(half(l.self.key) && half(l.cross.value) && half(l.fc1) && half(l.fc2));
}

} // namespace

// The synthetic weights are fp32 values: at fp32 the model is the reference's to fp32 rounding.
TEST(WhisperModelTest, SyntheticModelMatchesTheReference)
{
    const auto model = syntheticModel(WhisperModel::Precision::single);
    test::forEachKernelLevel([&] { compareWithReference(model, reference("synthetic")); });
}

// Rounded to fp16 the same weights stay within a tolerance that fp16 rounding explains (the
// encoder is off by about 8e-4 of its range, the logits by 6e-4) and pick the same tokens, with
// every kernel level.
TEST(WhisperModelTest, HalfPrecisionStaysNearTheFp32Reference)
{
    const auto model = syntheticModel(WhisperModel::Precision::half);
    expectHeldInHalf(model->weights());
    test::forEachKernelLevel([&] { compareWithReference(model, reference("synthetic"), 2e-3); });
}

TEST(WhisperModelTest, PublishedTinyEnProgramsBindAndMatchTheReference)
{
    if (test::publishedWhisperModels().isEmpty())
        GTEST_SKIP() << "published model folders not found";
    QTemporaryDir dir;
    const auto model = loadWhisperModel(writeTinyEn(dir));
    const WhisperWeights& w = model->weights();
    // The bundle's fp16 weights are held as they are, and the pass stays within the fp32 tolerance.
    expectHeldInHalf(w);
    EXPECT_EQ(w.width, 384);
    EXPECT_EQ(w.heads, 6);
    EXPECT_EQ(w.vocabulary, 51864);
    EXPECT_EQ(w.encoderLayers.size(), 4u);
    EXPECT_EQ(w.decoderLayers.size(), 4u);
    EXPECT_EQ(w.encoderLayers[0].fc1.out, 1536);
    EXPECT_EQ(w.alignmentHeads.size(), 8u);
    compareWithReference(model, reference("tiny.en"));
}

// Loading at half precision reads each matrix from the weight file into its fp16 place: no fp32
// copy of the model and not the whole file's pages are held beside it at any moment, so the peak
// stays near the loaded size (copies first had it at three times that).
TEST(WhisperModelTest, LoadingAtHalfPrecisionPeaksNearItsLoadedSize)
{
    if (test::publishedWhisperModels().isEmpty())
        GTEST_SKIP() << "published model folders not found";
    QTemporaryDir dir;
    const QString folder = writeTinyEn(dir);
    ::malloc_trim(0); // the writing's freed buffers would otherwise be counted as the load's room
    // Writing 5 sets the process's peak back to what is resident now.
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY);
    const bool reset = clear >= 0 && ::write(clear, "5", 1) == 1;
    if (clear >= 0)
        ::close(clear);
    if (!reset)
        GTEST_SKIP() << "this kernel cannot reset the peak resident size";
    const long before = test::statusKilobytes("VmRSS:");
    const auto model = loadWhisperModel(folder);
    const long loaded = test::statusKilobytes("VmRSS:") - before, peak = test::statusKilobytes("VmHWM:") - before;
    RecordProperty("loaded_kB", int(loaded));
    RecordProperty("peak_kB", int(peak));
    ASSERT_GT(loaded, 50 * 1024) << "tiny.en holds about 75 MB in fp16";
    EXPECT_LE(double(peak), 1.3 * double(loaded)) << "peak " << peak << " kB over " << loaded << " kB loaded";
}

// Feeding tokens one at a time through the cache gives what one pass over all of them gives,
// and a rewound decoder continues as a fresh one would.
TEST(WhisperModelTest, CachedDecodingEqualsFullRecomputation)
{
    const auto model = syntheticModel();
    std::vector<float> signal(16000 * 3);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = float(0.1 * test::syntheticUniform(5, i));
    const auto encoded = model->encode(model->melSpectrogram(signal.data(), signal.size()));
    const std::vector<int> tokens { 3, 141, 59, 26, 499, 0, 77 };
    const int vocab = model->weights().vocabulary;

    WhisperDecoder whole(model, encoded);
    const auto all = whole.feed(tokens);
    WhisperDecoder cached(model, encoded);
    cached.feed({ tokens[0], tokens[1] });
    std::vector<float> lastStep;
    for (size_t i = 2; i < tokens.size(); ++i) {
        const auto step = cached.feed({ tokens[i] });
        lastStep = step.alignment;
        for (int v = 0; v < vocab; ++v)
            ASSERT_NEAR(step.logits[size_t(v)], all.logits[i * size_t(vocab) + size_t(v)], 1e-3) << i << " " << v;
        const size_t heads = model->weights().alignmentHeads.size();
        for (size_t h = 0; h < heads; ++h)
            for (size_t f = 0; f < 1500; ++f)
                ASSERT_NEAR(step.alignment[h * 1500 + f], all.alignment[(h * tokens.size() + i) * 1500 + f], 1e-5);
    }
    EXPECT_EQ(cached.length(), int(tokens.size()));
    // The last token's rows of a many-token pass are what feeding it alone gives.
    const auto lastRows = all.lastAlignment();
    ASSERT_EQ(lastRows.size(), lastStep.size());
    for (size_t i = 0; i < lastRows.size(); ++i)
        ASSERT_NEAR(lastRows[i], lastStep[i], 1e-5);

    cached.rewind(3);
    const auto again = cached.feed({ 8, 9 });
    WhisperDecoder fresh(model, encoded);
    const auto expected = fresh.feed({ tokens[0], tokens[1], tokens[2], 8, 9 });
    for (int v = 0; v < vocab; ++v)
        ASSERT_NEAR(again.logits[size_t(vocab) + size_t(v)], expected.logits[4 * size_t(vocab) + size_t(v)], 1e-3);

    EXPECT_THROW(cached.feed({ vocab }), ModelFormatError);
    EXPECT_THROW(cached.feed(std::vector<int>(444, 1)), ModelFormatError);
}

// With one triangular filter per pair of bins, a pure tone lights the filter over its bin;
// silence gives the constant floor everywhere.
TEST(WhisperModelTest, ToneAndSilenceSpectrograms)
{
    WhisperWeights w = test::syntheticWhisperWeights({});
    w.melFilters.assign(size_t(w.melCount) * 201, 0.0f);
    for (int m = 0; m < w.melCount; ++m) {
        const int centre = 2 * m + 2;
        for (int k = centre - 2; k <= centre + 2; ++k)
            w.melFilters[size_t(m) * 201 + size_t(k)] = 1.0f - std::abs(k - centre) / 3.0f;
    }
    const WhisperModel model(std::move(w));

    const double hz = 2000.0; // FFT bin 50 (40 Hz per bin): the centre of filter 24
    std::vector<float> tone(16000 * 10);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / 16000.0));
    const auto mel = model.melSpectrogram(tone.data(), tone.size());
    for (int frame : { 10, 300, 900 }) {
        int best = 0;
        for (int m = 1; m < model.weights().melCount; ++m)
            if (mel[size_t(m) * 3000 + size_t(frame)] > mel[size_t(best) * 3000 + size_t(frame)])
                best = m;
        EXPECT_EQ(best, 24) << frame;
    }
    // After the tone (10 s) the window is zero-padded: the floor, 8 below the peak.
    const float peak = *std::max_element(mel.begin(), mel.end());
    EXPECT_NEAR(mel[size_t(24) * 3000 + 2500], peak - 2.0f, 1e-5);

    const std::vector<float> silence(480000, 0.0f);
    const auto quiet = model.melSpectrogram(silence.data(), silence.size());
    const float floor = (std::log10(0x1p-24f) + 4.0f) / 4.0f;
    for (float v : quiet)
        ASSERT_FLOAT_EQ(v, floor);
    // Nothing at all is the same window as 30 s of silence.
    EXPECT_EQ(model.melSpectrogram(nullptr, 0), quiet);
}

// A model keeps its working buffers from one pass to the next: a short window after a long one
// reads nothing the long one left, to the bit.
TEST(WhisperModelTest, APassAfterAnotherEqualsTheSamePassOnAFreshModel)
{
    WhisperModel::setThreadCount(2); // the same cut of the work in both
    std::vector<float> noise(480000), word(8000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = float(0.3 * test::syntheticUniform(3, i));
    for (size_t i = 0; i < word.size(); ++i)
        word[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));

    const auto used = syntheticModel();
    used->encode(used->melSpectrogram(noise.data(), noise.size()));
    const auto usedMel = used->melSpectrogram(word.data(), word.size());
    const auto usedEncoded = used->encode(usedMel);

    const auto fresh = syntheticModel();
    const auto freshMel = fresh->melSpectrogram(word.data(), word.size());
    EXPECT_EQ(usedMel, freshMel);
    EXPECT_EQ(usedEncoded, fresh->encode(freshMel));
    WhisperModel::setThreadCount(0);
}

// Structures the binder does not know are refused at load, naming what is wrong, and by the check
// that runs before a load.
TEST(WhisperModelTest, UnknownStructuresAreRefusedAtLoad)
{
    if (test::publishedWhisperModels().isEmpty())
        GTEST_SKIP() << "published model folders not found";
    const QString source = test::publishedWhisperModels() + "/openai_whisper-tiny.en";
    auto program = [&](const char* bundle) {
        QFile f(source + "/" + bundle + ".mlmodelc/model.mil");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    struct Case {
        const char* name;
        const char* bundle;
        std::function<void(QByteArray&)> edit;
        const char* fault;
    } cases[] = {
        { "renamed projection", "AudioEncoder",
          [](QByteArray& t) { t.replace("layers_3_fc2_weight_to_fp16", "layers_3_fc9_weight_to_fp16"); },
          "a convolution the engine does not know (layers_3_fc9_weight_to_fp16)" },
        { "missing layer projection", "TextDecoder",
          [](QByteArray& t) { t.replace("layers_2_encoder_attn_v_proj_weight_to_fp16", "layers_2_encoder_attn_x_proj_weight_to_fp16"); },
          "a convolution the engine does not know" },
        { "approximate gelu", "AudioEncoder", [](QByteArray& t) { t.replace("(\"EXACT\")", "(\"TANH_APPROXIMATION\")"); },
          "only the exact GELU is supported" },
        { "logits not tied", "TextDecoder",
          [](QByteArray& t) { t.replace("weight = embed_tokens_weight_to_fp16, x = transpose_0", "weight = embed_positions_weight_to_fp16, x = transpose_0"); },
          "the logits should reuse the token embedding" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const char* bundle : { "MelSpectrogram", "AudioEncoder", "TextDecoder" }) {
            QByteArray text = program(bundle);
            if (std::string(bundle) == c.bundle)
                c.edit(text);
            test::writeSyntheticBundle(dir.path(), bundle, text, test::publishedBlobValue);
        }
        QString refusal;
        try {
            loadWhisperModel(dir.path());
            ADD_FAILURE() << "accepted";
        } catch (const ExportError& e) {
            refusal = e.message();
            EXPECT_TRUE(e.message().startsWith("The Whisper model in " + dir.path() + " has a structure this engine does not recognise: "))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.fault)) << e.message().toStdString();
        }
        // The check before a load, without the weights' bytes, refuses it in the same words.
        try {
            checkWhisperModel(dir.path());
            ADD_FAILURE() << "the check passed it";
        } catch (const ExportError& e) {
            EXPECT_EQ(e.message().toStdString(), refusal.toStdString());
        }
    }
}

TEST(WhisperModelTest, AlignmentHeadsOutsideTheDecoderFallBackToItsUpperHalf)
{
    // distil-large-v3 lists the heads of the 32-layer model for its 2-layer decoder.
    const QByteArray config = R"({"alignment_heads": [[7, 0], [10, 17], [1, 3]]})";
    EXPECT_EQ(alignmentHeadsFromConfig(config, 2, 20), (std::vector<std::pair<int, int>> { { 1, 3 } }));
    const auto fallback = alignmentHeadsFromConfig(R"({"alignment_heads": [[7, 0]]})", 4, 2);
    EXPECT_EQ(fallback, (std::vector<std::pair<int, int>> { { 2, 0 }, { 2, 1 }, { 3, 0 }, { 3, 1 } }));
    EXPECT_EQ(alignmentHeadsFromConfig("not json", 2, 1), (std::vector<std::pair<int, int>> { { 1, 0 } }));
}
