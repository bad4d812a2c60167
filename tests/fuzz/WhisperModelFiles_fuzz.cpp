// The text files of a Whisper model as the engine reads them from a model folder: tokenizer.json,
// generation_config.json and config.json (the input's three parts, cut at "\n@@file@@\n"), made
// into a tokenizer and used as decoding uses it; the family named by config.json, the tokenizer
// folder it points into, and the alignment heads of the generation config.
#include "fuzz/FuzzTarget.h"
#include "whisper/MilProgram.h"
#include "whisper/WhisperBinder.h"
#include "whisper/WhisperTokenizer.h"

#include <algorithm>

using namespace tolvane;
using namespace tolvane::whisper;

TOLVANE_FUZZ_TARGET(WhisperModelFiles)
{
    const QList<QByteArray> files = fuzz::parts(fuzz::bytes(data, size), "\n@@file@@\n", 3);
    const QByteArray& tokenizerJson = files[0];
    const QByteArray& generationConfig = files[1];
    const QByteArray& configJson = files[2];
    try {
        const WhisperTokenizer tokenizer = WhisperTokenizer::fromJson(tokenizerJson, generationConfig, configJson);
        FUZZ_CHECK(tokenizer.vocabularySize() > 0);
        std::vector<int> ids;
        const int last = std::min(tokenizer.vocabularySize() + 2, 70'000);
        for (int id = -2; id < last; ++id) {
            tokenizer.bytesOf(id);
            tokenizer.specialText(id);
            tokenizer.isText(id);
            tokenizer.isTimestamp(id);
            if (id % 7 == 0)
                ids.push_back(id);
        }
        tokenizer.decode(ids, true);
        tokenizer.decode(ids, false);
        for (const auto& [token, code] : tokenizer.languages()) {
            FUZZ_CHECK(tokenizer.languageCode(token) == code);
            tokenizer.languageToken(code);
        }
        tokenizer.languageToken(QStringLiteral("en"));
    } catch (const ModelFormatError&) {
    }

    const QString family = WhisperTokenizer::familyOf(configJson);
    if (!family.isEmpty()) {
        try {
            const QString path = WhisperTokenizer::tokenizerPath(QStringLiteral("/tokenizers"), family);
            FUZZ_CHECK(path.startsWith(QLatin1String("/tokenizers/")) && !path.contains(QLatin1String("/../")));
        } catch (const ModelFormatError&) {
        }
    }
    for (const int layers : { 1, 4, 32 }) {
        for (const auto& [layer, head] : alignmentHeadsFromConfig(generationConfig, layers, 6))
            FUZZ_CHECK(layer >= 0 && layer < layers && head >= 0 && head < 6);
    }
    return 0;
}
