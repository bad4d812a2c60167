// Where model names come from outside: the custom models the settings store keeps (written by
// this or another version), with the checks a chosen one passes; and one page of the model hub's
// file listing, with the folder a variant is looked for in.
#include "fuzz/FuzzTarget.h"
#include "platform/WhisperEngine.h"
#include "speech/CustomWhisperModel.h"
#include "whisper/WhisperHub.h"

#include <QUrl>

using namespace tolvane;
using namespace tolvane::whisper;

TOLVANE_FUZZ_TARGET(ModelCatalog)
{
    const QByteArray input = fuzz::bytes(data, size);
    if (const auto models = CustomWhisperModel::decode(input)) {
        for (const CustomWhisperModel& model : *models) {
            if (model.folderBookmark)
                resolveFolderBookmark(*model.folderBookmark);
            model.detailLabel();
            const ModelCheck check = validateHuggingFaceModel(model.hfRepo.value_or(QString()),
                model.hfVariant.value_or(QString()));
            if (check.ok) // nothing that passes may leave the folder it is joined to
                FUZZ_CHECK(!check.suggestedVariant.contains(u'/') && check.suggestedVariant != u"..");
        }
        CustomWhisperModel::decode(CustomWhisperModel::encode(*models));
    }

    const QString repository = QStringLiteral("owner/models");
    try {
        const std::vector<WhisperHub::RepoFile> files = WhisperHub::readListing(input, repository);
        for (const QString& variant : { QStringLiteral("tiny"), QStringLiteral("small.en_217MB"), QStringLiteral("large-v3") }) {
            try {
                const QString folder = WhisperHub::variantFolder(files, variant, repository);
                FUZZ_CHECK(!folder.isEmpty());
            } catch (const WhisperEngineError&) {
            }
        }
    } catch (const WhisperEngineError&) {
    }
    return 0;
}
