/*
 * Plays a Whisper engine for tests by recording calls and then answering from scripts. A model
 * download, a pipeline creation or a decode is first noted under the engine's mutex, then may wait
 * at a Gate, and only then fails or answers, so a test can observe and cancel work that is still
 * under way. Pipelines from create hand their decodes back to this engine through a raw pointer,
 * so the engine must outlive them. Gates, callbacks and other waits run with the mutex released.
 */
#include "support/ScriptedWhisperEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>

namespace tolvane::test {

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

// The deadline of 10 seconds bounds the wait even when nobody opens the gate. Nothing closes a
// gate again, so later waits on an open one return at once.
bool Gate::wait(const std::function<bool()>& giveUp)
{
    using namespace std::chrono_literals;
    std::unique_lock lock(m_mutex);
    // Counted until the wait ends, so a test can poll waiting() to learn that a worker has arrived
    // before it acts.
    ++m_waiting;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!m_open && std::chrono::steady_clock::now() < deadline) {
        m_changed.wait_for(lock, 1ms);
        if (giveUp && !m_open) {
            // giveUp runs unlocked because it is foreign code: if it called open() or waiting() on
            // this gate with the mutex held, it would deadlock.
            lock.unlock();
            const bool stop = giveUp();
            lock.lock();
            if (stop)
                break;
        }
    }
    --m_waiting;
    // Reads the flag afresh: a gate opened while giveUp was answering true still counts as opened.
    return m_open;
}

int Gate::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void makeCompleteModelFolder(const QString& path)
{
    // QFile does not create missing parent folders, hence the mkpath first.
    const auto write = [](const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    };
    for (const char* bundle : { "MelSpectrogram", "AudioEncoder", "TextDecoder" }) {
        const QString dir = path + QLatin1Char('/') + QLatin1String(bundle) + QStringLiteral(".mlmodelc");
        write(dir + QStringLiteral("/model.mil"), "x");
        write(dir + QStringLiteral("/weights/weight.bin"), "x");
    }
    write(path + QStringLiteral("/config.json"), R"({"_name_or_path": "openai/whisper-tiny"})");
    write(path + QStringLiteral("/generation_config.json"), "{}");
}

QString ScriptedWhisperEngine::modelFolderProblem(const WhisperEngineConfiguration& configuration)
{
    std::lock_guard lock(m_mutex);
    ++m_folderChecks;
    // Only the lookup path is cleaned, so keys in folderProblems must be clean already: "/m/tiny/"
    // finds the key "/m/tiny".
    const auto it = folderProblems.find(QDir::cleanPath(configuration.modelFolder));
    return it == folderProblems.end() ? QString() : it->second;
}

int ScriptedWhisperEngine::folderChecks() const
{
    std::lock_guard lock(m_mutex);
    return m_folderChecks;
}

QString ScriptedWhisperEngine::download(const DownloadRequest& request, const Progress& progress,
    const CancelToken& cancel)
{
    // A variant with no script keeps this default: no progress, no gate, no failure, just a
    // finished folder.
    DownloadScript script;
    {
        std::lock_guard lock(m_mutex);
        m_downloads.push_back(request);
        if (auto it = downloadScripts.find(request.variant); it != downloadScripts.end())
            script = it->second;
    }
    // Works on the copied script without the lock, so a progress callback may call downloads()
    // without deadlocking.
    for (double fraction : script.fractions)
        if (progress)
            progress(fraction);
    if (script.gate)
        script.gate->wait([&] { return cancel.isCancelled(); });
    // Checked with or without a gate, and before the scripted failure, so cancellation wins when
    // both apply.
    if (cancel.isCancelled())
        throw CancelledError();
    if (script.failure)
        throw WhisperEngineError(*script.failure);
    // For example, variant "tiny" under base "/m" gives "/m/openai_whisper-tiny".
    const QString name
        = script.folderName.isEmpty() ? QStringLiteral("openai_whisper-") + request.variant : script.folderName;
    const QString folder = request.downloadBase + QLatin1Char('/') + name;
    makeCompleteModelFolder(folder);
    return folder;
}

