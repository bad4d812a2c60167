/*
 * Runs Whisper speech recognition in this process: it downloads model variants, loads a model
 * folder into a pipeline, and decodes samples or audio files with it. Loading and the dry check of
 * a folder share loadFolder, so the check meets the same conditions as a real load without reading
 * weights or using the network for a tokenizer. A file goes through speechSamplesOfFile first and
 * then takes the same path as raw samples. Format errors of the model are turned into
 * WhisperEngineError on the way out, with text meant to be shown.
 */
#include "platform/linux/LinuxWhisperEngine.h"

#include "app/ExportError.h"
#include "platform/AudioProcessing.h"
#include "speech/CustomWhisperModel.h"
#include "speech/WhisperModelFolder.h"
#include "whisper/MilProgram.h"
#include "whisper/ModelBundle.h"
#include "whisper/WhisperBinder.h"
#include "whisper/WhisperDecoding.h"
#include "whisper/WhisperHub.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"

#include <QFileInfo>

namespace tolvane::whisper {

namespace {

// Frames asked of the reader at a time; a file is decoded and converted in pieces of at most this
// request, though the converted samples pile up in one vector.
constexpr int kReadFrames = 16384;

// Keeps all it needs alive by itself: the model and the audio processing are shared, the tokenizer
// is its own. It therefore stays usable after the engine that made it is gone.
class NativePipeline final : public WhisperPipeline {
public:
    NativePipeline(std::shared_ptr<const WhisperModel> model, WhisperTokenizer tokenizer,
        std::shared_ptr<AudioProcessing> audio)
        : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)), m_audio(std::move(audio))
    {
    }

    // Only ModelFormatError is translated here; any other exception from the decoding reaches the
    // caller as it is.
    std::vector<WhisperResult> transcribe(std::span<const float> samples, const WhisperDecodingSettings& settings,
        const WhisperEarlyStop& earlyStop) override
    {
        try {
            return decodeSamples(m_model, m_tokenizer, samples, settings, earlyStop);
        } catch (const ModelFormatError& e) {
            throw WhisperEngineError(QStringLiteral("The Whisper model could not decode: %1.").arg(QString::fromUtf8(e.what())));
        }
    }

    std::vector<WhisperResult> transcribeFile(const QString& path, const WhisperDecodingSettings& settings,
        const WhisperEarlyStop& earlyStop) override
    {
        // The audio processing may be null. Raw samples can still be transcribed then, and only
        // files are refused.
        if (!m_audio)
            throw WhisperEngineError(QStringLiteral("Audio files cannot be read on this system."));
        // The whole file is converted before decoding begins, so earlyStop has no effect until
        // this returns. The local vector also owns the memory that transcribe sees as a span.
        const std::vector<float> samples = speechSamplesOfFile(*m_audio, path);
        return transcribe(samples, settings, earlyStop);
    }

private:
    std::shared_ptr<const WhisperModel> m_model;
    WhisperTokenizer m_tokenizer;
    std::shared_ptr<AudioProcessing> m_audio;
};

} // namespace

// Opens the file, makes a converter for its format and appends the converted pieces in order.
// Opening can fail by exception or by a null reader; both become a WhisperEngineError naming the
// path. A file without frames gives an empty vector, not an error.
std::vector<float> speechSamplesOfFile(AudioProcessing& audio, const QString& path)
{
    std::unique_ptr<AudioFileReader> reader;
    try {
        reader = audio.openAudioFile(path);
    } catch (const std::exception& e) {
        throw WhisperEngineError(QStringLiteral("Couldn't read the audio file “%1”: %2").arg(path, QString::fromUtf8(e.what())));
    }
    if (!reader)
        throw WhisperEngineError(QStringLiteral("Couldn't read the audio file “%1”.").arg(path));
    const auto converter = audio.makeSpeechConverter(reader->format());
    if (!converter)
        throw WhisperEngineError(QStringLiteral("The audio format of “%1” cannot be converted for speech recognition.").arg(path));
    std::vector<float> samples;
    try {
        while (!reader->atEnd()) {
            const AudioBuffer buffer = reader->read(kReadFrames);
            // A read without frames ends the loop even if atEnd is still false; otherwise such a
            // reader would keep it spinning forever.
            if (buffer.frames() == 0)
                break;
            const std::vector<float> converted = converter->convert(buffer);
            samples.insert(samples.end(), converted.begin(), converted.end());
        }
    } catch (const std::exception& e) {
        throw WhisperEngineError(QStringLiteral("Couldn't decode the audio file “%1”: %2").arg(path, QString::fromUtf8(e.what())));
    }
    return samples;
}

