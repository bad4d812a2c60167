// Runs only on a machine with a real downloaded model: TOLVANE_WHISPER_MODELS names either a
// variant folder or a Models folder holding one. The tokenizer is looked for (and fetched when
// missing and the hub is reachable) in TOLVANE_WHISPER_TOKENIZERS, else in the Models folder.
#include "platform/linux/LinuxAudioProcessing.h"
#include "platform/linux/LinuxWhisperEngine.h"
#include "speech/CustomWhisperModel.h"
#include "speech/WhisperModelFolder.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

// Words are compared without case or punctuation: "dog." becomes "dog". What is removed leaves no
// space behind, so "well-known" would become "wellknown".
QStringList normalisedWords(const QString& text)
{
    // Lowering comes first, since the pattern below keeps only a to z and would drop the T of
    // "The".
    QString lower = text.toLower();
    lower.remove(QRegularExpression(QStringLiteral("[^a-z0-9' ]")));
    return lower.split(u' ', Qt::SkipEmptyParts);
}

} // namespace

TEST(WhisperAcceptanceTest, SpokenSentenceTranscribesToItsWords)
{
    const QString root = qEnvironmentVariable("TOLVANE_WHISPER_MODELS");
    if (root.isEmpty())
        GTEST_SKIP() << "set TOLVANE_WHISPER_MODELS to a real Whisper variant folder to run this";
    QString folder = root;
    QString tokenizers = qEnvironmentVariable("TOLVANE_WHISPER_TOKENIZERS");
    if (isCompleteModelFolder(QUrl::fromLocalFile(root))) {
        // A variant folder sits inside the Models folder, so its parent is the default:
        // /m/Models/base gives /m/Models. cleanPath drops a trailing slash, with which
        // absolutePath would give the variant folder itself.
        if (tokenizers.isEmpty())
            tokenizers = QFileInfo(QDir::cleanPath(root)).absolutePath();
    } else {
        const auto found = completeModelFolders(QUrl::fromLocalFile(root));
        ASSERT_FALSE(found.isEmpty()) << "no complete model folder under " << root.toStdString();
        folder = found.front().toLocalFile();
        if (tokenizers.isEmpty())
            tokenizers = root;
    }

    const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog.");
    QTemporaryDir dir;
    const QString wav = dir.path() + "/sentence.wav";
    // execute returns a negative number when the program cannot start, so a machine without
    // espeak-ng fails here and does not skip.
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), wav, sentence }), 0);

    auto audio = std::make_shared<LinuxAudioProcessing>();
    LinuxWhisperEngine engine(audio);
    WhisperEngineConfiguration configuration;
    configuration.variant = QFileInfo(folder).fileName();
    configuration.modelFolder = folder;
    configuration.tokenizerFolder = tokenizers;
    configuration.downloadBase = tokenizers;
    const auto pipeline = engine.create(configuration);
    WhisperDecodingSettings settings;
    settings.language = QStringLiteral("en");
    const auto results = pipeline->transcribeFile(wav, settings, {});

    QString text;
    // The space keeps the last word of one result from joining the first word of the next.
    for (const auto& result : results)
        text += result.text + u' ';
    EXPECT_EQ(normalisedWords(text), normalisedWords(sentence)) << text.toStdString();
    // Only the first result's timings are looked at. front() on an empty container is undefined,
    // so no results give an empty list and the assertion below fails.
    const auto words = results.empty() ? std::vector<WhisperWordTiming> {} : results.front().allWords();
    ASSERT_FALSE(words.empty());
    for (size_t i = 1; i < words.size(); ++i)
        EXPECT_LE(words[i - 1].start, words[i].start);
}
