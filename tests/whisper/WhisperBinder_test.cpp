/*
 * These tests edit the text of a published encoder program, write it out as a bundle with
 * synthetic weights, and check what bindWhisperWeights makes of it. One edit adds a low-rank
 * branch beside a projection, and the bound matrices are compared with those of the unedited
 * program at both precisions. The other adds a weight outside the fixed graph and expects a
 * refusal. New blobs are placed behind the existing ones, so the published offsets stay as they
 * were. The tests skip when the published folders are not found.
 */
#include "whisper/HalfKernels.h"
#include "whisper/WhisperBinder.h"

#include "support/whisper/SyntheticModel.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

QByteArray publishedProgram(const char* bundle)
{
    QFile f(test::publishedWhisperModels() + "/openai_whisper-tiny.en/" + bundle + ".mlmodelc/model.mil");
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QString blobRef(uint64_t offset)
{
    return QString("BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(%1))").arg(offset);
}

// Rounds the end of the weight file up to the 64-byte grid on which records must start: an end at
// 268 gives 320, and an end already on the grid stays.
uint64_t nextBlobOffset(const QByteArray& program)
{
    const auto parsed = parseMilProgram(std::string_view(program.constData(), size_t(program.size())));
    return (test::impliedWeightFileSize(parsed) + 63) / 64 * 64;
}

// The tiny.en encoder with a rank-16 branch beside layer 0's query projection, written the way
// palettized exports write it: conv(x, W) + conv(conv(x, A), B).
QByteArray withLowRankQuery(QByteArray program)
{
    // Captures the indent, the result name, the five convolution settings and the input, in that
    // order. The match begins at the line break before the statement and stops short of the one
    // after it, so the replacement must do the same.
    const QRegularExpression conv(
        R"(\n(\s*)tensor<fp16, \[1, 384, 1, 1500\]> (\w+) = conv\(bias = layers_0_self_attn_q_proj_bias_to_fp16, )"
        R"(dilations = (\w+), groups = (\w+), pad = (\w+), pad_type = (\w+), strides = (\w+), )"
        R"(weight = layers_0_self_attn_q_proj_weight_to_fp16, x = (\w+)\)[^\n]*)");
    const auto m = conv.match(QString::fromUtf8(program));
    // An empty result tells the caller that the statement was not found; the test asserts on it
    // before binding anything.
    if (!m.hasMatch())
        return {};
    const QString indent = m.captured(1), out = m.captured(2), x = m.captured(8);
    const QString settings = QString("dilations = %1, groups = %2, pad = %3, pad_type = %4, strides = %5")
                                 .arg(m.captured(3), m.captured(4), m.captured(5), m.captured(6), m.captured(7));
    // Each blob takes a 64-byte record plus 2 bytes for each fp16 element. For A that is 64 +
    // 12288 = 12352, a multiple of 64, so b starts on the grid without further rounding, and the
    // bias does too.
    const uint64_t a = nextBlobOffset(program), b = a + 64 + 16 * 384 * 2, bias = b + 64 + 384 * 16 * 2;
    QString branch = m.captured(0);
    // The original convolution gives up its result name, which the final add takes over. Later
    // statements then read the sum without being edited, and no name is defined twice.
    branch.replace(out + " = conv(", "pretrained_q = conv(");
    // Statements are added in order of use, because the parser refuses a value that is used before
    // it is defined. A takes the 384 channels down to 16 and B brings them back to 384.
    branch += "\n" + indent + "tensor<fp16, [16, 384, 1, 1]> layers_0_self_attn_q_proj_loraA_weight_to_fp16 = const()[name = string(\"a\"), val = tensor<fp16, [16, 384, 1, 1]>(" + blobRef(a) + ")];";
    branch += "\n" + indent + "tensor<fp16, [1, 16, 1, 1500]> lora_in_q = conv(" + settings + ", weight = layers_0_self_attn_q_proj_loraA_weight_to_fp16, x = " + x + ")[name = string(\"lora_in_q\")];";
    branch += "\n" + indent + "tensor<fp16, [384, 16, 1, 1]> lora_b_q = const()[name = string(\"b\"), val = tensor<fp16, [384, 16, 1, 1]>(" + blobRef(b) + ")];";
    branch += "\n" + indent + "tensor<fp16, [384]> lora_b_bias = const()[name = string(\"bb\"), val = tensor<fp16, [384]>(" + blobRef(bias) + ")];";
    branch += "\n" + indent + "tensor<fp16, [1, 384, 1, 1500]> lora_out_q = conv(bias = lora_b_bias, " + settings + ", weight = lora_b_q, x = lora_in_q)[name = string(\"lora_out_q\")];";
    branch += "\n" + indent + "tensor<fp16, [1, 384, 1, 1500]> " + out + " = add(x = pretrained_q, y = lora_out_q)[name = string(\"q_sum\")];";
    QString text = QString::fromUtf8(program);
    // The match positions refer to the unedited text, so this replacement must come before the
    // renaming below, which changes lengths. The renaming reaches the weight's definition and its
    // use alike, but not the name of A, which has "loraA" in between.
    text.replace(m.capturedStart(0), m.capturedLength(0), branch);
    text.replace("layers_0_self_attn_q_proj_weight_to_fp16", "layers_0_self_attn_q_proj_pretrained_weight_to_fp16");
    return text.toUtf8();
}

// The folder is declared first and so destroyed last: these pointers let go of the bundles before
// their files are deleted.
struct Bundles {
    QTemporaryDir dir;
    std::shared_ptr<const ModelBundle> mel, encoder, decoder;
};

// Only the encoder differs between calls. The values come from the same function each time, so two
// sets can be compared weight by weight.
std::unique_ptr<Bundles> writeBundles(const QByteArray& encoderProgram)
{
    auto b = std::make_unique<Bundles>();
    auto write = [&](const char* name, const QByteArray& text) {
        return ModelBundle::open(test::writeSyntheticBundle(b->dir.path(), name, text, test::publishedBlobValue));
    };
    b->mel = write("MelSpectrogram", publishedProgram("MelSpectrogram"));
    b->encoder = write("AudioEncoder", encoderProgram);
    b->decoder = write("TextDecoder", publishedProgram("TextDecoder"));
    return b;
}

} // namespace

