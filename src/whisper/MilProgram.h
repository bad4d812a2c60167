#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::whisper {

// A malformed or unsupported model file. The message names the place (line, blob offset).
class ModelFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class MilDataType { fp16, fp32, fp64, int8, uint8, int16, uint16, int32, uint32, int64, uint64, boolean, string };

std::optional<MilDataType> milDataTypeFromName(std::string_view name);
const char* milDataTypeName(MilDataType type);
// Bytes per element in a weight blob; 0 for types that never live in one (bool, string).
int milDataTypeSize(MilDataType type);

// tensor<DT, [d0, …]> or a bare scalar type; a scalar has rank 0.
struct MilType {
    MilDataType dataType = MilDataType::fp32;
    std::vector<int64_t> shape;
    bool isTensor = false; // written as tensor<…> rather than a bare scalar type
    int64_t elementCount() const; // product of the dimensions; 1 for a scalar
};

struct MilBlobRef {
    std::string path;
    uint64_t offset = 0;
};

// A literal value: numbers (bools as 0/1, hexadecimal floats decoded), strings, or a blob
// reference. `isList` tells `[1]` from `1`.
struct MilLiteral {
    std::vector<double> numbers;
    std::vector<std::string> strings;
    std::optional<MilBlobRef> blob;
    bool isList = false;
    bool isDictionary = false;
};

// A typed constant written as TYPE(LITERAL).
struct MilConstant {
    MilType type;
    MilLiteral value;
};

// An operation argument: a value name, a typed literal, or a tuple of arguments.
struct MilArgument {
    enum class Kind { name, constant, tuple };
    Kind kind = Kind::name;
    std::string name;
    MilConstant constant;
    std::vector<MilArgument> items;
};

struct MilNamedValue {
    MilType type;
    std::string name;
};

struct MilOperation {
    std::string type;                    // "conv", "const", "constexpr_lut_to_dense" …
    std::vector<MilNamedValue> outputs;
    std::vector<std::pair<std::string, MilArgument>> inputs;     // in (…)
    std::vector<std::pair<std::string, MilArgument>> attributes; // in […]
    int line = 0;

    const MilArgument* input(std::string_view key) const;
    const MilArgument* attribute(std::string_view key) const;
};

struct MilFunction {
    std::string name;
    std::string opset; // "ios16", "ios17" …
    std::vector<MilNamedValue> inputs;
    std::vector<MilOperation> operations;
    std::vector<std::string> outputs;
};

// One blob the program refers to, with the type the program declares for it.
struct MilBlobUse {
    uint64_t offset = 0;
    MilDataType dataType = MilDataType::fp32;
    int64_t elementCount = 0;
    std::vector<int64_t> shape;
    std::string valueName; // the value it initialises
};

struct MilProgram {
    std::string version;
    std::vector<MilFunction> functions;

    const MilFunction* function(std::string_view name) const;
    // Every BLOBFILE reference of every function, in program order (duplicates kept).
    std::vector<MilBlobUse> blobUses() const;
};

// Parses model.mil text. Throws ModelFormatError naming the line of the first fault.
MilProgram parseMilProgram(std::string_view text);

} // namespace tolvane::whisper
