/*
 * These tests drive the model reader from both ends: program text goes through parseMilProgram,
 * and text plus weight bytes go through ModelBundle::fromParts, whose constants are then read back
 * by name. Weight files are mostly made on the spot: syntheticWeightFile takes the blob references
 * of a parsed program and a fill function, so an expected value can be computed again from the
 * same function. Two tests compare against published model folders and skip when these are not
 * found; the others carry their own input. Refusals are checked by a fragment of the
 * ModelFormatError text, or by the whole message where ModelBundle::load reports an ExportError.
 */
#include "whisper/ModelBundle.h"

#include "app/ExportError.h"
#include "support/CommaLocale.h"
#include "support/whisper/SyntheticWeights.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Takes the number after "size " in a small text file that stands beside the weights and records
// their length. A file that can't be opened reads as empty and gives 0, so a comparison with a
// real size fails instead of passing unnoticed.
uint64_t pointerSize(const QString& pointerPath)
{
    for (const QByteArray& line : readFile(pointerPath).split('\n'))
        if (line.startsWith("size "))
            return line.mid(5).toULongLong();
    return 0;
}

// Constants are left out because the metadata histogram this is compared with does not count them.
std::map<std::string, int> opCounts(const MilFunction& f)
{
    std::map<std::string, int> counts;
    for (const auto& op : f.operations)
        if (op.type != "const")
            ++counts[op.type];
    return counts;
}

// The view borrows the array's bytes, so the array must outlive whatever reads through it; the
// callers keep it in a local variable.
std::string_view view(const QByteArray& b) { return std::string_view(b.constData(), size_t(b.size())); }

const char* kBundles[] = { "MelSpectrogram", "AudioEncoder", "TextDecoder" };

} // namespace

// Every published program parses completely, its op counts equal its metadata histogram, its
// inputs and outputs are the metadata's, and its blob references replay the weight file's size.
TEST(ModelBundleTest, PublishedProgramsParseAndMatchTheirMetadata)
{
    const QString root = test::publishedWhisperModels();
    if (root.isEmpty())
        GTEST_SKIP() << "published model folders not found";
    const QStringList variants = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // An exact count, so that a folder holding only some of the variants fails here and does not
    // pass on fewer programs.
    ASSERT_EQ(variants.size(), 9);
    for (const QString& variant : variants) {
        for (const char* bundle : kBundles) {
            SCOPED_TRACE((variant + "/" + bundle).toStdString());
            const QString dir = root + "/" + variant + "/" + bundle + ".mlmodelc";
            const QByteArray text = readFile(dir + "/model.mil");
            MilProgram program;
            ASSERT_NO_THROW(program = parseMilProgram(view(text)));
            ASSERT_EQ(program.functions.size(), 1u);
            const MilFunction& main = program.functions[0];
            EXPECT_EQ(main.name, "main");
            // One op per statement line: nothing was skipped or merged.
            const auto statementLines = std::count_if(text.begin(), text.end(), [](char c) { return c == ';'; });
            // The one semicolon beyond the operations is the one that closes the function's output
            // list, as in "} -> (y);".
            EXPECT_EQ(qsizetype(main.operations.size()) + 1, statementLines);

            const BundleMetadata meta = BundleMetadata::parse(readFile(dir + "/metadata.json"));
            // Counts are added up, not assigned, since several histogram keys can map to one
            // operation type.
            std::map<std::string, int> expected;
            for (const auto& [key, count] : meta.opHistogram)
                expected[BundleMetadata::opTypeOfKey(key)] += count;
            EXPECT_EQ(opCounts(main), expected);

            // Equal sizes come first: the loop below looks up only the metadata's inputs, so an
            // extra input in the program would otherwise go unseen. The lookup is by name, which
            // leaves the order free.
            ASSERT_EQ(main.inputs.size(), meta.inputs.size());
            for (const auto& feature : meta.inputs) {
                auto it = std::find_if(main.inputs.begin(), main.inputs.end(),
                                       [&](const MilNamedValue& v) { return v.name == feature.name; });
                ASSERT_NE(it, main.inputs.end()) << feature.name;
                EXPECT_EQ(it->type.shape, feature.shape) << feature.name;
            }
            // Both lists are sorted before comparing because only the set of names matters, not
            // the order in which each side lists them.
            std::vector<std::string> outputs;
            for (const auto& feature : meta.outputs)
                outputs.push_back(feature.name);
            std::vector<std::string> declared = main.outputs;
            std::sort(outputs.begin(), outputs.end());
            std::sort(declared.begin(), declared.end());
            EXPECT_EQ(declared, outputs);

            // The left side is worked out from the program's blob references alone, so no weight
            // data has to be present. A wrong offset, shape or element size in the last blob would
            // shift the total.
            EXPECT_EQ(test::impliedWeightFileSize(program), pointerSize(dir + "/weights/weight.bin.pointer"));
        }
    }
}