std::shared_ptr<WhisperPipeline> ScriptedWhisperEngine::create(const WhisperEngineConfiguration& configuration)
{
    {
        std::lock_guard lock(m_mutex);
        m_creations.push_back(configuration);
    }
    if (createGate)
        createGate->wait();
    if (createFailure)
        throw WhisperEngineError(*createFailure);
    return std::make_shared<ScriptedWhisperPipeline>(this, configuration);
}

std::vector<WhisperResult> ScriptedWhisperEngine::runDecode(std::span<const float> samples,
    const WhisperDecodingSettings& settings, const WhisperEarlyStop& earlyStop)
{
    size_t index;
    {
        std::lock_guard lock(m_mutex);
        // The samples are copied because a span does not own its memory and the record outlives
        // the call.
        m_decodes.push_back({ std::vector<float>(samples.begin(), samples.end()), settings, bool(earlyStop), false });
        // An index rather than a reference, since another decode may grow the vector while the
        // lock is released. Entries are never removed, so it stays valid.
        index = m_decodes.size() - 1;
    }
    if (decodeGate) {
        bool stopped = false;
        // wait() tells only whether the gate is open, so the lambda keeps the early-stop answer
        // itself. Without an earlyStop it stays false.
        decodeGate->wait([&] { return stopped = (earlyStop && earlyStop()); });
        if (stopped) {
            std::lock_guard lock(m_mutex);
            m_decodes[index].stopRequested = true;
            throw CancelledError();
        }
    }
    if (!onTranscribe)
        return {};
    return onTranscribe(samples, settings);
}

std::vector<WhisperResult> ScriptedWhisperEngine::runFileDecode(const QString& path,
    const WhisperDecodingSettings& settings, const WhisperEarlyStop& earlyStop)
{
    size_t index;
    {
        std::lock_guard lock(m_mutex);
        // Follows the same steps as runDecode, but keeps its own list, so the index refers to
        // m_fileDecodes.
        m_fileDecodes.push_back({ path, settings, bool(earlyStop), false });
        index = m_fileDecodes.size() - 1;
    }
    if (decodeGate) {
        bool stopped = false;
        decodeGate->wait([&] { return stopped = (earlyStop && earlyStop()); });
        if (stopped) {
            std::lock_guard lock(m_mutex);
            m_fileDecodes[index].stopRequested = true;
            throw CancelledError();
        }
    }
    if (!onTranscribeFile)
        return {};
    return onTranscribeFile(path, settings);
}

std::vector<WhisperEngine::DownloadRequest> ScriptedWhisperEngine::downloads() const
{
    std::lock_guard lock(m_mutex);
    return m_downloads;
}

std::vector<WhisperEngineConfiguration> ScriptedWhisperEngine::creations() const
{
    std::lock_guard lock(m_mutex);
    return m_creations;
}

// Returns a copy made under the lock, so the caller can inspect it while workers go on adding
// decodes.
std::vector<ScriptedWhisperEngine::DecodeCall> ScriptedWhisperEngine::decodes() const
{
    std::lock_guard lock(m_mutex);
    return m_decodes;
}

std::vector<ScriptedWhisperEngine::FileCall> ScriptedWhisperEngine::fileDecodes() const
{
    std::lock_guard lock(m_mutex);
    return m_fileDecodes;
}

WhisperResult whisperResult(std::vector<WhisperWordTiming> words)
{
    WhisperResult result;
    WhisperSegment segment;
    // Words are joined without a separator, so they must bring their own spaces: " one" and " two"
    // give " one two".
    for (const auto& w : words)
        result.text += w.word;
    // front() and back() need a non-empty vector. With no words the result still holds one
    // segment, with empty text.
    if (!words.empty()) {
        segment.start = words.front().start;
        segment.end = words.back().end;
    }
    segment.text = result.text;
    segment.words = std::move(words);
    result.segments.push_back(std::move(segment));
    return result;
}

} // namespace tolvane::test
