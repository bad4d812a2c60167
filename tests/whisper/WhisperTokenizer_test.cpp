/*
 * Checks how a tokenizer is built from JSON, how it turns token ids back into text, and how a
 * model config is mapped to a family name and a file path. The decoding and lookup cases parse
 * in-memory JSON through one factory call and then query the finished object. One case reads
 * published generation configs from disk and is skipped unless all three are found. The family and
 * path cases call static functions and need no tokenizer. No state passes between cases, so they
 * can run in any order.
 */
#include "whisper/WhisperTokenizer.h"

#include "whisper/MilProgram.h"
#include "support/whisper/SyntheticTokenizer.h"
#include "support/whisper/SyntheticWeights.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::whisper;
using T = test::SyntheticTokens;

namespace {

// The flag reaches the generation config alone; vocabulary and model config stay the same. A
// difference between the two variants therefore comes from the generation config.
WhisperTokenizer synthetic(bool multilingual = true)
{
    return WhisperTokenizer::fromJson(test::syntheticTokenizerJson(), test::syntheticGenerationConfig(multilingual),
                                      test::syntheticConfigJson());
}

// Returns empty bytes when the root is unset or the file can't be opened, and the caller takes
// that as its signal to skip. An existing but empty file looks the same.
QByteArray sharedFile(const QString& variant, const QString& name)
{
    const QString root = test::publishedWhisperModels();
    QFile f(root + u'/' + variant + u'/' + name);
    // The root is tested first because an empty one would turn the path into "/variant/name",
    // looked up from the top of the file system.
    if (root.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

TEST(WhisperTokenizer, DecodesBytesAcrossTokensAndSpellsSpecialsOnRequest)
{
    const WhisperTokenizer t = synthetic();
    // "é" is two bytes, each its own token: only the joined bytes are valid UTF-8.
    EXPECT_EQ(t.decode({ T::word(" caf"), 0xC3, 0xA9, T::word(" the") }), QStringLiteral(" café the"));
    EXPECT_EQ(t.bytesOf(0xC3), QByteArray("\xC3"));
    // By default the start, language, timestamp and end tokens add nothing to the text, so only "
    // hello" remains.
    EXPECT_EQ(t.decode({ T::kStart, T::kEnglish, T::timestamp(0), T::word(" hello"), T::timestamp(0.4), T::kEndOfText }),
              QStringLiteral(" hello"));
    // With false as the second argument specials are written out in place, and times always show
    // two decimals here: 0.4 becomes "<|0.40|>".
    EXPECT_EQ(t.decode({ T::kEnglish, T::timestamp(0), T::word(" hello"), T::timestamp(0.4) }, false),
              QStringLiteral("<|en|><|0.00|> hello<|0.40|>"));
    // A control byte is spelled outside Latin-1 in the vocabulary but decodes to itself.
    EXPECT_EQ(t.bytesOf('\n'), QByteArray("\n"));
    // A special token has no bytes of its own, so its spelling has to come from somewhere other
    // than bytesOf.
    EXPECT_TRUE(t.bytesOf(T::kEndOfText).isEmpty());
}

TEST(WhisperTokenizer, ReadsSpecialTokensAndDefaults)
{
    const WhisperTokenizer t = synthetic();
    EXPECT_TRUE(t.isMultilingual());
    EXPECT_EQ(t.endOfText(), T::kEndOfText);
    EXPECT_EQ(t.startOfTranscript(), T::kStart);
    EXPECT_EQ(t.startOfPrevious(), T::kStartOfPrevious);
    EXPECT_EQ(t.noSpeech(), T::kNoSpeech);
    EXPECT_EQ(t.timestampBegin(), T::kTimestampBegin);
    EXPECT_EQ(t.transcribeToken(), T::kTranscribe);
    EXPECT_EQ(t.languageToken("de"), T::kGerman);
    EXPECT_EQ(t.languageCode(T::kFrench), QStringLiteral("fr"));
    // An unknown code gives an empty result that tests as false; it doesn't throw.
    EXPECT_FALSE(t.languageToken("xx"));
    EXPECT_FLOAT_EQ(t.timeOf(T::timestamp(1.5)), 1.5f);
    EXPECT_EQ(t.vocabularySize(), T::kVocabulary);
    EXPECT_EQ(t.beginSuppressTokens(), (std::vector<int> { 32, T::kEndOfText }));
    EXPECT_EQ(t.alignmentHeads(), (std::vector<std::pair<int, int>> { { 1, 0 }, { 1, 1 } }));

    EXPECT_FALSE(synthetic(false).isMultilingual());
    EXPECT_TRUE(synthetic(false).languages().empty());
}

// Only a whole "<|code|>" names a language: a key with more around it names none.
TEST(WhisperTokenizer, LanguageKeysAreReadWhole)
{
    // Qt's value() returns a copy, so the edited language map must be inserted back into the
    // config before it is serialised, or the new keys would be lost.
    QJsonObject generation = QJsonDocument::fromJson(test::syntheticGenerationConfig(true)).object();
    QJsonObject languages = generation.value("lang_to_id").toObject();
    // The trailing newline matters because "$" in a Perl-style pattern also matches just before a
    // final newline, so a pattern ending in "$" would accept this key.
    languages.insert("<|xx|>\n", 40);
    languages.insert(" <|yy|>", 41);
    // A well-formed key added the same way: it shows that the others are dropped for their
    // spelling or their shared id, not because they were added.
    languages.insert("<|zz|>", 42);
    // Two languages on one token: a detection could only be reported as either, so neither is kept.
    languages.insert("<|aa|>", 43);
    languages.insert("<|ab|>", 43);
    generation.insert("lang_to_id", languages);
    const WhisperTokenizer t = WhisperTokenizer::fromJson(test::syntheticTokenizerJson(),
        QJsonDocument(generation).toJson(), test::syntheticConfigJson());
    EXPECT_FALSE(t.languageToken("xx"));
    EXPECT_FALSE(t.languageToken("yy"));
    EXPECT_EQ(t.languageToken("zz"), 42);
    EXPECT_EQ(t.languageToken("de"), T::kGerman);
    EXPECT_FALSE(t.languageToken("aa"));
    EXPECT_FALSE(t.languageToken("ab"));
    // The shared id is dropped in the reverse direction too: it has neither a language code nor a
    // spelling.
    EXPECT_EQ(t.languageCode(43), QString());
    EXPECT_EQ(t.specialText(43), QString());
    EXPECT_EQ(t.specialText(42), QStringLiteral("<|zz|>"));
}

TEST(WhisperTokenizer, ReadsPublishedGenerationConfigs)
{
    const QByteArray english = sharedFile("openai_whisper-tiny.en", "generation_config.json");
    const QByteArray multilingual = sharedFile("openai_whisper-tiny", "generation_config.json");
    const QByteArray large = sharedFile("openai_whisper-large-v3", "generation_config.json");
    if (english.isEmpty() || multilingual.isEmpty() || large.isEmpty())
        GTEST_SKIP() << "the published model descriptions are not on this machine";

    // A vocabulary without added tokens: the ids come from the generation configs alone.
    const QByteArray bare = R"({"model": {"vocab": {"a": 64, "Ġthe": 262}}})";
    const WhisperTokenizer en = WhisperTokenizer::fromJson(bare, english);
    // "Ġ" is how byte-level vocabularies spell a space, so 262 gives " the" and 64 adds "a" with
    // no gap.
    EXPECT_EQ(en.decode({ 262, 64 }), QStringLiteral(" thea"));
    EXPECT_FALSE(en.isMultilingual());
    EXPECT_EQ(en.endOfText(), 50256);
    EXPECT_EQ(en.startOfTranscript(), 50257);
    EXPECT_EQ(en.noTimestamps(), 50362);
    EXPECT_EQ(en.noSpeech(), 50361);
    EXPECT_EQ(en.startOfPrevious(), 50360);
    EXPECT_EQ(en.maxInitialTimestampIndex(), 50);

    const WhisperTokenizer multi = WhisperTokenizer::fromJson(bare, multilingual);
    EXPECT_TRUE(multi.isMultilingual());
    EXPECT_EQ(multi.languages().size(), 99u);
    EXPECT_EQ(multi.languageToken("en"), 50259);
    EXPECT_EQ(multi.transcribeToken(), 50359);
    EXPECT_EQ(multi.timestampBegin(), 50364);
    // Counting to exactly one fails both when the id is missing and when it is listed twice.
    EXPECT_TRUE(std::ranges::count(multi.suppressTokens(), 50362) == 1);

    const WhisperTokenizer v3 = WhisperTokenizer::fromJson(bare, large);
    EXPECT_EQ(v3.languages().size(), 100u);
    // One more language than the multilingual model (100 against 99) moves the ids after the
    // languages up by one: transcribe goes from 50359 to 50360. Here 50364 means no timestamps,
    // while there it is the first timestamp, so these ids can't be hard-coded.
    EXPECT_EQ(v3.noTimestamps(), 50364);
    EXPECT_EQ(v3.transcribeToken(), 50360);
}

TEST(WhisperTokenizer, RejectsFilesWithoutWhatDecodingNeeds)
{
    EXPECT_THROW(WhisperTokenizer::fromJson("not json", test::syntheticGenerationConfig()), ModelFormatError);
    EXPECT_THROW(WhisperTokenizer::fromJson(R"({"model":{"vocab":{}}})", test::syntheticGenerationConfig()),
                 ModelFormatError);
    // Only the end token is given. The loop below supplies the start and no-timestamps ids as
    // well, which leaves the end id as the value under test.
    EXPECT_THROW(WhisperTokenizer::fromJson(test::syntheticTokenizerJson(), R"({"eos_token_id": 300})"),
                 ModelFormatError);
    // An end token far past any vocabulary would make room for that many text tokens.
    for (const char* eot : { "2000000000", "-1" })
        EXPECT_THROW(WhisperTokenizer::fromJson(test::syntheticTokenizerJson(),
                         QByteArray(R"({"eos_token_id": )") + eot + R"(, "decoder_start_token_id": 1, "no_timestamps_token_id": 2})"),
            ModelFormatError) << eot;
    // Files that can't be read raise the same exception type as malformed content, so a caller
    // needs one handler for both.
    EXPECT_THROW(WhisperTokenizer::load("/nonexistent/tokenizer.json", "/nonexistent/generation_config.json"),
                 ModelFormatError);
}

TEST(WhisperTokenizer, FamilyOfConfig)
{
    // A public name wins over the sizes. Otherwise vocab_size picks the variant and d_model the
    // size: 51864 with 512 is base.en, 51865 with 512 is base. At width 1280, 51865 means large-v2
    // and 51866 large-v3.
    struct Case {
        const char* config;
        const char* family;
    } cases[] = {
        { R"({"_name_or_path": "openai/whisper-tiny.en", "vocab_size": 51864, "d_model": 384})", "openai/whisper-tiny.en" },
        { R"({"_name_or_path": "distil-whisper/distil-large-v3"})", "distil-whisper/distil-large-v3" },
        // A local path names no public model: the sizes decide.
        { R"({"_name_or_path": "./distil-large-v3", "vocab_size": 51866, "d_model": 1280})", "openai/whisper-large-v3" },
        { R"({"vocab_size": 51864, "d_model": 384})", "openai/whisper-tiny.en" },
        { R"({"vocab_size": 51865, "d_model": 384})", "openai/whisper-tiny" },
        { R"({"vocab_size": 51864, "d_model": 512})", "openai/whisper-base.en" },
        { R"({"vocab_size": 51865, "d_model": 768})", "openai/whisper-small" },
        { R"({"vocab_size": 51864, "d_model": 1024})", "openai/whisper-medium.en" },
        { R"({"vocab_size": 51865, "d_model": 1280})", "openai/whisper-large-v2" },
        { R"({"_name_or_path": "../../etc", "vocab_size": 51865, "d_model": 512})", "openai/whisper-base" },
        { R"({"vocab_size": 500, "d_model": 128})", "" },
        { R"({"vocab_size": 51865, "d_model": 100})", "" },
        { "not json", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WhisperTokenizer::familyOf(c.config), QString::fromLatin1(c.family)) << c.config;
}

TEST(WhisperTokenizer, TokenizerPathStaysInsideTheFolder)
{
    EXPECT_EQ(WhisperTokenizer::tokenizerPath("/models", "openai/whisper-tiny.en"),
              QStringLiteral("/models/openai/whisper-tiny.en/tokenizer.json"));
    // A family is exactly two non-empty parts around one slash. Two dots are refused even inside a
    // name, as in "a..b", and a newline is refused at the end of either part.
    for (const char* bad : { "openai", "openai/whisper/tiny", "../whisper", "openai/..", "openai/.hidden",
                             "/openai/tiny", "openai/tiny model", "openai/", "openai/a..b", "openai/whisper-tiny\n",
                             "openai\n/whisper-tiny" }) {
        EXPECT_FALSE(WhisperTokenizer::isValidFamily(bad)) << bad;
        // tokenizerPath makes the check itself and throws, so a caller that never asked
        // isValidFamily still gets no path for a bad name.
        EXPECT_THROW(WhisperTokenizer::tokenizerPath("/models", bad), ModelFormatError) << bad;
    }
}
