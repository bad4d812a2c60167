/*
 * Checks how user-added speech models are stored, edited, validated and turned into the source the
 * engine loads. The list and the selected id live under the keys speech.customModels and
 * speech.customModelID of a UserDefaults that the tests create and pass to the calls. Validation
 * tests build model folders on disk, or pass repository and variant names, and compare the
 * ModelCheck that comes back. The last test joins the two halves: it saves entries, selects them
 * one by one and compares WhisperSource::current with the expected source, including the built-in
 * one used when an entry cannot serve.
 */
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"
#include "speech/WhisperSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

CustomWhisperModel hubModel(QString id, std::optional<QString> repo = "org/models", std::optional<QString> variant = "v1")
{
    CustomWhisperModel m;
    m.id = std::move(id);
    m.name = "Hub";
    m.source = CustomWhisperModel::Source::huggingFace;
    m.hfRepo = std::move(repo);
    m.hfVariant = std::move(variant);
    // The extra 250 ms show that fractions of a second survive storage; a quarter is exact in
    // binary, so the models can be compared for equality after a round trip.
    m.addedAt = QDateTime::fromMSecsSinceEpoch(1700000000250LL, QTimeZone::utc());
    return m;
}

CustomWhisperModel folderModel(QString id, QString path, QString name = {})
{
    CustomWhisperModel m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.source = CustomWhisperModel::Source::folder;
    m.folderPath = std::move(path);
    // This is the reference date itself, so the stored addedAt of a folder model is expected to be
    // 0.
    m.addedAt = QDateTime::fromMSecsSinceEpoch(978307200000LL, QTimeZone::utc());
    return m;
}

// Adds one empty file to a bundle folder and creates the folders on the way, so the checks can
// only go by names. Calls add up: a second call with another item leaves the first item in place.
// An empty item makes the bundle folder alone. The function has to return void because ASSERT_TRUE
// returns from it, and a failure there ends the helper but not the calling test.
void makeBundle(const QString& folder, const QString& bundle, const QString& item = "model.mil")
{
    QDir().mkpath(folder + "/" + bundle);
    if (!item.isEmpty()) {
        // The item may lie in a subfolder: for "weights/weight.bin" this creates "weights",
        // without which the file could not be opened.
        QDir().mkpath(QFileInfo(folder + "/" + bundle + "/" + item).path());
        QFile f(folder + "/" + bundle + "/" + item);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
}

// WriteOnly truncates, so a second call for the same path replaces the text. The file is closed
// when the function returns, so the text is on disk before the next check reads it.
void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(CustomWhisperModel, StoredFormRoundTripsAndUsesReferenceDatesAndBase64)
{
    UserDefaults d;
    auto folder = folderModel("f", "/models/mine", "Mine");
    // The length is passed because the first byte is zero: without it the array would end there
    // and be empty. The bytes are not valid text either, which is why the stored form needs
    // Base64.
    folder.folderBookmark = QByteArray("\x00\xff\x10 bookmark", 12);
    const QList<CustomWhisperModel> models { hubModel("h"), folder };
    CustomWhisperModel::saveAll(models, d);

    const auto stored = d.typedData("speech.customModels");
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->contains('\n')); // compact
    const auto array = QJsonDocument::fromJson(*stored).array();
    ASSERT_EQ(array.size(), 2);
    const auto hub = array[0].toObject();
    EXPECT_EQ(hub["source"].toString(), "huggingFace");
    // Dates are stored as seconds since the reference date, not since 1970: here 721692800.25.
    EXPECT_DOUBLE_EQ(hub["addedAt"].toDouble(), 1700000000.25 - 978307200.0);
    EXPECT_FALSE(hub.contains("folderPath")); // absent, not null
    EXPECT_FALSE(hub.contains("folderBookmark"));
    const auto f = array[1].toObject();
    EXPECT_EQ(f["source"].toString(), "folder");
    EXPECT_EQ(f["addedAt"].toDouble(), 0.0);
    EXPECT_EQ(f["folderBookmark"].toString(), QString::fromLatin1(folder.folderBookmark->toBase64()));

    EXPECT_EQ(CustomWhisperModel::loadAll(d), models);

    // A date past any calendar keeps its model and reads as the reference date.
    for (const char* addedAt : { "7.3e54", "-1e300", "1e15" }) {
        // The number is spliced into the JSON as text, so the parser meets it as a stored file
        // would hold it. 1e15 seconds is 1e18 milliseconds, which still fits in 64 bits, so a
        // check for integer overflow alone would not catch it.
        const auto decoded = CustomWhisperModel::decode(
            QByteArray(R"([{"id":"a","name":"A","source":"folder","addedAt":)") + addedAt + "}]");
        ASSERT_TRUE(decoded && decoded->size() == 1) << addedAt;
        EXPECT_EQ(decoded->first().addedAt, QDateTime::fromMSecsSinceEpoch(978307200000LL, QTimeZone::utc())) << addedAt;
    }
}

