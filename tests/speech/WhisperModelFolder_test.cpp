/*
 * Checks how Whisper model folders are found on disk and judged loadable. Finding walks a root
 * folder for complete models and matches their names against a wanted variant, with one fallback
 * from small.en_217MB to small.en. Judging combines checks on the files with an engine's verdict,
 * which is kept until something it depends on changes. The tests build small fake model trees in a
 * temporary directory, and a scripted engine counts how often it is asked.
 */
#include "speech/WhisperModelFolder.h"

#include "support/ScriptedWhisperEngine.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// The published variant folder names.
const char* kPublished[] = { "distil-whisper_distil-large-v3", "openai_whisper-base", "openai_whisper-base.en",
    "openai_whisper-large-v3", "openai_whisper-large-v3_947MB", "openai_whisper-small", "openai_whisper-small.en",
    "openai_whisper-tiny", "openai_whisper-tiny.en" };

// Builds a model of three bundles holding one empty file apiece, so the folder search is tested on
// which items exist and not on their content. Other arguments give the package form or a bundle
// without weights.
void makeModel(const QString& folder, const char* extension = "mlmodelc", const char* item = "model.mil")
{
    for (const char* bundle : { "MelSpectrogram", "AudioEncoder", "TextDecoder" }) {
        const QString dir = QStringLiteral("%1/%2.%3").arg(folder, bundle, extension);
        QDir().mkpath(dir);
        QFile f(dir + "/" + item);
        // In a helper this ends only the helper; the calling test records the failure and carries
        // on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
}

class ModelsFolder : public ::testing::Test {
protected:
    QUrl root() const { return QUrl::fromLocalFile(m_dir.path()); }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    // Folder and reported variant go into one string, so a single comparison covers both. The
    // variant can differ from the one asked for when the fallback is used.
    std::optional<QString> locatedName(const std::optional<QString>& variant) const
    {
        const auto found = WhisperModelFolder::locate(root(), variant);
        if (!found)
            return std::nullopt;
        // The extra one skips the slash after the root path.
        return found->url.toLocalFile().mid(m_dir.path().size() + 1) + " as " + found->variant;
    }
    QTemporaryDir m_dir;
};

class ModelsFolderWithEngine : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Set after the base class has done its own set-up, so the scripted engine is the one in
        // place when the test body runs.
        platform().whisper = engine;
    }
    // Shared with the platform, so the test can script problems and read the counter on the same
    // object the code under test calls.
    std::shared_ptr<test::ScriptedWhisperEngine> engine = std::make_shared<test::ScriptedWhisperEngine>();
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ModelsFolder, LocateMatchesWholeVariantNamesOverThePublishedFolders)
{
    for (const char* name : kPublished)
        makeModel(path(name));
    struct Case {
        const char* variant;
        std::optional<QString> expected;
    };
    // A variant must equal the whole name after the prefix: "large" does not find large-v3, and
    // "large-v3_turbo" does not settle for large-v3. Where the fallback applies, the variant
    // reported is the one found, small.en, not the one requested.
    const Case cases[] = {
        { "tiny", "openai_whisper-tiny as tiny" },
        { "tiny.en", "openai_whisper-tiny.en as tiny.en" },
        { "base", "openai_whisper-base as base" },
        { "large-v3", "openai_whisper-large-v3 as large-v3" },
        { "large-v3_947MB", "openai_whisper-large-v3_947MB as large-v3_947MB" },
        { "distil-large-v3", "distil-whisper_distil-large-v3 as distil-large-v3" },
        { "small.en", "openai_whisper-small.en as small.en" },
        { "small.en_217MB", "openai_whisper-small.en as small.en" }, // the one-way fallback
        { "openai_whisper-base.en", "openai_whisper-base.en as openai_whisper-base.en" }, // the folder's own name
        { "en", std::nullopt },
        { "large", std::nullopt },
        { "v3", std::nullopt },
        { "large-v3_turbo", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(locatedName(QString(c.variant)), c.expected) << c.variant;
    // No variant acts like a request for small.en_217MB, which is not among these folders, so the
    // fallback answers.
    EXPECT_EQ(locatedName(std::nullopt), "openai_whisper-small.en as small.en");
}

TEST_F(ModelsFolder, LocateTellsSmallEnFromItsSizedVariant)
{
    makeModel(path("openai_whisper-small.en_217MB"));
    EXPECT_EQ(locatedName(QString("small.en")), std::nullopt);
    EXPECT_EQ(locatedName(QString("small.en_217MB")), "openai_whisper-small.en_217MB as small.en_217MB");
    EXPECT_EQ(locatedName(std::nullopt), "openai_whisper-small.en_217MB as small.en_217MB");

    // Placed one level down to show that the search goes below the root's direct children.
    makeModel(path("nested/openai_whisper-small.en"));
    EXPECT_EQ(locatedName(QString("small.en")), "nested/openai_whisper-small.en as small.en");
    // The fallback is one way: small.en never finds small.en_217MB.
    QDir(path("openai_whisper-small.en_217MB")).removeRecursively();
    EXPECT_EQ(locatedName(std::nullopt), "nested/openai_whisper-small.en as small.en");
    // Another model is present, but a missing variant outside the small.en pair gets no
    // substitute.
    EXPECT_EQ(locatedName(QString("tiny")), std::nullopt);
}

TEST_F(ModelsFolder, OnlyCompleteVisibleFoldersCount)
{
    makeModel(path("a/openai_whisper-tiny"));
    makeModel(path("b/openai_whisper-base"), "mlpackage", "weights");
    makeModel(path(".hidden/openai_whisper-small"));
    makeModel(path("openai_whisper-large-v3"), "mlmodelc", "metadata.json"); // no weights
    // Two bundles of one kind and the third of the other still make a model.
    makeModel(path("mixed"));
    QDir(path("mixed/TextDecoder.mlmodelc")).removeRecursively();
    // Here "weights" is a directory, while the package above has a plain file of that name; either
    // one counts.
    QDir().mkpath(path("mixed/TextDecoder.mlpackage/weights"));
    // A link into another tree is not followed.
    QFile::link(path("a"), path("link"));

    QStringList found;
    for (const auto& url : completeModelFolders(root()))
        found << url.toLocalFile().mid(m_dir.path().size() + 1);
    // The order is part of the check. The hidden folder, the one without weights and the linked
    // tree must be absent; following the link would list the tiny model twice.
    EXPECT_EQ(found, QStringList({ "a/openai_whisper-tiny", "b/openai_whisper-base", "mixed" }));
    EXPECT_TRUE(completeModelFolders(QUrl::fromLocalFile(path("missing"))).isEmpty());
    // The name matches, but locating considers complete folders only.
    EXPECT_FALSE(WhisperModelFolder::locate(root(), QString("large-v3")).has_value());
}

TEST(WhisperModelFolderName, MatchRule)
{
    // The prefix is matched in any letter case and may end in an underscore as well as a dash.
    EXPECT_TRUE(folderNameMatchesVariant("openai_WHISPER_tiny", "tiny"));
    EXPECT_TRUE(folderNameMatchesVariant("tiny", "tiny"));
    EXPECT_FALSE(folderNameMatchesVariant("openai_whisper-tiny.en", "tiny"));
    // What follows the first prefix is "tiny-whisper-base", which is not "base". Searching for the
    // last prefix would wrongly match.
    EXPECT_FALSE(folderNameMatchesVariant("whisper-tiny-whisper-base", "base")); // the first prefix decides
}

// Home and a session's stop ask about the selected folder again and again: the engine reads its
// programs once, and again only when what it read has changed.
TEST_F(ModelsFolderWithEngine, TheEnginesVerdictIsKeptUntilTheFolderChanges)
{
    // The scripted problem is filed under this exact string, so the path is cleaned once and
    // reused for the calls.
    const QString folder = QDir::cleanPath(m_dir.path() + "/openai_whisper-tiny");
    test::makeCompleteModelFolder(folder);
    const QString problem = "The model's AudioEncoder.mlmodelc can't be read: weight blob at offset 64 is cut short.";
    engine->folderProblems[folder] = problem;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(checkLoadableWhisperFolder(folder).problem, problem);
    EXPECT_EQ(engine->folderChecks(), 1);

    // The weights written again, whole this time.
    engine->folderProblems.clear();
    // Clearing the scripted problem alone changes nothing on disk, so the kept verdict would still
    // be returned. Rewriting the file is what makes the engine be asked again.
    QFile weights(folder + "/AudioEncoder.mlmodelc/weights/weight.bin");
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.write(QByteArray(128, 'w'));
    // Closing flushes the bytes, so the next check sees the file in its final state.
    weights.close();
    EXPECT_TRUE(checkLoadableWhisperFolder(folder).files.has_value());
    EXPECT_EQ(engine->folderChecks(), 2);

    // The configuration files and the family's tokenizer are read by the check too: a new
    // generation_config.json asks again, and so does the tokenizer once it is fetched, which
    // the check then no longer misses.
    const QString tokenizers = m_dir.path() + "/Models";
    EXPECT_TRUE(checkLoadableWhisperFolder(folder, tokenizers).tokenizerMissing);
    EXPECT_EQ(engine->folderChecks(), 3) << "another tokenizer folder is another verdict";
    QFile generation(folder + "/generation_config.json");
    ASSERT_TRUE(generation.open(QIODevice::WriteOnly));
    generation.write(R"({"eos_token_id": 50256})");
    generation.close();
    EXPECT_TRUE(checkLoadableWhisperFolder(folder, tokenizers).tokenizerMissing);
    EXPECT_EQ(engine->folderChecks(), 4);
    const QString tokenizer = whisperTokenizerPath(tokenizers, "openai/whisper-tiny");
    // Opening a file for writing does not create its parent folders.
    QDir().mkpath(QFileInfo(tokenizer).absolutePath());
    QFile fetched(tokenizer);
    ASSERT_TRUE(fetched.open(QIODevice::WriteOnly));
    // An empty file is enough here, since tokenizerMissing turns on whether the file is there.
    fetched.close();
    EXPECT_FALSE(checkLoadableWhisperFolder(folder, tokenizers).tokenizerMissing);
    EXPECT_EQ(engine->folderChecks(), 5);
    EXPECT_FALSE(checkLoadableWhisperFolder(folder, tokenizers).tokenizerMissing);
    // Asking again with nothing changed must not add a check, so the verdict with the tokenizer
    // present is kept as well.
    EXPECT_EQ(engine->folderChecks(), 5);

    // What the files alone refuse is refused without asking the engine.
    QFile::remove(folder + "/config.json");
    EXPECT_TRUE(checkLoadableWhisperFolder(folder).problem.contains("config.json"));
    // The count stays at five although the folder has changed, which shows that the file checks
    // come before the engine.
    EXPECT_EQ(engine->folderChecks(), 5);
}
