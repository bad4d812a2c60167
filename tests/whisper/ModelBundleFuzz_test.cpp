// Bounded random mutation of a program and its weight file: whatever the bytes, the reader either
// accepts them or throws ModelFormatError; it never crashes or reads outside the file. (The
// libFuzzer harness in tests/fuzz runs the same entry point for longer, under sanitizers.)
#include "whisper/ModelBundle.h"
#include "support/whisper/SyntheticWeights.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/tests/whisper/fixtures/") + name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Reads everything the bundle declares, as the engine would.
void readAll(const QByteArray& program, const QByteArray& weights)
{
    auto bundle = ModelBundle::fromParts(std::string_view(program.constData(), size_t(program.size())),
                                         std::make_shared<WeightFile>(weights));
    for (const MilOperation& op : bundle->mainFunction().operations)
        if ((op.type == "const" || op.type == "constexpr_lut_to_dense") && op.outputs.at(0).type.dataType != MilDataType::string)
            bundle->constant(op.outputs.at(0).name);
}

const char kAlphabet[] = "()[]{}<>,=;-\"_. \n0123456789abcdefpx";

QByteArray mutate(QByteArray b, std::mt19937& rng, bool text)
{
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !b.isEmpty(); ++e) {
        const qsizetype at = qsizetype(rng() % uint32_t(b.size()));
        switch (rng() % 5) {
        case 0: b[at] = text ? kAlphabet[rng() % (sizeof kAlphabet - 1)] : char(rng()); break;
        case 1: b.remove(at, qsizetype(1 + rng() % 16)); break;
        case 2: b.insert(at, b.mid(qsizetype(rng() % uint32_t(b.size())), qsizetype(1 + rng() % 32))); break;
        case 3: b.truncate(at); break;
        default: b[at] = char(b[at] ^ (1 << (rng() % 8))); break;
        }
    }
    return b;
}

} // namespace

TEST(ModelBundleFuzzTest, MutatedProgramsAndWeightsNeverCrash)
{
    std::mt19937 rng(20260516);
    int accepted = 0, refused = 0;
    for (const char* name : { "MelSpectrogram.mil", "Palettized.mil" }) {
        const QByteArray program = fixture(name);
        ASSERT_FALSE(program.isEmpty()) << name;
        const QByteArray weights = test::syntheticWeightFile(
            parseMilProgram(std::string_view(program.constData(), size_t(program.size()))),
            [](const MilBlobUse& use, int64_t i) {
                return use.dataType == MilDataType::uint8 ? double((i * 37) & 0xFF) : test::syntheticUniform(use.offset, i);
            });
        ASSERT_NO_THROW(readAll(program, weights));
        for (int round = 0; round < 1500; ++round) {
            const bool damageText = round % 2 == 0;
            const QByteArray p = damageText ? mutate(program, rng, true) : program;
            // Damage the records and headers more often than the bulk data.
            QByteArray w = weights;
            if (!damageText) {
                w = mutate(w.left(512), rng, false) + w.mid(512);
                if (rng() % 4 == 0)
                    w = mutate(w, rng, false);
            }
            try {
                readAll(p, w);
                ++accepted;
            } catch (const ModelFormatError&) {
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}