// A low-rank branch beside a projection is folded into it: W + B·A, and B's bias into the bias.
TEST(WhisperBinderTest, FoldsALowRankBranchIntoItsProjection)
{
    if (test::publishedWhisperModels().isEmpty())
        GTEST_SKIP() << "published model folders not found";
    const QByteArray plainText = publishedProgram("AudioEncoder");
    const QByteArray lowRankText = withLowRankQuery(plainText);
    ASSERT_FALSE(lowRankText.isEmpty());
    const auto plain = writeBundles(plainText);
    const auto lowRank = writeBundles(lowRankText);
    const WhisperWeights p = bindWhisperWeights(*plain->mel, *plain->encoder, *plain->decoder, {});
    const WhisperWeights l = bindWhisperWeights(*lowRank->mel, *lowRank->encoder, *lowRank->decoder, {});

    const auto a = lowRank->encoder->constant("layers_0_self_attn_q_proj_loraA_weight_to_fp16").values; // [16 × 384]
    const auto b = lowRank->encoder->constant("lora_b_q").values;                                     // [384 × 16]
    const auto bias = lowRank->encoder->constant("lora_b_bias").values;
    const Linear& folded = l.encoderLayers[0].attention.query;
    const Linear& original = p.encoderLayers[0].attention.query;
    // Applying A and then B multiplies the input by B·A, so element (o, i) gains the sum over the
    // 16 ranks of B[o, r] × A[r, i]. Matrices are stored row by row, with the output channel as
    // the row. The sum is taken in double, and the tolerance leaves room for float rounding in the
    // binder.
    for (int o = 0; o < 384; ++o) {
        for (int i = 0; i < 384; ++i) {
            double expected = original.weight[size_t(o) * 384 + size_t(i)];
            for (int r = 0; r < 16; ++r)
                expected += double(b[size_t(o) * 16 + size_t(r)]) * a[size_t(r) * 384 + size_t(i)];
            ASSERT_NEAR(folded.weight[size_t(o) * 384 + size_t(i)], expected, 1e-5) << o << " " << i;
        }
        ASSERT_FLOAT_EQ(folded.bias[size_t(o)], original.bias[size_t(o)] + bias[size_t(o)]);
    }
    // Nothing else moved.
    EXPECT_EQ(l.encoderLayers[0].attention.key.weight, p.encoderLayers[0].attention.key.weight);
    // The same projection one layer further on: the fold must go by layer, not only by the role of
    // the weight.
    EXPECT_EQ(l.encoderLayers[1].attention.query.weight, p.encoderLayers[1].attention.query.weight);

    // At half precision the branch is folded as the matrix is read from the file, a block of rows
    // at a time: the fp16 matrix is the fp32 fold rounded.
    const WhisperWeights h = bindWhisperWeights(*lowRank->mel, *lowRank->encoder, *lowRank->decoder, {},
                                                WhisperModel::Precision::half);
    const Linear& foldedHalf = h.encoderLayers[0].attention.query;
    ASSERT_EQ(foldedHalf.weightHalf.size(), folded.weight.size());
    std::vector<float> widened(foldedHalf.weightHalf.size());
    half::toFloat(foldedHalf.weightHalf.data(), widened.data(), widened.size());
    // Rounding to fp16 changes a normal value by at most about 0.05 percent, well within the
    // relative part. The absolute part covers values near zero, where the steps of fp16 are about
    // 6e-8 wide.
    for (size_t i = 0; i < widened.size(); ++i)
        ASSERT_NEAR(widened[i], folded.weight[i], std::abs(folded.weight[i]) * 1e-3 + 1e-7) << i;
    // The bias stays in fp32 at half precision, so it must match exactly.
    EXPECT_EQ(foldedHalf.bias, folded.bias);
}