TEST(CustomWhisperModel, UndecodableListsReadAsEmpty)
{
    // Apart from the first two, which are no JSON and no array, each text holds one object with a
    // single fault: a missing date, an unknown source, or a value of the wrong type or encoding.
    // The empty name is not a fault.
    const char* broken[] = {
        "not json",
        R"({"id":"a"})",
        R"([{"id":"a","name":"","source":"folder"}])", // no addedAt
        R"([{"id":"a","name":"","source":"cloud","addedAt":1}])",
        R"([{"id":"a","name":"","source":"folder","addedAt":"yesterday"}])",
        R"([{"id":"a","name":"","source":"folder","addedAt":1,"folderBookmark":"***"}])",
        R"([{"id":1,"name":"","source":"folder","addedAt":1}])",
    };
    for (const char* json : broken) {
        UserDefaults d;
        d.set("speech.customModels", QByteArray(json));
        EXPECT_TRUE(CustomWhisperModel::loadAll(d).isEmpty()) << json;
    }
    // Here the value is stored as a string, not as bytes.
    UserDefaults other;
    other.set("speech.customModels", QStringLiteral("[]"));
    EXPECT_TRUE(CustomWhisperModel::loadAll(other).isEmpty());

    // One bad object spoils the list, including the good entries beside it.
    UserDefaults mixed;
    // The second object lacks addedAt; the first would decode on its own.
    mixed.set("speech.customModels",
        QByteArray(R"([{"id":"a","name":"","source":"folder","addedAt":1},{"id":"b","name":"","source":"folder"}])"));
    EXPECT_TRUE(CustomWhisperModel::loadAll(mixed).isEmpty());
}

// Ids may repeat in a stored list, and the two edits treat repeats differently. upsert replaces
// the first match in its place, or appends when there is none; remove takes out every match and
// clears the selection if it named that id.
TEST(CustomWhisperModel, UpsertReplacesTheFirstAndRemoveDropsAllWithTheSelection)
{
    UserDefaults d;
    CustomWhisperModel::saveAll({ hubModel("a"), hubModel("b"), hubModel("a") }, d);
    auto renamed = hubModel("a");
    renamed.name = "Renamed";
    CustomWhisperModel::upsert(renamed, d);
    auto list = CustomWhisperModel::loadAll(d);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, "Renamed");
    // The second "a" keeps its old name, and the list has not grown.
    EXPECT_EQ(list[2].name, "Hub");
    CustomWhisperModel::upsert(hubModel("c"), d);
    EXPECT_EQ(CustomWhisperModel::loadAll(d).last().id, "c");

    CustomWhisperModel::setSelectedID(QString("b"), d);
    // The list is a, b, a, c at this point; both a entries go and b, c remain.
    CustomWhisperModel::remove("a", d);
    list = CustomWhisperModel::loadAll(d);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, "b");
    EXPECT_EQ(CustomWhisperModel::selectedID(d), "b"); // another entry's removal keeps it

    // b is the selected id, so its key is removed with the entry instead of being left pointing at
    // nothing.
    CustomWhisperModel::remove("b", d);
    EXPECT_FALSE(d.contains("speech.customModelID"));

    // A real id is set first so that the empty one has something to clear.
    CustomWhisperModel::setSelectedID(QString("c"), d);
    CustomWhisperModel::setSelectedID(QString(""), d);
    EXPECT_FALSE(d.contains("speech.customModelID"));
    // Written directly, past setSelectedID: an empty id that is already stored must also read as
    // no selection.
    d.set("speech.customModelID", "");
    EXPECT_FALSE(CustomWhisperModel::selectedID(d).has_value());
}