// A scalar can be written with a bare type, as in string("mode"), or as a tensor of rank zero, as
// in tensor<string, []>("h"). The program mixes both, in names as well as in values.
TEST(ModelBundleTest, ParsesLiteralsOfBothScalarSpellings)
{
    const std::string text = R"(program(1.3)
[buildInfo = dict<string, string>({{"k", "v"}})]
{
    func main<ios18>(tensor<fp32, [2]> x) {
            string mode = const()[name = string("mode"), val = string("reflect")];
            tensor<fp16, []> h = const()[name = tensor<string, []>("h"), val = tensor<fp16, []>(-0x1.bccp-2)];
            tensor<int32, [2, 2]> m = const()[name = string("m"), val = tensor<int32, [2, 2]>([[1, -2], [3, 4]])];
            tensor<bool, [2]> b = const()[name = string("b"), val = tensor<bool, [2]>([true, false])];
            uint64 u = const()[name = string("u"), val = uint64(64)];
            tensor<fp32, [2]> y = add(x = x, y = (x, m))[name = string("y")];
        } -> (y);
})";
    const MilProgram p = parseMilProgram(text);
    const MilFunction& f = p.functions.at(0);
    EXPECT_EQ(p.version, "1.3");
    EXPECT_EQ(f.opset, "ios18");
    // Five constants and the add; the buildInfo block and the output list add no operation.
    ASSERT_EQ(f.operations.size(), 6u);
    EXPECT_EQ(f.operations[0].attribute("val")->constant.value.strings, std::vector<std::string> { "reflect" });
    // Hex 1.bcc is 1 + 3020/4096 = 1.7373046875, and the exponent p-2 divides it by 4, giving
    // 0.434326171875 before the sign.
    EXPECT_DOUBLE_EQ(f.operations[1].attribute("val")->constant.value.numbers.at(0), -0.434326171875);
    // Nested lists are flattened row by row, so [[1, -2], [3, 4]] becomes 1, -2, 3, 4. Booleans
    // land in the same number list as 1 and 0.
    EXPECT_EQ(f.operations[2].attribute("val")->constant.value.numbers, (std::vector<double> { 1, -2, 3, 4 }));
    EXPECT_EQ(f.operations[3].attribute("val")->constant.value.numbers, (std::vector<double> { 1, 0 }));
    EXPECT_EQ(f.operations[4].attribute("val")->constant.value.numbers, std::vector<double> { 64 });
    // A parenthesised argument keeps its items in order as a tuple, and each item that names a
    // value keeps that name.
    const MilArgument* tuple = f.operations[5].input("y");
    ASSERT_EQ(tuple->kind, MilArgument::Kind::tuple);
    EXPECT_EQ(tuple->items.at(1).name, "m");
}