// A weight the fixed graph would not read (here a scale applied after the last layer) is refused,
// so a model with an extra step never runs without it.
TEST(WhisperBinderTest, AWeightTheGraphUsesButTheBinderDoesNotIsRefused)
{
    if (test::publishedWhisperModels().isEmpty())
        GTEST_SKIP() << "published model folders not found";
    QByteArray text = publishedProgram("AudioEncoder");
    const uint64_t offset = nextBlobOffset(text);
    // The last closing brace with an output list ends the function body, so the new statements
    // become its final ones.
    const qsizetype end = text.lastIndexOf("} -> (");
    // The scaled result feeds nothing and the output list is left alone. The refusal therefore has
    // to come from counting how often the graph uses each weight, not from a changed output.
    text.insert(end, ("tensor<fp16, [384]> extra_scale = const()[name = string(\"s\"), val = tensor<fp16, [384]>("
                      + blobRef(offset) + ")];\n            tensor<fp16, [1, 384, 1, 1500]> scaled = mul(x = "
                      "encoder_output_embeds, y = extra_scale)[name = string(\"scaled\")];\n        ")
                         .toUtf8());
    const auto bundles = writeBundles(text);
    try {
        bindWhisperWeights(*bundles->mel, *bundles->encoder, *bundles->decoder, {});
        ADD_FAILURE() << "accepted";
    } catch (const ModelFormatError& e) {
        // The whole message is compared: it must name the bundle, the weight and both counts, one
        // use by the mul and no binding.
        EXPECT_STREQ(e.what(), "AudioEncoder: the weight 'extra_scale' is used 1 times by the graph but bound 0 times");
    }
}
