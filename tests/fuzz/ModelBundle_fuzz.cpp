// A Whisper model bundle as the engine reads it: the input is a model program, a line
// "@@weights@@", and the bytes of a weight file. Every constant the program declares is read, and
// the bundle is bound to the Whisper graph as the encoder and the decoder would be, and bound
// again from its declared shapes alone, which must come to the same verdict.
#include "app/ExportError.h"
#include "fuzz/FuzzTarget.h"
#include "whisper/ModelBundle.h"
#include "whisper/WhisperBinder.h"

#include <string_view>

using namespace tolvane;
using namespace tolvane::whisper;

TOLVANE_FUZZ_TARGET(ModelBundle)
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
        // Bound from the weights and from their declared shapes alone (the check before a load):
        // the same refusal or none, so the check passes nothing the load refuses.
        std::string bound, checked;
        try {
            bindWhisperWeights(*bundle, *bundle, *bundle, { { 0, 0 } });
        } catch (const ModelFormatError& e) {
            bound = std::string("refused: ") + e.what();
        }
        try {
            bindWhisperWeights(*bundle, *bundle, *bundle, { { 0, 0 } }, WhisperModel::Precision::single,
                               WeightReading::shapesOnly);
        } catch (const ModelFormatError& e) {
            checked = std::string("refused: ") + e.what();
        }
        FUZZ_CHECK(bound == checked);
    } catch (const ModelFormatError&) {
    } catch (const ExportError&) {
    }
    return 0;
}