// Numbers are read with a point whatever the locale: Qt sets the user's at start-up.
TEST(ModelBundleTest, LiteralNumbersReadTheSameUnderACommaLocale)
{
    // Wraps one literal in a complete program, so that it passes through the tokenizer and the
    // type check as it would in a model file.
    const auto program = [](const std::string& literal) {
        return "program(1.0)\n{\n    func main<ios16>(tensor<fp32, [1]> x) {\n"
               "            tensor<fp32, [1]> y = const()[name = string(\"y\"), val = tensor<fp32, [1]>("
            + literal + ")];\n        } -> (y);\n}";
    };
    const struct {
        const char* text;
        double value;
    } good[] = {
        { "1.5", 1.5 }, { "-0x1.bccp-2", -0.434326171875 }, { "0x1p-3", 0.125 }, { "0X1.8P1", 3 },
        { "0x10", 16 }, { "1e-3", 0.001 }, { "-2.5E+2", -250 }, { ".5", 0.5 }, { "+64", 64 },
        { "-inf", -INFINITY },
    };
    // Each of these starts like a number but must be refused whole: trailing characters, a value
    // too large for a double, or no digits after the prefix or exponent mark. An overflow is an
    // error, although a spelled-out "-inf" is accepted above.
    const char* bad[] = { "1.2.3", "0x1.zz", "1e999", "0x1p99999", "0x", "1e" };

    for (const bool comma : { false, true }) {
        // The object is created on both passes; the first pass then puts the plain "C" locale over
        // it, so the same tables run under a point and under a comma.
        test::CommaLocale locale(LC_NUMERIC);
        if (!comma)
            std::setlocale(LC_NUMERIC, "C");
        // Without this check the second pass would quietly repeat the first on a machine that
        // lacks the locale, and prove nothing.
        ASSERT_TRUE(!comma || locale.active()) << "de_DE.UTF-8 is not installed (scripts/setup adds it)";
        for (const auto& row : good) {
            SCOPED_TRACE(std::string(row.text) + (comma ? " under de_DE" : " under C"));
            MilProgram p;
            ASSERT_NO_THROW(p = parseMilProgram(program(row.text)));
            // The comparison is exact, so the parser must keep the full double: 0.001 narrowed to
            // fp32 on the way would not match.
            EXPECT_EQ(p.functions.at(0).operations.at(0).attribute("val")->constant.value.numbers,
                      std::vector<double> { row.value });
        }
        for (const char* text : bad) {
            SCOPED_TRACE(std::string(text) + (comma ? " under de_DE" : " under C"));
            try {
                parseMilProgram(program(text));
                ADD_FAILURE() << "accepted";
            } catch (const ModelFormatError& e) {
                EXPECT_NE(std::string(e.what()).find("bad number"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(ModelBundleTest, MalformedProgramsNameTheirFault)
{
    const std::string head = "program(1.0)\n{\n    func main<ios16>(tensor<fp32, [2]> x) {\n";
    const std::string tail = "        } -> (y);\n}";
    struct Case {
        const char* body;
        const char* fault;
    } cases[] = {
        { "tensor<fp32, [2]> y = add(x = x, y = z)[name = string(\"y\")];\n", "'z' is used before it is defined" },
        { "tensor<fp32, [2]> y = add(x = x, y = x)[name = string(\"y\")]\n", "line 5: expected ';'" },
        { "tensor<fp33, [2]> y = add(x = x, y = x);\n", "unknown data type 'fp33'" },
        { "tensor<fp32, [3]> y = const()[val = tensor<fp32, [3]>([1, 2])];\n", "does not match its type" },
        { "tensor<fp32, [2]> y = const()[name = string(\"y\n\")];\n", "line break in a string" },
        { "tensor<fp32, [2]> y = const()[val = tensor<fp32, [2]>([0x1.zz, 1])];\n", "bad number" },
        { "tensor<fp32, [2]> y = add(x = x, y = x);\ntensor<fp32, [2]> y = add(x = x, y = x);\n", "defined twice" },
        { "tensor<fp32, [99999999999, 99999999999]> y = add(x = x, y = x);\n", "bad dimension" },
        { "tensor<fp32, [2]> y = const()[val = tensor<fp32, [2]>(BLOBFILE(path = string(\"w\")))];\n",
          "needs a path and an offset" },
        { "tensor<fp32, [2]> y = add(x = x, y = x) $;\n", "unexpected character '$'" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            // No weight file is passed: each of these faults lies in the program text and must be
            // reported before any blob is needed.
            ModelBundle::fromParts(head + "            " + c.body + tail, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const ModelFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
    // Ten thousand nested parentheses must end in an ordinary exception. A parser that recursed
    // once for each of them without a limit could run out of stack and take the process down.
    std::string deep = "program(1.0)\n{ func main(tensor<fp32, [1]> x) { tensor<fp32, [1]> y = f(a = ";
    deep += std::string(10000, '(') + "x" + std::string(10000, ')') + ");\n} -> (y); }";
    EXPECT_THROW(parseMilProgram(deep), ModelFormatError);
    // The head alone stops inside the function body, so this covers text that ends too early.
    EXPECT_THROW(parseMilProgram(head), ModelFormatError);
}

// A synthetic weight file written at the offsets of the published mel program reads back exactly.
TEST(ModelBundleTest, ReadsSyntheticWeightsAtPublishedOffsets)
{
    const QString root = test::publishedWhisperModels();
    if (root.isEmpty())
        GTEST_SKIP() << "published model folders not found";
    const QByteArray text = readFile(root + "/openai_whisper-tiny.en/MelSpectrogram.mlmodelc/model.mil");
    const MilProgram program = parseMilProgram(view(text));
    auto fill = [](const MilBlobUse& use, int64_t i) { return 4.0 * test::syntheticUniform(use.offset, uint64_t(i)); };
    auto weights = std::make_shared<WeightFile>(test::syntheticWeightFile(program, fill));
    // The size follows from the last blob: its record starts at 321856, takes 64 bytes, and is
    // followed by 80 × 201 fp16 values of 2 bytes, so 321856 + 64 + 32160 = 354080.
    EXPECT_EQ(weights->blobCount(), 3u);
    EXPECT_EQ(weights->size(), 354080u);
    const auto bundle = ModelBundle::fromParts(view(text), weights);

    const DenseTensor filters = bundle->constant("mel_filters_to_fp16");
    EXPECT_EQ(filters.shape, (std::vector<int64_t> { 80, 201 }));
    ASSERT_EQ(filters.values.size(), 80u * 201u);
    for (size_t i = 0; i < filters.values.size(); ++i) {
        // The fill value was stored as fp16, so the expected number takes the same trip through
        // half precision; comparing with the unrounded value would fail.
        const float expected = halfToFloat(floatToHalf(float(4.0 * test::syntheticUniform(321856, i))));
        ASSERT_EQ(filters.values[i], expected) << i;
    }
    const DenseTensor pad = bundle->constant("input_3_pad_0");
    // These values and the one below stand in the program text, not in the weight file: the fill
    // function would not give them. constant() serves both kinds and returns floats in either
    // case.
    EXPECT_EQ(pad.values, (std::vector<float> { 0, 0, 0, 0, 200, 200 }));
    EXPECT_EQ(bundle->constant("var_41_to_fp16").values, std::vector<float> { 0x1p-24f });
    // Asking for a name that has no constant behind it throws; it does not return an empty tensor.
    EXPECT_THROW(bundle->constant("conv_0_cast_fp16"), ModelFormatError);
}

// Palettized weights: indices packed least-significant bit first, n = log2(lut size) bits each,
// including widths whose values straddle bytes.
TEST(ModelBundleTest, ExpandsPalettizedWeights)
{
    for (int bits : { 1, 2, 4, 6, 8 }) {
        SCOPED_TRACE(bits);
        // The table size sets the index width: 6 bits means 64 entries. The 21 indices then take
        // 126 bits, which round up to 16 bytes.
        const int entries = 1 << bits;
        const int count = 3 * 7; // not a multiple of any byte packing
        // The indices sit at offset 64 and the table at 1024. The indices need at most 21 bytes
        // after their 64-byte record, so the two blobs can't overlap at any width tested here.
        const std::string program = "program(1.0)\n{\n func main<ios17>(tensor<fp16, [1]> x) {\n"
            "  tensor<fp16, [3, 7]> w = constexpr_lut_to_dense()[indices = tensor<uint8, ["
            + std::to_string((count * bits + 7) / 8)
            + "]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(64))), lut = "
              "tensor<fp16, ["
            + std::to_string(entries)
            + "]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(1024))), "
              "name = string(\"w\"), shape = tensor<uint32, [2]>([3, 7])];\n } -> (w);\n}";
        // The step of 5 shares no factor with a power of two, so neighbouring elements get
        // different indices, and at widths up to 4 bits each table entry is used.
        auto index = [&](int i) { return (i * 5 + 3) % entries; };
        std::vector<uint8_t> packed((count * bits + 7) / 8, 0);
        // At 6 bits, element 1 has index 8 and fills bits 6 to 11 of the stream: two in byte 0,
        // four in byte 1. Its only set bit, bit 3, lands at stream bit 9, which is bit 1 of byte
        // 1.
        for (int i = 0; i < count; ++i)
            for (int b = 0; b < bits; ++b)
                if (index(i) >> b & 1)
                    packed[size_t((i * bits + b) / 8)] |= uint8_t(1 << ((i * bits + b) % 8));
        // The offset tells the two blobs apart. The table values run in steps of 0.25 from -3 to
        // at most 60.75, which fp16 holds exactly, so the results can be compared without a
        // tolerance.
        auto fill = [&](const MilBlobUse& use, int64_t i) -> double {
            return use.offset == 64 ? packed[size_t(i)] : 0.25 * double(i) - 3;
        };
        const auto parsed = parseMilProgram(program);
        const auto bundle = ModelBundle::fromParts(program, std::make_shared<WeightFile>(test::syntheticWeightFile(parsed, fill)));
        const DenseTensor w = bundle->constant("w");
        ASSERT_EQ(w.values.size(), size_t(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(w.values[size_t(i)], 0.25f * float(index(i)) - 3) << i;
    }
}

TEST(ModelBundleTest, HalfPrecisionConversionRoundTrips)
{
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 and never reach the
    // bound. NaNs are skipped, since their payload bits need not survive. The bit patterns are
    // compared, so negative zero must keep its sign.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = halfToFloat(uint16_t(h));
        if (std::isnan(f))
            continue;
        ASSERT_EQ(floatToHalf(f), h) << h;
    }
    EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(halfToFloat(0x0001), 0x1p-24f);
    EXPECT_EQ(halfToFloat(0xFC00), -INFINITY);
    EXPECT_EQ(floatToHalf(1.0f + 0x1p-11f), 0x3C00); // halfway rounds to even
    // The largest finite half is 65504, so 70000 becomes infinity.
    EXPECT_EQ(floatToHalf(70000.0f), 0x7C00);
}

// A damaged weight file is refused with a sentence that names the fault, never read past its end.
TEST(ModelBundleTest, DamagedWeightFilesGiveClearErrors)
{
    // Two blobs, so that damage to the second can be told from damage to the first. The record of
    // a is at 64 with 8 bytes of data at 128; the record of b is at 192 with 12 bytes at 256.
    const std::string program = "program(1.0)\n{\n func main<ios16>(tensor<fp16, [1]> x) {\n"
        "  tensor<fp16, [4]> a = const()[name = string(\"a\"), val = tensor<fp16, [4]>(BLOBFILE(path = "
        "string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))];\n"
        "  tensor<fp32, [3]> b = const()[name = string(\"b\"), val = tensor<fp32, [3]>(BLOBFILE(path = "
        "string(\"@model_path/weights/weight.bin\"), offset = uint64(192)))];\n } -> (a);\n}";
    const auto parsed = parseMilProgram(program);
    const QByteArray good = test::syntheticWeightFile(parsed, [](const MilBlobUse&, int64_t i) { return double(i); });
    ASSERT_EQ(good.size(), 192 + 64 + 12);
    // The undamaged file must load, or the refusals below would say nothing about the damage.
    ASSERT_NO_THROW(ModelBundle::fromParts(program, std::make_shared<WeightFile>(good)));

    // The damage is addressed by field: within a record the sentinel is at 0, the data type at 4,
    // the byte size at 8 and the data offset at 16. The huge size would wrap around if it were
    // added to the data's start, so it must be compared with the bytes that remain, 12 here.
    // Chopping 4 bytes leaves 8.
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
        const char* fault;
    } cases[] = {
        { "short header", [](QByteArray& b) { b.truncate(40); }, "shorter than its 64-byte header" },
        { "version", [](QByteArray& b) { test::putU32(b, 4, 3); }, "version 3 is not supported" },
        { "sentinel", [](QByteArray& b) { test::putU32(b, 192, 0xDEADBEEE); }, "sentinel 0xDEADBEEE" },
        { "data type", [](QByteArray& b) { test::putU32(b, 64 + 4, 2); }, "holds data type 2 but the program declares fp16" },
        { "size", [](QByteArray& b) { test::putU64(b, 64 + 8, 10); }, "holds 10 bytes but its 4 fp16 elements take 8" },
        { "huge size", [](QByteArray& b) { test::putU64(b, 192 + 8, ~0ull); }, "but the file ends 12 bytes" },
        { "data offset", [](QByteArray& b) { test::putU64(b, 64 + 16, 100); }, "points its data at 100" },
        { "truncated data", [](QByteArray& b) { b.chop(4); }, "but the file ends 8 bytes" },
        { "truncated record", [](QByteArray& b) { b.truncate(200); }, "beyond the end of the weight file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = good;
        c.damage(bytes);
        // Building the WeightFile belongs inside the try, because a fault may be found either
        // there or when the program is matched to the file.
        try {
            ModelBundle::fromParts(program, std::make_shared<WeightFile>(bytes));
            ADD_FAILURE() << "accepted";
        } catch (const ModelFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }

    // A reference off the record grid, or to another file, is refused before anything is read.
    std::string misaligned = program;
    // 100 is not a multiple of 64. The weight file itself is the good one, so the refusal can only
    // come from the reference.
    misaligned.replace(misaligned.find("uint64(192)"), 11, "uint64(100)");
    EXPECT_THROW(ModelBundle::fromParts(misaligned, std::make_shared<WeightFile>(good)), ModelFormatError);
    std::string elsewhere = program;
    // 30 is the length of the whole path, and only the first reference, that of a, is changed.
    elsewhere.replace(elsewhere.find("@model_path/weights/weight.bin"), 30, "/etc/passwd");
    EXPECT_THROW(ModelBundle::fromParts(elsewhere, std::make_shared<WeightFile>(good)), ModelFormatError);
}

// The engine runs only compiled bundles with a program and weights; anything else is refused at
// load with a sentence saying what is missing.
TEST(ModelBundleTest, LoadRefusesBundlesItCannotRun)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    QDir(folder).mkpath("AudioEncoder.mlpackage/Data");
    QDir(folder).mkpath("TextDecoder.mlmodelc");
    // Opening for writing creates the empty file, and the temporary closes it at once. The bundle
    // folder thus exists and has a file in it, but neither of the two that are needed.
    QFile(folder + "/TextDecoder.mlmodelc/coremldata.bin").open(QIODevice::WriteOnly);
    QDir(folder).mkpath("Broken.mlmodelc/weights");
    QFile mil(folder + "/Broken.mlmodelc/model.mil");
    mil.open(QIODevice::WriteOnly);
    mil.write("program(1.0)\n{\n func main<ios16>(tensor<fp16, [1]> x) {\n } -> (y);\n}");
    mil.close();
    QFile bin(folder + "/Broken.mlmodelc/weights/weight.bin");
    bin.open(QIODevice::WriteOnly);
    // The smallest weight file that gets through: a 64-byte header with version 2 at byte 4 and no
    // blobs. The fault reported for this bundle is then the program's undefined output.
    bin.write(QByteArray(64, '\0').replace(4, 1, "\x02"));
    bin.close();

    struct Case {
        const char* bundle;
        QString message;
    } cases[] = {
        { "MelSpectrogram", QString("The model folder %1 has no MelSpectrogram.mlmodelc bundle.").arg(folder) },
        { "AudioEncoder", "The model's AudioEncoder is an .mlpackage; on Linux only compiled .mlmodelc bundles (with "
                          "model.mil and weights/weight.bin) can run." },
        { "TextDecoder", "The model's TextDecoder.mlmodelc has no model.mil and weights/weight.bin; on Linux only "
                         "bundles with a model program and its weights can run." },
        { "Broken", "The model's Broken.mlmodelc can't be read: the output 'y' is never defined." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        try {
            ModelBundle::load(folder, c.bundle);
            ADD_FAILURE() << "accepted";
        } catch (const ExportError& e) {
            // The whole sentence is compared, since it is what a user gets to read. For the broken
            // bundle it must carry the parser's own fault inside a sentence that names the bundle.
            EXPECT_EQ(e.message(), c.message);
        }
    }
}
