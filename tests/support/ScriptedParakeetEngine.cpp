/*
 * Plays a speech engine from a script: every operation writes its line to a journal first, then
 * gives the result or failure the test has set. Managers come from the engine, are numbered from 1
 * and write to the same journal through a plain pointer, so the engine must outlive them. Models
 * carry only their version and decoder states carry nothing. A mutex guards the journal and the
 * manager count, but not the script fields, which must be set before the work starts.
 */
#include "support/ScriptedParakeetEngine.h"

#include <QDir>

namespace tolvane::test {

namespace {
class Models : public ParakeetModels {
public:
    explicit Models(ParakeetModelVersion v) : version(v) { }
    ParakeetModelVersion version;
};

class State : public ParakeetDecoderState { };

class Manager : public ParakeetManager {
public:
    Manager(ScriptedParakeetEngine* engine, int number) : m_engine(engine), m_number(number) { }

    void load(std::shared_ptr<ParakeetModels> models) override
    {
        // The cast is unchecked, so only models made by this engine's loadModels may be passed in.
        m_version = static_cast<Models&>(*models).version;
        note(QStringLiteral("load ") + versionName(m_version));
    }
    bool isAvailable() const override { return m_engine->managersAvailable; }
    int decoderLayerCount() const override { return 2; }
    ParakeetResult transcribe(std::span<const float> samples, ParakeetDecoderState&) override
    {
        return run(QStringLiteral("samples:%1").arg(samples.size()));
    }
    ParakeetResult transcribeFile(const QString& path, ParakeetDecoderState&) override { return run(path); }
    void cleanup() override { note(QStringLiteral("cleanup")); }

private:
    ParakeetResult run(const QString& source)
    {
        // Journalled before the script runs, so a call whose script throws is still on record.
        // Without a script the result is a default one.
        note(QStringLiteral("transcribe ") + source);
        return m_engine->onTranscribe ? m_engine->onTranscribe(source) : ParakeetResult {};
    }
    void note(const QString& what) { m_engine->note(QStringLiteral("manager %1 %2").arg(m_number).arg(what)); }

    ScriptedParakeetEngine* m_engine;
    int m_number;
    ParakeetModelVersion m_version = ParakeetModelVersion::v2;
};
} // namespace

QString versionName(ParakeetModelVersion version)
{
    switch (version) {
    case ParakeetModelVersion::v2:
        return QStringLiteral("v2");
    case ParakeetModelVersion::v3:
        return QStringLiteral("v3");
    case ParakeetModelVersion::ultra:
        return QStringLiteral("ultra");
    }
    // Reached only by a value outside the enumerators, which gets an empty name.
    return {};
}

void ScriptedParakeetEngine::note(const QString& entry)
{
    std::lock_guard lock(m_mutex);
    m_journal.append(entry);
}

QStringList ScriptedParakeetEngine::journal() const
{
    // Returns a copy made under the lock, so a test can read it while other threads go on adding
    // lines.
    std::lock_guard lock(m_mutex);
    return m_journal;
}

QString ScriptedParakeetEngine::download(ParakeetModelVersion version, const Progress& progress,
    const CancelToken& cancel)
{
    note(QStringLiteral("download ") + versionName(version));
    for (double fraction : downloadFractions)
        if (progress)
            progress(fraction);
    // The predicate lets a cancelled download leave the gate without the test opening it.
    if (downloadGate)
        downloadGate->wait([&] { return cancel.isCancelled(); });
    // Checked before the scripted failure, so a download that is both cancelled and set to fail
    // reports the cancellation.
    if (cancel.isCancelled())
        throw CancelledError();
    if (downloadFailure)
        throw WhisperEngineError(*downloadFailure);
    const QString folder = cacheFolder(version);
    // The folder really is created on disk, though left empty, so the returned path exists.
    QDir().mkpath(folder);
    return folder;
}

std::shared_ptr<ParakeetModels> ScriptedParakeetEngine::loadModels(ParakeetModelVersion version,
    const QString& folder, const Progress& progress)
{
    // The manager's own load adds a separate line with its number in front, which tells the two
    // steps apart in the journal.
    note(QStringLiteral("load ") + versionName(version));
    if (loadFailure)
        throw WhisperEngineError(*loadFailure);
    return std::make_shared<Models>(version);
}

std::shared_ptr<ParakeetManager> ScriptedParakeetEngine::createManager()
{
    int number;
    {
        // The inner scope releases the mutex before note() takes it again; the mutex isn't
        // recursive, so holding it across that call would deadlock.
        std::lock_guard lock(m_mutex);
        number = ++m_managers;
    }
    note(QStringLiteral("create"));
    return std::make_shared<Manager>(this, number);
}

std::unique_ptr<ParakeetDecoderState> ScriptedParakeetEngine::makeDecoderState(int decoderLayers)
{
    // The layer count goes into the journal only, where a test can check what the caller passed.
    note(QStringLiteral("state %1").arg(decoderLayers));
    return std::make_unique<State>();
}

std::vector<ParakeetWord> ScriptedParakeetEngine::mergeTokensIntoWords(const std::vector<ParakeetTokenTiming>& tokens)
{
    // Tokens starting with a space begin a new word.
    std::vector<ParakeetWord> words;
    for (const auto& token : tokens) {
        // " Hel", "lo", " world" become "Hello" and "world", with "Hello" running from the start
        // of the first token to the end of the second. The empty check lets a first token without
        // a leading space open a word too.
        if (words.empty() || token.token.startsWith(QLatin1Char(' ')))
            words.push_back({ token.token.trimmed(), token.start, token.end });
        else {
            words.back().text += token.token;
            words.back().end = token.end;
        }
    }
    return words;
}

QString ScriptedParakeetEngine::cacheFolder(ParakeetModelVersion version) const
{
    // For v2 under a root of /tmp/cache this is /tmp/cache/parakeet-v2.
    return m_cacheRoot + QStringLiteral("/parakeet-") + versionName(version);
}

} // namespace tolvane::test
