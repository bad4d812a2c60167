/*
 * Turns a Whisper tokenizer's JSON into lookup tables, then maps token ids to bytes, text and
 * language codes. load reads the files and hands their contents to fromJson, which builds the
 * tokenizer in one go; the lookups further down only read what it filled in. Text tokens are held
 * as raw bytes indexed by id, and special tokens as spellings in a hash. Missing or malformed
 * required input ends in ModelFormatError, while optional settings fall back to config.json or a
 * default.
 */
#include "whisper/WhisperTokenizer.h"

#include "speech/WhisperModelFolder.h"
#include "whisper/MilProgram.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <array>

namespace tolvane::whisper {

namespace {

// 1,048,576, itself still accepted. readConfigs enforces it, which bounds the table fromJson
// allocates with one entry per id below the end token.
constexpr int kLargestEndOfText = 1 << 20;

// Byte-level BPE spells every byte as a printable character: printable Latin-1 bytes stand for
// themselves, the rest are moved to U+0100 onwards in byte order.
const std::array<char32_t, 256>& byteToUnicode()
{
    // Built once, on first use. Bytes 0 to 32 are all moved, so a space (32) becomes 256 + 32 =
    // U+0120; 127 follows as U+0121, and 173, the last one moved, lands on U+0143.
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t {};
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            t[size_t(b)] = printable ? char32_t(b) : next++;
        }
        return t;
    }();
    return table;
}

// The byte a character of a token spelling stands for, or -1.
int unicodeToByte(char32_t c)
{
    // The inverse is unambiguous: bytes that stand for themselves stay below 256 and moved ones
    // start at 256, so no two bytes share a character.
    static const QHash<char32_t, int> inverse = [] {
        QHash<char32_t, int> h;
        const auto& t = byteToUnicode();
        for (int b = 0; b < 256; ++b)
            h.insert(t[size_t(b)], b);
        return h;
    }();
    return inverse.value(c, -1);
}

// An array or a bare value at the top level is refused just like a syntax error; `what` names the
// input in the message.
QJsonObject parseObject(const QByteArray& json, const char* what)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ModelFormatError(std::string(what) + " is not a JSON object");
    return document.object();
}

QByteArray readFile(const QString& path, const char* what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelFormatError(std::string("cannot read the ") + what + " " + path.toStdString());
    return file.readAll();
}

// A missing key or a value that is not an array gives an empty list, and elements that are not
// numbers are skipped.
std::vector<int> intList(const QJsonValue& value)
{
    std::vector<int> ids;
    for (const QJsonValue& v : value.toArray())
        if (v.isDouble())
            ids.push_back(v.toInt());
    return ids;
}

// Tells a missing key, a null or a string (nullopt) apart from a real 0, so callers can choose
// between failing and a default.
std::optional<int> intValue(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    return v.toInt();
}

// What decoding takes from generation_config.json and config.json.
struct Configs {
    // Both objects are kept whole because fromJson goes on to read its optional settings from
    // them.
    QJsonObject generation;
    QJsonObject config;
    int endOfText = -1;
    int startOfTranscript = -1;
    int noTimestamps = -1;
};

// Returns only when all three required ids are present and the end token is in range; otherwise it
// throws, so callers never see the -1 defaults.
Configs readConfigs(const QByteArray& generationConfig, const QByteArray& configJson)
{
    Configs c;
    c.generation = parseObject(generationConfig, "generation_config.json");
    // Empty bytes mean there is no config.json: every lookup in the empty object then misses and
    // takes its fallback.
    c.config = configJson.isEmpty() ? QJsonObject() : parseObject(configJson, "config.json");
    const std::optional<int> eot = intValue(c.generation, "eos_token_id");
    const std::optional<int> sot = intValue(c.generation, "decoder_start_token_id");
    const std::optional<int> noTimestamps = intValue(c.generation, "no_timestamps_token_id");
    if (!eot || !sot || !noTimestamps)
        throw ModelFormatError("generation_config.json lacks the end, start or no-timestamps token");
    // The text tokens are those below the end token, one entry each: a damaged file must not ask
    // for billions of them. Whisper's vocabularies hold about 52,000.
    if (*eot < 0 || *eot > kLargestEndOfText)
        throw ModelFormatError("generation_config.json names an end token outside any vocabulary");
    c.endOfText = *eot;
    c.startOfTranscript = *sot;
    c.noTimestamps = *noTimestamps;
    return c;
}

} // namespace

// Runs the checks that load makes on these two files and drops the result; it matters only for
// what it throws. The tokenizer itself is not read.
void WhisperTokenizer::checkConfigs(const QString& generationConfigPath, const QString& configPath)
{
    readConfigs(readFile(generationConfigPath, "generation config"),
                configPath.isEmpty() ? QByteArray() : readFile(configPath, "model config"));
}

