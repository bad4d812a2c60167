// libFuzzer harness of the bundle reader: the input is a model program, a line "@@weights@@", and the
// bytes of a weight file. Run with scripts/fuzz-whisper.
#include "whisper/ModelBundle.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tolvane::whisper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n@@weights@@\n");
    const std::string_view program = input.substr(0, split);
    QByteArray weights;
    if (split != std::string_view::npos)
        weights = QByteArray(input.data() + split + 13, qsizetype(size - split - 13));
    try {
        if (!program.empty() && (program[0] == '[' || program[0] == '{'))
            BundleMetadata::parse(QByteArray(program.data(), qsizetype(program.size())));
        auto bundle = ModelBundle::fromParts(program, std::make_shared<WeightFile>(weights));
        for (const MilOperation& op : bundle->mainFunction().operations)
            if ((op.type == "const" || op.type == "constexpr_lut_to_dense") && op.outputs.at(0).type.dataType != MilDataType::string)
                bundle->constant(op.outputs.at(0).name);
    } catch (const ModelFormatError&) {
    }
    return 0;
}