TEST(CustomWhisperModel, DetailLabel)
{
    // A missing part shows as a dash, while a part that is present but empty stays empty, as the
    // third case shows.
    EXPECT_EQ(hubModel("a", "org/x", std::nullopt).detailLabel(), QString::fromUtf8("org/x · —"));
    EXPECT_EQ(hubModel("a", std::nullopt, "v").detailLabel(), QString::fromUtf8("— · v"));
    EXPECT_EQ(hubModel("a", "", "").detailLabel(), QString::fromUtf8(" · "));
    EXPECT_EQ(folderModel("f", "/m/x").detailLabel(), "/m/x");
    auto noPath = folderModel("f", "");
    // The path has to be absent, not just empty, to get the general label.
    noPath.folderPath.reset();
    EXPECT_EQ(noPath.detailLabel(), "Local Core ML folder");
}

// One folder grows from empty to usable, and each check depends on the items added before it, so
// the order of the calls matters. The messages also show which problem is reported first when
// there are several.
TEST(CustomWhisperModel, FolderValidation)
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/openai_whisper-small.en_217MB";
    QDir().mkpath(root);
    const QUrl url = QUrl::fromLocalFile(root);

    // ModelCheck holds the verdict, the message and the variant. The variant comes from the folder
    // name even when the folder is refused.
    EXPECT_EQ(validateCustomModelFolder(QUrl::fromLocalFile(tmp.path() + "/nothing")),
        (ModelCheck { false, "That path is not a folder.", "nothing" }));

    makeBundle(root, "MelSpectrogram.mlmodelc");
    // A package counts as present at this stage, so only TextDecoder is reported missing.
    makeBundle(root, "AudioEncoder.mlpackage", "weights");
    EXPECT_EQ(validateCustomModelFolder(url),
        (ModelCheck { false,
            "Missing Core ML bundles: TextDecoder. Export a Whisper model (MelSpectrogram, AudioEncoder, TextDecoder).",
            "small.en_217MB" }));

    // All three bundles now exist, but this one holds neither program nor weights.
    makeBundle(root, "TextDecoder.mlmodelc", "metadata.json");
    EXPECT_TRUE(bundleHasWeights(url, "AudioEncoder", "mlpackage"));
    EXPECT_FALSE(bundleHasWeights(url, "TextDecoder", "mlmodelc"));
    // The local engine runs compiled bundles with their program and weight file only: a folder it
    // cannot load is never called usable.
    EXPECT_EQ(validateCustomModelFolder(url).message,
        "Only compiled .mlmodelc bundles can run here, and AudioEncoder is only an .mlpackage. Compile the model or "
        "pick another folder.");

    // The compiled bundle goes beside the package, which stays; having both is accepted.
    makeBundle(root, "AudioEncoder.mlmodelc", "model.mil");
    makeBundle(root, "AudioEncoder.mlmodelc", "weights/weight.bin");
    makeBundle(root, "MelSpectrogram.mlmodelc", "weights/weight.bin");
    makeBundle(root, "TextDecoder.mlmodelc", "coremldata.bin");
    // isCompleteModelFolder asks for less than validateCustomModelFolder, which refuses the same
    // folder in the next check. The two are not interchangeable.
    EXPECT_TRUE(isCompleteModelFolder(url));
    EXPECT_EQ(validateCustomModelFolder(url).message,
        "The Core ML bundles look incomplete (no model.mil or weights/weight.bin in TextDecoder). Re-export or pick "
        "another folder.");
    QDir().mkpath(root + "/TextDecoder.mlmodelc/weights");
    // The program is there now, so weight.bin is the one item still missing from the bundles.
    makeBundle(root, "TextDecoder.mlmodelc", "model.mil");
    EXPECT_FALSE(validateCustomModelFolder(url).ok) << "a weights folder without weight.bin does not load";

    makeBundle(root, "TextDecoder.mlmodelc", "weights/weight.bin");
    EXPECT_TRUE(isCompleteModelFolder(url));
    // Bundles alone do not load: the engine also reads config.json, which names the model family
    // (and so the tokenizer), and generation_config.json, beside the bundles or one level up.
    struct Step {
        const char* name;
        // Changes the folder as the step before left it, so the steps cannot be reordered or run
        // alone.
        std::function<void()> arrange;
        const char* message; // empty: usable
    };
    const Step steps[] = {
        { "bundles only", [] {},
          "The folder has no config.json, so the Whisper model it was made from is unknown. Put the model's "
          "config.json beside the bundles or pick another folder." },
        { "a config naming no model", [&] { writeText(root + "/config.json", R"({"vocab_size": 7})"); },
          "The folder's config.json does not say which Whisper model it was made from, so its tokenizer is unknown. "
          "Use the config.json the model was exported with." },
        { "no generation config",
          [&] { writeText(root + "/config.json", R"({"_name_or_path": "openai/whisper-small.en"})"); },
          "The folder has no generation_config.json. Put the model's generation_config.json beside the bundles or "
          "pick another folder." },
        { "a generation config one level up", [&] { writeText(tmp.path() + "/generation_config.json", "{}"); }, "" },
        { "a config told by its sizes, beside the bundles",
          [&] {
              // The copy one level up has to go first, or it could satisfy the check in place of
              // the one beside the bundles.
              QFile::remove(tmp.path() + "/generation_config.json");
              writeText(root + "/generation_config.json", "{}");
              // No model name this time: the two sizes together identify the model, while the lone
              // vocab_size of 7 in the earlier step did not.
              writeText(root + "/config.json", R"({"vocab_size": 51864, "d_model": 768})");
          },
          "" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.arrange();
        const QString message = QString::fromUtf8(step.message);
        // An empty message stands for success, so it sets both the verdict and the text expected.
        EXPECT_EQ(validateCustomModelFolder(url),
            (ModelCheck { message.isEmpty(), message.isEmpty() ? "Ready to use." : message, "small.en_217MB" }));
    }
}