WhisperTokenizer WhisperTokenizer::load(const QString& tokenizerJsonPath, const QString& generationConfigPath,
                                        const QString& configPath)
{
    return fromJson(readFile(tokenizerJsonPath, "tokenizer"), readFile(generationConfigPath, "generation config"),
                    configPath.isEmpty() ? QByteArray() : readFile(configPath, "model config"));
}

WhisperTokenizer WhisperTokenizer::fromJson(const QByteArray& tokenizerJson, const QByteArray& generationConfig,
                                            const QByteArray& configJson)
{
    const QJsonObject root = parseObject(tokenizerJson, "tokenizer.json");
    const Configs configs = readConfigs(generationConfig, configJson);
    const QJsonObject& generation = configs.generation;
    const QJsonObject& config = configs.config;

    WhisperTokenizer t;
    const QJsonObject vocab = root.value("model").toObject().value("vocab").toObject();
    if (vocab.isEmpty())
        throw ModelFormatError("tokenizer.json has no vocabulary");
    // Highest id seen in either the vocabulary or the added tokens; entries without a usable id
    // count as -1 and so change nothing.
    int largest = -1;
    for (auto it = vocab.begin(); it != vocab.end(); ++it)
        largest = std::max(largest, it.value().toInt(-1));
    QHash<QString, int> specialIds;
    for (const QJsonValue& v : root.value("added_tokens").toArray()) {
        const QJsonObject added = v.toObject();
        const int id = added.value("id").toInt(-1);
        if (id < 0)
            continue;
        largest = std::max(largest, id);
        t.m_special.insert(id, added.value("content").toString());
        specialIds.insert(added.value("content").toString(), id);
    }
    // Ids start at 0, hence the + 1. The config may declare more entries than are spelled out: a
    // largest id of 51,863 with a vocab_size of 51,866 gives 51,866, not 51,864.
    t.m_vocabularySize = std::max(largest + 1, config.value("vocab_size").toInt(0));

    t.m_endOfText = configs.endOfText;
    t.m_startOfTranscript = configs.startOfTranscript;
    t.m_noTimestamps = configs.noTimestamps;
    // Without an explicit id, this token and the no-speech token are placed by position just
    // before the no-timestamps token: 50363 gives 50361 here and 50362 below.
    t.m_startOfPrevious = intValue(generation, "prev_sot_token_id").value_or(configs.noTimestamps - 2);
    // Two spellings are tried in turn, and the position is used only when neither is among the
    // added tokens.
    t.m_noSpeech = specialIds.value("<|nospeech|>", specialIds.value("<|nocaptions|>", configs.noTimestamps - 1));

    // Ids the vocabulary leaves out keep an empty entry, so bytesOf yields nothing for them.
    t.m_bytes.resize(size_t(std::max(0, t.m_endOfText)));
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const int id = it.value().toInt(-1);
        if (id < 0 || id >= t.m_endOfText)
            continue;
        // For example, a key spelled U+0120 followed by "the" becomes the four bytes of " the".
        QByteArray bytes;
        bool byteLevel = true;
        for (char32_t c : it.key().toUcs4()) {
            const int b = unicodeToByte(c);
            byteLevel = byteLevel && b >= 0;
            // One unmapped character clears byteLevel for good; the -1 appended for it does no
            // harm, since the whole array is then dropped in favour of the key's UTF-8.
            bytes.append(char(b));
        }
        // A token spelled outside the byte alphabet stands for its own text.
        t.m_bytes[size_t(id)] = byteLevel ? bytes : it.key().toUtf8();
    }

    // The generation config's id wins over the one found by spelling; with neither, the member
    // keeps its initial value.
    const QJsonObject tasks = generation.value("task_to_id").toObject();
    if (tasks.contains("transcribe"))
        t.m_transcribe = tasks.value("transcribe").toInt();
    else if (specialIds.contains("<|transcribe|>"))
        t.m_transcribe = specialIds.value("<|transcribe|>");
    if (tasks.contains("translate"))
        t.m_translate = tasks.value("translate").toInt();
    else if (specialIds.contains("<|translate|>"))
        t.m_translate = specialIds.value("<|translate|>");

    const QJsonObject languages = generation.value("lang_to_id").toObject();
    // Anchored whole: "$" alone would also take a key with a newline after it.
    static const QRegularExpression languageSpelling(
        QRegularExpression::anchoredPattern(QStringLiteral("<\\|([a-z]{2,3})\\|>")));
    // Counts how many languages claim each id, for the removal after the loop.
    QHash<int, int> languagesOfId;
    for (auto it = languages.begin(); it != languages.end(); ++it) {
        const QRegularExpressionMatch m = languageSpelling.match(it.key());
        if (m.hasMatch() && it.value().isDouble()) {
            t.m_languages.emplace_back(it.value().toInt(), m.captured(1));
            ++languagesOfId[it.value().toInt()];
        }
    }
    // A token two languages claim would report a detected language as either: both are left out.
    std::erase_if(t.m_languages, [&](const auto& language) { return languagesOfId.value(language.first) > 1; });
    // Done after the removal, so only unambiguous languages are written; insert replaces any
    // spelling the added tokens gave the same id.
    for (const auto& [id, code] : t.m_languages)
        t.m_special.insert(id, QStringLiteral("<|%1|>").arg(code));
    std::sort(t.m_languages.begin(), t.m_languages.end());
    // The config can switch this off but not on by itself: with no usable language left it is
    // false whatever is_multilingual says.
    t.m_multilingual = generation.value("is_multilingual").toBool(!t.m_languages.empty()) && !t.m_languages.empty();

    // An empty list counts as absent, so config.json is consulted in that case too; the same holds
    // for the begin list.
    t.m_suppress = intList(generation.value("suppress_tokens"));
    if (t.m_suppress.empty())
        t.m_suppress = intList(config.value("suppress_tokens"));
    t.m_beginSuppress = intList(generation.value("begin_suppress_tokens"));
    if (t.m_beginSuppress.empty())
        t.m_beginSuppress = intList(config.value("begin_suppress_tokens"));
    t.m_maxInitialTimestampIndex = intValue(generation, "max_initial_timestamp_index").value_or(50);
    t.m_maxLength = intValue(generation, "max_length").value_or(448);
    // Order is kept, and entries that do not have exactly two elements are dropped.
    for (const QJsonValue& pair : generation.value("alignment_heads").toArray()) {
        const QJsonArray a = pair.toArray();
        if (a.size() == 2)
            t.m_alignmentHeads.emplace_back(a[0].toInt(), a[1].toInt());
    }
    return t;
}