LinuxWhisperEngine::LinuxWhisperEngine(std::shared_ptr<AudioProcessing> audio) : m_audio(std::move(audio)) { }

QString LinuxWhisperEngine::download(const DownloadRequest& request, const Progress& progress, const CancelToken& cancel)
{
    // The hub lives for this one call, so the endpoint and token always come from the current
    // request.
    const WhisperHub hub(request.endpoint, request.token);
    return hub.downloadVariant(request.repository, request.variant, request.downloadBase, progress, cancel);
}

namespace {

// A load, step by step, in one place for create and for its check. Without the weights
// (Reading::check) the bytes of the weight files stay unread and a tokenizer that is not at
// hand is neither fetched nor read: the files it would be read with are checked instead.
enum class Reading { load, check };

struct Loaded {
    // Null after a check, which never binds weights.
    std::shared_ptr<const WhisperModel> model;
    // Empty when a check found no tokenizer file on disk.
    std::optional<WhisperTokenizer> tokenizer;
};

// Goes from cheap to expensive: the folder, its files, the tokenizer, then the weights. A missing
// file is thus reported before the slow step starts. Besides its own errors it translates
// ModelFormatError only; a failure of another type, such as one thrown by the download, passes
// through unchanged.
Loaded loadFolder(const WhisperEngineConfiguration& configuration, Reading reading)
{
    const QString folder = configuration.modelFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw WhisperEngineError(QStringLiteral("The Whisper model folder “%1” does not exist.").arg(folder));
    // The files the Models page asks for before it adds a folder; the programs are read by the
    // load itself.
    const LoadableFolderCheck check = checkWhisperFolderFiles(folder);
    // No files means the check failed, and problem then supplies the second sentence of the
    // message. Past this point the reference below is valid for as long as check lives.
    if (!check.files)
        throw WhisperEngineError(QStringLiteral("The Whisper model in %1 cannot be used. %2").arg(folder, check.problem));
    const WhisperFolderFiles& files = *check.files;
    Loaded loaded;
    try {
        const QString tokenizerPath = WhisperTokenizer::tokenizerPath(configuration.tokenizerFolder, files.family);
        // The one step here that fetches anything, and only for a real load. The model family
        // serves as the repository name, and the fresh CancelToken is not tied to any caller.
        if (!QFileInfo::exists(tokenizerPath) && reading == Reading::load) {
            const WhisperHub hub(configuration.repositoryEndpoint, configuration.repositoryToken);
            hub.fetchFile(files.family, QStringLiteral("tokenizer.json"), tokenizerPath, CancelToken());
        }
        // Asked again rather than remembered, because the fetch above may just have created the
        // file.
        if (QFileInfo::exists(tokenizerPath))
            loaded.tokenizer = WhisperTokenizer::load(tokenizerPath, files.generationConfigPath, files.configPath);
        else
            WhisperTokenizer::checkConfigs(files.generationConfigPath, files.configPath);
        // Binding the weights is the whole load: there is nothing further to compile or prewarm.
        // It comes last, as the slow step, once everything else is known to be there.
        if (reading == Reading::load)
            loaded.model = loadWhisperModel(folder);
        else
            checkWhisperModel(folder);
        return loaded;
    } catch (const ModelFormatError& e) {
        throw WhisperEngineError(QStringLiteral("The Whisper model in %1 cannot be used: %2.").arg(folder, QString::fromUtf8(e.what())));
    }
}

} // namespace

// Nothing is cached: each call loads the folder anew and returns an independent pipeline.
std::shared_ptr<WhisperPipeline> LinuxWhisperEngine::create(const WhisperEngineConfiguration& configuration)
{
    Loaded loaded = loadFolder(configuration, Reading::load);
    return std::make_shared<NativePipeline>(loaded.model, std::move(*loaded.tokenizer), m_audio);
}

// Performs a check load and turns whatever it throws into text; an empty result means nothing was
// thrown. The first two handlers pass on messages already written for the user, and the last wraps
// other exceptions with the folder's path.
QString LinuxWhisperEngine::modelFolderProblem(const WhisperEngineConfiguration& configuration)
{
    try {
        loadFolder(configuration, Reading::check);
    } catch (const WhisperEngineError& e) {
        return e.description();
    } catch (const ExportError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("The Whisper model in %1 cannot be read: %2.")
            .arg(configuration.modelFolder, QString::fromUtf8(e.what()));
    }
    return {};
}

} // namespace tolvane::whisper