TEST(CustomWhisperModel, VariantFromFolderName)
{
    // The variant is what follows "whisper-", found in any letter case and after any prefix such
    // as "openai_". Without that marker the whole folder name is used, and a name that ends with
    // the marker gives an empty variant.
    const std::pair<const char*, const char*> cases[] = {
        { "/m/openai_whisper-small.en_217MB", "small.en_217MB" },
        { "/m/Whisper-base", "base" },
        { "/m/My Model", "My Model" },
        { "/m/whisper-", "" },
        { "/m/distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3" }, // only "whisper-" counts here
    };
    for (const auto& [path, variant] : cases)
        EXPECT_EQ(variantFromFolderName(QUrl::fromLocalFile(path)), variant) << path;
}

TEST(CustomWhisperModel, HubValidation)
{
    const QString repoHint = "Use a Hugging Face repo id like argmaxinc/whisperkit-coreml.";
    const QString variantHint = "Enter the model variant folder name (for example small.en_217MB).";
    const QString tooLong = "Repo or variant name is too long.";
    const QString badVariant = "The variant folder name may only use letters, digits, dots, underscores and hyphens.";
    // Two characters and 198 more make 200, the longest repository name accepted; the cases add
    // one "r" to pass the limit.
    const QString repo200 = "o/" + QString(198, 'r');
    // 120 characters is the longest variant accepted. One more is refused, and the variant handed
    // back is cut to 120.
    const QString variant120(120, 'v');
    struct Case {
        QString repo;
        QString variant;
        ModelCheck expected;
    };
    // Both names are trimmed before they are checked, and the variant returned is the trimmed one.
    // The repository's shape is checked before its length: 300 letters without a slash get the
    // hint about repo ids, not the message about length.
    const Case cases[] = {
        { "  org/models \n", " small.en ", { true, "Ready to download.", "small.en" } },
        { "", "x", { false, repoHint, "x" } },
        { QString(300, 'a'), " x", { false, repoHint, "x" } }, // no "/" even when long
        { "org/models", "  ", { false, variantHint, "" } },
        { repo200, variant120, { true, "Ready to download.", variant120 } },
        { repo200 + "r", "v", { false, tooLong, "v" } },
        { "o/r", variant120 + "w", { false, tooLong, variant120 } },
        // Names become folders and addresses: nothing that can climb out or add parts.
        { "../models", "x", { false, repoHint, "x" } },
        { "org/..", "x", { false, repoHint, "x" } },
        { "org/models/extra", "x", { false, repoHint, "x" } },
        { "org /models", "x", { false, repoHint, "x" } },
        { "/models", "x", { false, repoHint, "x" } },
        { "org/models", "..", { false, badVariant, ".." } },
        { "org/models", "../../etc", { false, badVariant, "../../etc" } },
        { "org/models", "a/b", { false, badVariant, "a/b" } },
        { "org/models", "a?b", { false, badVariant, "a?b" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(validateHuggingFaceModel(c.repo, c.variant), c.expected)
            << c.repo.toStdString() << " | " << c.variant.toStdString();
}

TEST(WhisperSource, CurrentFollowsTheSelection)
{
    const WhisperSource defaultSource = WhisperSource::builtIn("small.en_217MB", "argmaxinc/whisperkit-coreml");
    UserDefaults d;
    EXPECT_EQ(WhisperSource::current(d), defaultSource);
    d.set("speech.model", "large-v3_turbo");
    EXPECT_EQ(WhisperSource::current(d), WhisperSource::builtIn("large-v3_turbo", "argmaxinc/whisperkit-coreml"));
    // A Parakeet model is no Whisper source, so it falls back to the default just as an unknown
    // name does.
    for (const char* stored : { "parakeet-tdt-0.6b-v2", "unknown" }) {
        d.set("speech.model", stored);
        EXPECT_EQ(WhisperSource::current(d), defaultSource) << stored;
    }

    // The spaces are there to show that a stored entry is trimmed when the source is made.
    auto hub = hubModel("h", "  org/models ", " v2 ");
    auto badHub = hubModel("bad", "org/models", "../x");
    auto folder = folderModel("f", "/data/openai_whisper-tiny");
    auto named = folderModel("n", "/data/x", "Named");
    // The bookmark and the stored path differ on purpose, so the result shows which one wins: the
    // bookmark.
    named.folderBookmark = makeFolderBookmark("/data/from-bookmark");
    auto lost = folderModel("lost", "");
    CustomWhisperModel::saveAll({ hub, badHub, folder, named, lost }, d);

    d.set("speech.customModelID", "h");
    EXPECT_EQ(WhisperSource::current(d), WhisperSource::huggingFace("org/models", "v2"));
    EXPECT_EQ(WhisperSource::current(d).repository(), "org/models");
    // An entry whose variant fails validation is passed over. speech.model still holds "unknown",
    // so the fallback is the default source.
    d.set("speech.customModelID", "bad");
    EXPECT_EQ(WhisperSource::current(d), defaultSource);
    d.set("speech.customModelID", "f");
    // The entry has no name, so the label "tiny" is taken from the folder name.
    EXPECT_EQ(WhisperSource::current(d), WhisperSource::folder(QUrl::fromLocalFile("/data/openai_whisper-tiny"), "tiny", std::nullopt));
    // A folder source still answers with the default repository, though its model is not
    // downloaded from there.
    EXPECT_EQ(WhisperSource::current(d).repository(), "argmaxinc/whisperkit-coreml");
    d.set("speech.customModelID", "n");
    EXPECT_EQ(WhisperSource::current(d),
        WhisperSource::folder(QUrl::fromLocalFile("/data/from-bookmark"), "Named", named.folderBookmark));
    d.set("speech.customModelID", "lost");
    EXPECT_EQ(WhisperSource::current(d), defaultSource);
    // No entry has this id, as after an edit of the stored list that left the selection behind.
    d.set("speech.customModelID", "missing");
    EXPECT_EQ(WhisperSource::current(d), defaultSource);

    // A bookmark that names nothing falls back to the stored path and keeps the bookmark as stored.
    auto stale = folderModel("s", "/data/path");
    stale.folderBookmark = QByteArray("relative");
    CustomWhisperModel::upsert(stale, d);
    d.set("speech.customModelID", "s");
    EXPECT_EQ(WhisperSource::current(d), WhisperSource::folder(QUrl::fromLocalFile("/data/path"), "path", QByteArray("relative")));
}