// Returns bytes rather than text because a token may end in the middle of a UTF-8 character. Ids
// from the end token upwards give an empty array.
QByteArray WhisperTokenizer::bytesOf(int id) const
{
    if (id < 0 || size_t(id) >= m_bytes.size())
        return {};
    return m_bytes[size_t(id)];
}

// Timestamp spellings are computed rather than looked up, always with two decimals: 1.5 gives
// "<|1.50|>". Any other id without a spelling gives an empty string.
QString WhisperTokenizer::specialText(int id) const
{
    if (isTimestamp(id))
        return QStringLiteral("<|%1|>").arg(double(timeOf(id)), 0, 'f', 2);
    return m_special.value(id);
}

QString WhisperTokenizer::decode(const std::vector<int>& ids, bool skipSpecialTokens) const
{
    QString text;
    // Bytes of consecutive text tokens are gathered before conversion, since a character may be
    // split between them: "é" as C3 in one token and A9 in the next decodes properly only when
    // joined.
    QByteArray pending;
    for (int id : ids) {
        if (isText(id)) {
            pending += bytesOf(id);
            continue;
        }
        // A skipped token does not flush the pending bytes, so a character split around it still
        // comes out whole.
        if (skipSpecialTokens)
            continue;
        // The text so far must go out before the special token's spelling to keep the order of the
        // ids.
        text += QString::fromUtf8(pending);
        pending.clear();
        text += specialText(id);
    }
    text += QString::fromUtf8(pending);
    return text;
}

// Expects the bare code, such as "en", not the "<|en|>" spelling.
std::optional<int> WhisperTokenizer::languageToken(const QString& code) const
{
    for (const auto& [id, c] : m_languages)
        if (c == code)
            return id;
    return std::nullopt;
}

// At most one entry can match, because fromJson drops ids shared by several languages. A token
// that is no language gives an empty string.
QString WhisperTokenizer::languageCode(int token) const
{
    for (const auto& [id, c] : m_languages)
        if (id == token)
            return c;
    return {};
}

bool WhisperTokenizer::isValidFamily(const QString& family)
{
    return isWhisperFamilyName(family);
}

QString WhisperTokenizer::familyOf(const QByteArray& configJson)
{
    return whisperModelFamily(configJson);
}

// The family is checked before it goes into a path, so a name that fails throws instead of
// selecting a file.
QString WhisperTokenizer::tokenizerPath(const QString& tokenizerFolder, const QString& family)
{
    if (!isValidFamily(family))
        throw ModelFormatError("not a model family name: " + family.toStdString());
    return whisperTokenizerPath(tokenizerFolder, family);
}

} // namespace tolvane::whisper
