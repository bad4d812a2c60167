#pragma once

#include "whisper/MilProgram.h"
#include "whisper/WeightFile.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tolvane::whisper {

// metadata.json of a compiled bundle: what goes in and out, and how many ops of each type.
struct BundleMetadata {
    struct Feature {
        std::string name;
        std::string dataType; // "Float16", "Int32" …
        std::vector<int64_t> shape;
    };
    std::vector<Feature> inputs;
    std::vector<Feature> outputs;
    std::map<std::string, int> opHistogram; // keys as written ("Ios16.layerNorm", "SliceByIndex" …)

    // Throws ModelFormatError.
    static BundleMetadata parse(const QByteArray& json);
    // The program's op name a histogram key counts: "Ios16.layerNorm" -> "layer_norm".
    static std::string opTypeOfKey(std::string_view key);
};

struct DenseTensor {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

// One compiled bundle (<Name>.mlmodelc) read from disk: its program, checked against its weight file.
class ModelBundle {
public:
    // The bundle <folder>/<name>.mlmodelc. Anything the engine cannot run (a missing bundle, an
    // .mlpackage, a bundle without model.mil or weights/weight.bin, a malformed file) throws
    // ExportError with a sentence naming it.
    static std::shared_ptr<const ModelBundle> load(const QString& folder, const QString& name);
    // A bundle directory; throws ModelFormatError.
    static std::shared_ptr<const ModelBundle> open(const QString& bundleDirectory);
    // From parts in memory (tests, fuzzing); throws ModelFormatError.
    static std::shared_ptr<const ModelBundle> fromParts(std::string_view programText,
                                                        std::shared_ptr<const WeightFile> weights);

    const MilProgram& program() const { return m_program; }
    const MilFunction& mainFunction() const { return *m_main; }
    const std::optional<BundleMetadata>& metadata() const { return m_metadata; }

    // The op that defines a value, or null for function inputs and unknown names.
    const MilOperation* producer(std::string_view value) const;
    // The declared type of a value (function input or op output), or null.
    const MilType* typeOf(std::string_view value) const;
    // Whether the value is a constant (const or a palettized constexpr).
    bool isConstant(std::string_view value) const;
    // The value of a constant, decoded to fp32 (fp16 blobs, LUT palettes). Throws ModelFormatError.
    DenseTensor constant(std::string_view value) const;
    // What constant() checks of a value before it decodes it, with the weight file's bytes left
    // unread: the same faults, thrown the same way; answers the declared shape.
    std::vector<int64_t> checkConstant(std::string_view value) const;
    // Elements [begin, end) of a constant decoded to fp32 into out, so that a large one can be
    // read a part at a time. Throws ModelFormatError.
    void constantRange(std::string_view value, int64_t begin, int64_t end, float* out) const;
    // Lets go of the weight file's pages that hold only elements [begin, end) of a constant
    // (WeightFile::release); nothing for a constant written in the program.
    void releaseConstant(std::string_view value, int64_t begin, int64_t end) const;

    static constexpr const char* kWeightPath = "@model_path/weights/weight.bin";

private:
    ModelBundle() = default;
    void index();
    void checkWeights() const;
    // A palettized constant's table and indices, checked.
    struct Palette {
        std::vector<float> table;
        std::vector<uint8_t> inlineBytes;
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        int64_t count = 0;
    };
    Palette palette(const MilOperation& op, const MilType& type) const;
    const MilOperation& constantOp(std::string_view value, const MilType*& type) const;
    std::vector<float> literalValues(const MilArgument& arg, int64_t expectedCount, const char* what) const;

    MilProgram m_program;
    const MilFunction* m_main = nullptr;
    std::shared_ptr<const WeightFile> m_weights;
    std::optional<BundleMetadata> m_metadata;
    struct Definition {
        const MilOperation* op = nullptr;
        const MilType* type = nullptr;
    };
    std::unordered_map<std::string_view, Definition> m_definitions;
};

} // namespace tolvane::whisper
